// The Target Setup dialog as a DialogModel on both drivers: the opening sequence, every
// handler, the port search, the notices, and the Target Settings menu action around it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/driver.h"
#include "support/absent_port.h"
#include "support/recording_host.h"
#include "support/virtual_clock.h"
#include "ui/driver_windows.h"
#include "ui/target_setup_dialog.h"
#include "variants/variant.h"

namespace qmx {
namespace {

using D = TargetSetupDialog;

// The link and host as the dialog sees them.
struct FakeServices : TargetSetupServices {
    // Returned by linkOpen; Opened sets it from its linkOpen argument before onInit, so the
    // opening sequence sees the link already open or closed.
    bool open = false;
    int answeringPort = 0;                 // 0: no port answers
    uint8_t emulatorBytes[20] = {};        // what the emulator's info space holds
    // Each port number probePort is called with, in call order, so a test can check where the
    // search started and where it stopped.
    std::vector<int> probed;
    // The text of each messageBox call, in order; an empty list means the dialog raised no notice.
    std::vector<std::string> notices;
    // The search runs synchronously inside the click, so this hook is the only way a test can look
    // at the dialog while a probe is under way.
    std::function<void(int)> duringProbe;  // runs inside each probe

    bool linkOpen() override { return open; }
    // Only bytes 0, 1 and 16 are copied from the emulator; every other configBlock byte keeps the
    // value the settings already had.
    void readConfiguration(TargetSettings& s) override {
        for (int i : {0, 1, 16}) s.configBlock[i] = emulatorBytes[i];
    }
    // Records the port first and then runs the hook, so the hook sees the probe already counted;
    // the answer is true for one port only.
    bool probePort(int n) override {
        probed.push_back(n);
        if (duringProbe) duringProbe(n);
        return n == answeringPort;
    }
    // Each notice must carry this caption and an OK button with a warning icon; the fake always
    // answers OK, as if the user acknowledged it.
    int messageBox(void*, const char* text, const char* caption, uint32_t style) override {
        EXPECT_STREQ(caption, "Emulator Notification!");
        EXPECT_EQ(style, kMbOk | kMbIconWarning);
        notices.push_back(text);
        return kIdOk;
    }
};

// Owns the settings and fakes that a dialog edits and runs onInit as the dialog's opening step;
// the members are declared before the dialog, so they are built first and destroyed last.
struct Opened {
    TargetSettings settings;
    FakeServices services;
    std::unique_ptr<D> dialog;
    // Settings are copied in, and the dialog edits this copy, which tests read back through
    // d.settings.
    Opened(const Variant& v, TargetSettings s, bool linkOpen = false) : settings(s) {
        services.open = linkOpen;
        dialog = D::create(v, settings, services);
        dialog->onInit();
    }
    // Forwards to the dialog, so d->click(...) reaches the dialog while d.settings and d.services
    // reach the fakes.
    D& operator*() { return *dialog; }
    D* operator->() { return dialog.get(); }
};

// Builds settings whose configBlock bytes 0 and 16 are the ones the tests call ucfg1 and aux;
// every other field keeps its default.
TargetSettings withBytes(int port, int baud, uint32_t options, uint8_t b0, uint8_t b16 = 0) {
    TargetSettings s;
    s.port = port;
    s.baudRate = baud;
    s.optionBits = options;
    s.configBlock[0] = b0;
    s.configBlock[16] = b16;
    return s;
}

// ---- Templates ----------------------------------------------------------------------------

TEST(TargetSetupTemplate, BothDriversHaveTheirControlsAndSizes) {
    // Each case pairs a driver with its template size and the id and text of every control it must
    // have.
    struct Case { const Variant& v; int w, h; std::vector<std::pair<int, const char*>> controls; };
    const Case cases[] = {
        {bondVariant(), 250, 216,
         {{1013, "Cache &DATA(SFR)"}, {1012, "Cache &IDATA"}, {1014, "Cache &XDATA"}, {5000, "Cache &Code"},
          {5035, "Internal &12MHz"}, {5036, "Internal  &6MHz"}, {5034, "Internal  &3MHz"}, {5037, "&TestBoard OSC"},
          {5038, "WDSE   Watchdog Safety "}, {5040, "BOE    Brownout Detect"}, {5041, "RPD    Reset Pin Enable"},
          {5113, "WDTE   Watchdog Timer"}, {5115, "Use Ext Reset"}, {5114, "Use External Power"},
          {1, "OK"}, {2, "Cancel"}, {5043, "Search"}}},
        {stdVariant(), 177, 185,
         {{1013, "Cache &DATA(SFR)"}, {5034, "Internal &24MHz"}, {5035, "Internal &12MHz"}, {5036, "Internal  &6MHz"},
          {5037, "&External OSC"}, {5038, "Use &Bus"}, {5040, "Use Ext. &RST in"}, {5039, "Use Ext. &Power"},
          {5041, "6Clk(P87C591)"}, {1, "OK"}, {2, "Cancel"}, {5043, "Search"}}},
    };
    for (const Case& c : cases) {
        const QmxDialogTemplate& t = D::dialogTemplateFor(c.v);
        EXPECT_EQ(t.id, 5000);
        EXPECT_STREQ(t.caption, "Target Setup");
        EXPECT_EQ(t.width, c.w);
        EXPECT_EQ(t.height, c.h);
        EXPECT_STREQ(t.font, "MS Sans Serif");
        EXPECT_EQ(t.fontSize, 8);
        TargetSettings s;
        FakeServices f;
        // No onInit here: the texts checked come from the template alone, before any opening
        // sequence runs.
        auto d = D::create(c.v, s, f);
        for (const auto& [id, text] : c.controls) EXPECT_EQ(d->text(id), text) << c.v.name << " " << id;
    }
}

// ---- Opening ------------------------------------------------------------------------------

TEST(TargetSetupOpening, ListsAndSelections) {
    // Port 3 is selected as index 2, because the list runs from "Com 1" at index 0 to "Com 8" at
    // index 7.
    Opened bond(bondVariant(), withBytes(3, 115200, 0, 0));
    EXPECT_EQ(bond->entries(D::kPortList).front(), "Com 1");
    EXPECT_EQ(bond->entries(D::kPortList).back(), "Com 8");
    EXPECT_EQ(bond->selection(D::kPortList), 2);
    EXPECT_EQ(bond->entries(D::kSpeedList).size(), 15u);
    EXPECT_EQ(bond->entries(D::kSpeedList).back(), "57600");
    EXPECT_EQ(bond->selection(D::kSpeedList), -1);  // 115200 is not QmxBond's
    EXPECT_EQ(bond->entries(5112), (std::vector<std::string>{"Crystal (High Freq.)", "Crystal (Medium Freq.)",
                                                              "Crystal (LOW Freq.)", "Internal RC OSCillator",
                                                              "Watchdog OSCillator", "External Clock"}));
    EXPECT_TRUE(bond->enabled(D::kSearch));

    // Port 0 has no entry, so nothing is selected; 115200 is the last of this driver's 16 speeds,
    // index 15.
    Opened std_(stdVariant(), withBytes(0, 115200, 0, 0));
    EXPECT_EQ(std_->entries(D::kSpeedList).size(), 16u);
    EXPECT_EQ(std_->selection(D::kSpeedList), 15);
    EXPECT_EQ(std_->selection(D::kPortList), -1);  // port 0
    // Pressing OK with no port selected still ends the dialog with result 1 and leaves the port at
    // 0.
    std_->click(1);
    EXPECT_EQ(std_->result(), 1);
    EXPECT_EQ(std_.settings.port, 0);
}

TEST(TargetSetupOpening, BondShowsUcfg1ClockAndAuxBits) {
    // Worked example, first case: ucfg1 0x70 sets bits 4, 5 and 6 (boxes 5038, 5040, 5041) and
    // mode 0; aux 0x04 turns the clock on, value 1 in bits 3..4 picks 5036, and 0x80 checks 5114.
    struct Case { uint8_t ucfg1, aux; int mode; std::vector<int> checkedIds; const char* field; };
    const Case cases[] = {
        {0x70, 0x04 | (1 << 3) | 0x80, 0, {5038, 5040, 5041, 5036, 5114}, "0x70"},
        {0xC7, 0x04 | (3 << 3) | 0x20, 5, {5041, 5113, 5037, 5115}, "0xC7"},   // mode 7: "External Clock"
        {0x05, 0x20, 5, {}, "0x05"},                                           // mode 5 shown as external; no clock
        {0x03, 0x04, 3, {5035}, "0x03"},                                        // RPD clear: no "Use Ext Reset"
    };
    // Every clock radio and aux box; each case expects exactly its listed ids checked and all the
    // others clear.
    const int all[] = {5035, 5036, 5034, 5037, 5038, 5040, 5041, 5113, 5115, 5114};
    for (const Case& c : cases) {
        Opened d(bondVariant(), withBytes(1, 9600, 0, c.ucfg1, c.aux));
        EXPECT_EQ(d->selection(5112), c.mode);
        EXPECT_EQ(d->text(5116), c.field);
        for (int id : all) {
            const bool expected = std::find(c.checkedIds.begin(), c.checkedIds.end(), id) != c.checkedIds.end();
            EXPECT_EQ(d->checked(id), expected) << "ucfg1 " << int(c.ucfg1) << " control " << id;
        }
    }
}

// Byte 0 carries 0x40, 0x80, 0x20 and 0x04 (boxes 5038, 5039, 5040, 5041) plus value 2 in bits
// 3..4, which checks the 6 MHz radio; of the cache boxes, 1013 and 5000 come on and 1012 stays
// clear.
TEST(TargetSetupOpening, StdAlwaysChecksOneClockAndItsAuxBoxes) {
    Opened d(stdVariant(), withBytes(1, 9600, kCacheCode | kCacheData, 0x40 | 0x80 | 0x20 | 0x04 | (2 << 3)));
    EXPECT_TRUE(d->checked(5036));  // 6 MHz
    for (int id : {5038, 5039, 5040, 5041, 1013, 5000}) EXPECT_TRUE(d->checked(id)) << id;
    EXPECT_FALSE(d->checked(1012));
    // With byte 0 all zero a radio is still checked, because value 0 in bits 3..4 stands for 24
    // MHz.
    Opened zero(stdVariant(), withBytes(1, 9600, 0, 0));
    EXPECT_TRUE(zero->checked(5034));  // 24 MHz for bits 3..4 = 0
}

// With the link open, onInit reads the emulator's bytes into the settings and shows them, and the
// search button starts disabled.
TEST(TargetSetupOpening, WithTheLinkOpenReadsTheEmulatorAndDisablesSearch) {
    for (const Variant* v : {&bondVariant(), &stdVariant()}) {
        TargetSettings s = withBytes(1, 9600, 0, 0x00);
        FakeServices f;
        f.open = true;
        // Bond's 0x43 is shown verbatim in field 5116; std's 0x08 puts value 1 in bits 3..4.
        f.emulatorBytes[0] = v->id == VariantId::Bond ? 0x43 : 0x08;
        f.emulatorBytes[1] = 0x11;
        f.emulatorBytes[16] = 0x0C;
        auto d = D::create(*v, s, f);
        d->onInit();
        EXPECT_FALSE(d->enabled(D::kSearch));
        EXPECT_EQ(s.configBlock[0], f.emulatorBytes[0]);
        if (v->id == VariantId::Bond) {
            EXPECT_EQ(d->text(5116), "0x43");
            EXPECT_TRUE(d->checked(5036));  // aux 0x0C: clock on, 6 MHz
        } else {
            EXPECT_TRUE(d->checked(5035));  // bits 3..4 = 1: 12 MHz
        }
        // Entry 4 is port 5, and the search button stays disabled because the link is open.
        d->select(D::kPortList, 4);       // choosing a port does not enable it
        EXPECT_FALSE(d->enabled(D::kSearch));
        EXPECT_EQ(s.port, 5);
    }
}

// ---- Handlers -----------------------------------------------------------------------------

TEST(TargetSetupHandlers, CommonListsAndCacheBoxes) {
    // Option bits start at 0x700 so each check shows that a cache box toggles only its own bit;
    // speed entry 4 is 9600 and port entry 7 is port 8.
    for (const Variant* v : {&bondVariant(), &stdVariant()}) {
        Opened d(*v, withBytes(1, 115200, 0x700, 0));
        d->select(D::kSpeedList, 4);
        EXPECT_EQ(d.settings.baudRate, 9600);
        d->select(D::kPortList, 7);
        EXPECT_EQ(d.settings.port, 8);
        const std::pair<int, uint32_t> boxes[] = {{1013, 0x1}, {1012, 0x8}, {1014, 0x2}, {5000, 0x4}};
        for (const auto& [id, bit] : boxes) {
            // Two clicks on the same box must leave the option bits exactly as they were before.
            d->click(id);
            EXPECT_EQ(d.settings.optionBits, 0x700u | bit) << id;
            d->click(id);
            EXPECT_EQ(d.settings.optionBits, 0x700u) << id;
        }
    }
}

// Boxes 5038, 5040, 5041 and 5113 set bits 4 to 7 of ucfg1 one at a time; after all four the byte
// is 0xF0 and field 5116 shows it.
TEST(TargetSetupHandlers, BondUcfg1BoxesFollowTheirBitsAndTheField) {
    Opened d(bondVariant(), withBytes(1, 9600, 0, 0x00));
    const std::pair<int, uint8_t> boxes[] = {{5038, 0x10}, {5040, 0x20}, {5041, 0x40}, {5113, 0x80}};
    uint8_t expected = 0;
    for (const auto& [id, bit] : boxes) {
        d->click(id);
        expected |= bit;
        EXPECT_EQ(d.settings.configBlock[0], expected);
    }
    EXPECT_EQ(d->text(5116), "0xF0");
}

TEST(TargetSetupHandlers, BondExternalResetNeedsTheResetPin) {
    // Both bytes are zero, so RPD (ucfg1 bit 6, set by box 5041) is clear.
    Opened d(bondVariant(), withBytes(1, 9600, 0, 0x00, 0x00));
    d->click(5115);  // RPD clear: refused with the notice
    EXPECT_FALSE(d->checked(5115));
    EXPECT_EQ(d.settings.configBlock[16], 0);
    EXPECT_EQ(d.services.notices, (std::vector<std::string>{"Reset Pin is Disable,this select is unuseful! "}));
    d->click(5041);  // RPD on
    d->click(5115);
    EXPECT_TRUE(d->checked(5115));
    EXPECT_EQ(d.settings.configBlock[16], 0x20);
    d->click(5041);  // RPD off: the box goes, bit 5 stays
    EXPECT_FALSE(d->checked(5115));
    EXPECT_EQ(d.settings.configBlock[16], 0x20);
    // Opening with RPD set and aux bit 5 already on shows the box checked; 5114 then adds 0x80, so
    // aux goes from 0x20 to 0xA0.
    Opened again(bondVariant(), withBytes(1, 9600, 0, 0x40, 0x20));
    EXPECT_TRUE(again->checked(5115));
    again->click(5114);
    EXPECT_EQ(again.settings.configBlock[16], 0xA0);
}

// Bond radios keep the clock value in aux bits 3..4 and turn bit 2 on: 3 MHz writes 0x04 | 0x10 =
// 0x14, and clicking it again clears only bit 2, leaving 0x10.
TEST(TargetSetupHandlers, BondClockRadioSecondClickDeselects) {
    Opened d(bondVariant(), withBytes(1, 9600, 0, 0x00, 0x00));
    d->click(5034);  // 3 MHz: value 2
    EXPECT_EQ(d.settings.configBlock[16], 0x04 | (2 << 3));
    EXPECT_TRUE(d->checked(5034));
    d->click(5034);  // again: no radio, bit 2 clear, the value stays
    EXPECT_EQ(d.settings.configBlock[16], 2 << 3);
    for (int id : {5035, 5036, 5034, 5037}) EXPECT_FALSE(d->checked(id));
    // Another radio rewrites bits 3..4 with value 3 and sets bit 2 again: 0x1C.
    d->click(5037);
    EXPECT_EQ(d.settings.configBlock[16], 0x04 | (3 << 3));
    EXPECT_TRUE(d->checked(5037));
    EXPECT_FALSE(d->checked(5034));
}

// Aux starts at 0x0C, clock on with value 1; picking mode 3 writes ucfg1 0x03 and clears only aux
// bit 2, leaving 0x08.
TEST(TargetSetupHandlers, BondOscillatorModeDrivesTheClock) {
    Opened d(bondVariant(), withBytes(1, 9600, 0, 0x00, 0x04 | (1 << 3)));
    EXPECT_TRUE(d->checked(5036));
    d->select(5112, 3);  // internal RC: no radio, bit 2 clear
    EXPECT_EQ(d.settings.configBlock[0], 0x03);
    EXPECT_EQ(d.settings.configBlock[16], 1 << 3);
    for (int id : {5035, 5036, 5034, 5037}) EXPECT_FALSE(d->checked(id));
    EXPECT_EQ(d->text(5116), "0x03");
    d->select(5112, 0);  // crystal again: the radio that bits 3..4 hold comes back
    // Bit 2 comes back on top of the kept value 1: 0x0C.
    EXPECT_EQ(d.settings.configBlock[16], 0x04 | (1 << 3));
    EXPECT_TRUE(d->checked(5036));
    d->select(5112, 5);  // "External Clock" writes mode 7
    EXPECT_EQ(d.settings.configBlock[0], 0x07);
}

// Std radios replace bits 3..4 of byte 0 rather than adding to them, so the byte equals each
// radio's value alone; ending on 5034 leaves the byte at 0 for the box checks.
TEST(TargetSetupHandlers, StdClockRadiosAndAuxBoxes) {
    Opened d(stdVariant(), withBytes(1, 9600, 0, 0x00));
    const std::pair<int, uint8_t> radios[] = {{5035, 1 << 3}, {5036, 2 << 3}, {5037, 3 << 3}, {5034, 0}};
    for (const auto& [id, value] : radios) {
        d->click(id);
        EXPECT_EQ(d.settings.configBlock[0], value) << id;
        EXPECT_TRUE(d->checked(id));
    }
    const std::pair<int, uint8_t> boxes[] = {{5038, 0x40}, {5039, 0x80}, {5040, 0x20}, {5041, 0x04}};
    // Each box must set just its own bit; the second click clears it again so the next box starts
    // from zero.
    for (const auto& [id, bit] : boxes) {
        d->click(id);
        EXPECT_EQ(d.settings.configBlock[0], bit) << id;
        d->click(id);
    }
}

// Expected notices after OK: aux bit 2 clear with mode 0 warns of no clock, mode 4 with the clock
// on warns that the clock only drives the RTC, and mode 0 with a clock or mode 3 without one
// raises none.
TEST(TargetSetupHandlers, BondClockNoticesAfterOk) {
    struct Case { uint8_t ucfg1, aux; const char* notice; };
    const Case cases[] = {
        {0x00, 0x00, "You have selected no clock provided by emulator,\nyou must add a external clock on Pin X1 yourself! "},
        {0x04, 0x04, "Now,Bondout's MCLK is internal RC/WatchDog,\nso clock you selected is only useful for RTC! "},
        {0x00, 0x04, nullptr},
        {0x03, 0x00, nullptr},
    };
    for (const Case& c : cases) {
        Opened d(bondVariant(), withBytes(1, 9600, 0, c.ucfg1, c.aux));
        d->click(1);
        EXPECT_EQ(d->result(), 1);
        // nullptr in a case means the OK must raise no notice at all.
        EXPECT_EQ(d.services.notices, c.notice ? std::vector<std::string>{c.notice} : std::vector<std::string>{});
    }
}

// ---- Port search --------------------------------------------------------------------------

TEST(TargetSetupSearch, FindsTheAnsweringPortWithTheButtonsDisabledMeanwhile) {
    // Port 3 answers, so probing runs 1, 2, 3 and stops, selects index 2, and changes the port but
    // not the baud rate.
    for (const Variant* v : {&bondVariant(), &stdVariant()}) {
        Opened d(*v, withBytes(1, 9600, 0, 0));
        d.services.answeringPort = 3;
        // Inside each probe, OK, Cancel and Search are disabled, and commands and close sent
        // meanwhile must neither end the dialog nor stop the search.
        d.services.duringProbe = [&](int) {
            EXPECT_TRUE(d->searchInProgress());
            for (int id : {1, 2, 5043}) EXPECT_FALSE(d->enabled(id));
            d->onCommand(1);  // OK and Cancel are ignored while it runs
            d->onCommand(2);
            d->close();
            EXPECT_FALSE(d->ended());
        };
        d->click(D::kSearch);
        EXPECT_EQ(d.services.probed, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(d->selection(D::kPortList), 2);
        EXPECT_EQ(d.settings.port, 3);
        EXPECT_EQ(d.settings.baudRate, 9600);
        EXPECT_FALSE(d->searchInProgress());
        EXPECT_FALSE(d->enabled(D::kSearch));  // stays disabled after a find
        EXPECT_TRUE(d->enabled(1));
        EXPECT_TRUE(d->enabled(2));
    }
}

// When no port answers, all eight are probed, the saved port stays 6, the search button is enabled
// again, and no notice is raised.
TEST(TargetSetupSearch, NoAnswerLeavesThePortAndEnablesSearch) {
    Opened d(bondVariant(), withBytes(6, 9600, 0, 0));
    d->click(D::kSearch);
    EXPECT_EQ(d.services.probed, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(d.settings.port, 6);
    EXPECT_TRUE(d->enabled(D::kSearch));
    EXPECT_TRUE(d.services.notices.empty());
    // Opened with the link open, so the command must not start a search.
    Opened open(stdVariant(), withBytes(1, 9600, 0, 0), true);
    open->onCommand(D::kSearch);  // the link is open: nothing is probed
    EXPECT_TRUE(open.services.probed.empty());
}

// ---- The Target Settings menu action ------------------------------------------------------

std::vector<uint32_t> callbackCodes;
// The driver gets a bare function pointer with no state of its own, so the codes it reports go
// into this global list, which SetUp clears before each test.
void* recordCallback(uint32_t code, void*) {
    callbackCodes.push_back(code);
    return nullptr;
}

// Each test runs once per driver, named after the variant.
class TargetSettingsAction : public ::testing::TestWithParam<const Variant*> {
protected:
    // Registers the host window and the callback before setting the starting values: port 2, 9600
    // baud, option bits 0x700.
    void SetUp() override {
        callbackCodes.clear();
        driver.AG_Init(QMX_INIT_HOST_WINDOW, &window);
        driver.AG_Init(QMX_INIT_CALLBACK, reinterpret_cast<void*>(&recordCallback));
        driver.settings = withBytes(2, 9600, 0x700, 0);
    }
    // Queues a dialog action that picks a speed entry and presses OK; the host runs queued actions
    // in order, one per dialog it shows.
    void scriptSpeed(int entry) {
        host.dialogScript.push_back([entry](DialogModel& d) {
            d.select(D::kSpeedList, entry);
            d.click(DialogModel::kIdOkButton);
        });
    }
    test::VirtualClock clock;
    test::RecordingHost host;
    // Uses a port that never answers, so any reconnection after a change fails; clock and host are
    // declared first, so they exist before the driver takes them.
    Driver driver{*GetParam(), std::make_unique<test::AbsentPort>(), clock, host};
    int window = 0;
};

// Changing the speed and a cache box and then pressing Cancel must leave the settings as they
// were, with no question asked.
TEST_P(TargetSettingsAction, CancelRestoresTheCopy) {
    host.dialogScript.push_back([](DialogModel& d) {
        d.select(D::kSpeedList, 2);
        d.click(1013);
        d.click(DialogModel::kIdCancelButton);
    });
    driver.windows.showTargetSettings();
    EXPECT_EQ(driver.settings.baudRate, 9600);
    EXPECT_EQ(driver.settings.optionBits, 0x700u);
    EXPECT_TRUE(host.boxes.empty());
}

// OK without a change asks no question and fires no callback.
TEST_P(TargetSettingsAction, UnchangedOkAsksNothing) {
    host.dialogScript.push_back([](DialogModel& d) { d.click(DialogModel::kIdOkButton); });
    driver.settings.configBlock[16] = 0x04;  // QmxBond: a clock, so no notice either
    driver.windows.showTargetSettings();
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_TRUE(callbackCodes.empty());
}

// Speed entry 2 is 2400 baud; the change brings up one question, and its answer decides whether
// the copy is restored.
TEST_P(TargetSettingsAction, TheChangeQuestionsTwoAnswers) {
    driver.settings.configBlock[16] = 0x04;
    host.boxAnswers = {kIdCancel};
    scriptSpeed(2);
    driver.windows.showTargetSettings();
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Configuration has been changed, take new values ?");
    EXPECT_EQ(host.boxes[0].caption, "Target Monitor Notification");
    EXPECT_EQ(host.boxes[0].style, kMbOkCancel | kMbIconWarning);
    EXPECT_EQ(driver.settings.baudRate, 9600);  // Cancel: the copy is back
    EXPECT_TRUE(callbackCodes.empty());

    host.boxAnswers = {kIdOk};
    scriptSpeed(2);
    driver.windows.showTargetSettings();
    // After OK the new speed stays, one link-lost message is posted because the absent port cannot
    // reconnect, and Bond also sends a refresh callback.
    EXPECT_EQ(driver.settings.baudRate, 2400);  // kept, although the reconnection failed
    EXPECT_EQ(host.postsOf(QMX_MSG_LINK_LOST), 1);
    const std::vector<uint32_t> expected =
        GetParam()->id == VariantId::Bond ? std::vector<uint32_t>{QMX_CB_DEVICE_RECORD, QMX_CB_REFRESH}
                                          : std::vector<uint32_t>{QMX_CB_DEVICE_RECORD};
    EXPECT_EQ(callbackCodes, expected);
}

// While the target runs, the action returns without showing a dialog.
TEST_P(TargetSettingsAction, NothingWhileTheTargetRuns) {
    driver.flags.targetRunning = true;
    driver.windows.showTargetSettings();
    EXPECT_TRUE(host.dialogsShown.empty());
}

// Speed entry 3 is 4800 and option bits 0x700 print as -O1792; on OK the call returns 1 and
// rewrites the string, with Bond adding -F0 -G0.
TEST_P(TargetSettingsAction, CapabilityRequestRewritesTheOptionStringOnlyOnOk) {
    char text[64] = "-S1 -B9600";
    CapabilityRecord record{};
    record.optionString = text;
    scriptSpeed(3);
    EXPECT_EQ(driver.DllUv3Cap(1, &record), 1);
    EXPECT_STREQ(text, GetParam()->id == VariantId::Bond ? "-S1 -B4800 -O1792 -E0 -F0 -G0" : "-S1 -B4800 -O1792 -E0");
    host.dialogScript.push_back([](DialogModel& d) {
        d.select(D::kSpeedList, 0);
        d.click(DialogModel::kIdCancelButton);
    });
    // Cancel returns 0 and leaves the string as the earlier OK wrote it.
    EXPECT_EQ(driver.DllUv3Cap(1, &record), 0);
    EXPECT_STREQ(text, GetParam()->id == VariantId::Bond ? "-S1 -B4800 -O1792 -E0 -F0 -G0" : "-S1 -B4800 -O1792 -E0");
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, TargetSettingsAction, ::testing::Values(&bondVariant(), &stdVariant()),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
}  // namespace qmx
