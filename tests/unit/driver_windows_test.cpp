// The About and modeless windows without an emulator or a window system: the About dialog's
// fixed driver version and empty fields, and a modeless window that cannot be created.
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

TEST(AboutDialog, LinkDownShowsEmptyFieldsAndTheDriverVersion) {
    struct Case { const Variant& v; int templateId; const char* caption; const char* version; };
    const Case cases[] = {{bondVariant(), 5014, "About QMX", "1.02"}, {stdVariant(), 5006, "Dialog", "1.00    "}};
    for (const Case& c : cases) {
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
        driver.windows.showAbout();
        EXPECT_EQ(host.dialogsShown, std::vector<int>{c.templateId});
        EXPECT_EQ(shown[5103], c.version);
        for (int id : {5104, 5105, 5106, 5107}) EXPECT_EQ(shown[id], "") << id;

        driver.flags.targetRunning = true;
        driver.windows.showAbout();
        EXPECT_EQ(host.dialogsShown.size(), 1u);
    }
}

}  // namespace
}  // namespace qmx

namespace qmx {
namespace {

// A host that cannot create the window: nothing is remembered and the next choice tries again.
TEST(ModelessDialog, AWindowThatCannotBeCreatedLeavesNoTrace) {
    struct Refusing : test::RecordingHost {
        int attempts = 0;
        void* createModeless(DialogModel& dialog, const int32_t rect[4], ModelessWindowOwner&) override {
            ++attempts;
            EXPECT_EQ(dialog.dialogTemplate().id, 5001);
            EXPECT_EQ(rect[0], -1);  // never opened: centred
            return nullptr;
        }
    };
    test::VirtualClock clock;
    Refusing host;
    Driver driver(bondVariant(), std::make_unique<test::AbsentPort>(), clock, host);
    MenuEntry* entry = &driver.menu.entries()[2];
    ASSERT_STREQ(entry->text, "Modeless Dialog");
    driver.windows.toggleModelessDialog(entry);
    EXPECT_EQ(entry->dialog->window, nullptr);
    driver.windows.toggleModelessDialog(entry);
    EXPECT_EQ(host.attempts, 2);
    entry->dialog->kill(entry->dialog);  // nothing open: nothing happens
    EXPECT_EQ(entry->dialog->window, nullptr);
}

}  // namespace
}  // namespace qmx
