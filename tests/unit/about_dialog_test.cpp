// The About dialog without an emulator: the fixed driver version, empty emulator fields,
// and nothing at all while the target runs.
#include <gtest/gtest.h>

#include <map>

#include "host/driver.h"
#include "support/absent_port.h"
#include "support/recording_host.h"
#include "support/virtual_clock.h"
#include "ui/about_dialog.h"
#include "ui/driver_windows.h"
#include "variants/variant.h"

namespace qmx {
namespace {

// Each variant has its own template id, caption and version text, and the std version's trailing
// spaces must come through exactly. The script runs while the dialog is open: it records the
// version field 5103 and the four emulator fields, then closes the dialog with OK.
TEST(AboutDialog, LinkDownShowsEmptyFieldsAndTheDriverVersion) {
    struct Case { const Variant& v; int templateId; const char* caption; const char* version; };
    const Case cases[] = {{bondVariant(), 5014, "About QMX", "1.02"}, {stdVariant(), 5006, "Dialog", "1.00    "}};
    for (const Case& c : cases) {
        // A fresh clock and host per case keep dialogsShown starting empty.
        test::VirtualClock clock;
        test::RecordingHost host;
        Driver driver(c.v, std::make_unique<test::AbsentPort>(), clock, host);
        std::map<int, std::string> shown;
        host.dialogScript.push_back([&](DialogModel& d) {
            EXPECT_STREQ(d.dialogTemplate().caption, c.caption);
            EXPECT_STREQ(d.dialogTemplate().font, "Times New Roman");
            for (int id : {5103, 5104, 5105, 5106, 5107}) shown[id] = d.text(id);
            d.click(DialogModel::kIdOkButton);
        });
        ShowAbout(driver);
        EXPECT_EQ(host.dialogsShown, std::vector<int>{c.templateId});
        EXPECT_EQ(shown[5103], c.version);
        for (int id : {5104, 5105, 5106, 5107}) EXPECT_EQ(shown[id], "") << id;

        // While the target runs ShowAbout must show nothing, so the count of shown dialogs stays
        // at one.
        driver.flags.targetRunning = true;
        ShowAbout(driver);
        EXPECT_EQ(host.dialogsShown.size(), 1u);
    }
}

}  // namespace
}  // namespace qmx
