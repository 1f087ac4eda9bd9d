// The driver's entry through AG_Init, host output and the exit rule, on a Driver built over a
// port that never opens, a virtual clock and a recording host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/driver.h"
#include "support/absent_port.h"
#include "support/recording_host.h"
#include "support/virtual_clock.h"
#include "variants/variant.h"

namespace qmx {
namespace {

// Each test runs once per variant. The AbsentPort never opens, so the recording host sees all
// output.
class DriverEntryTest : public ::testing::TestWithParam<const Variant*> {
protected:
    test::VirtualClock clock;
    test::RecordingHost host;
    Driver driver{*GetParam(), std::make_unique<test::AbsentPort>(), clock, host};
    int window = 0;
};

TEST_P(DriverEntryTest, ContextCodesStoreTheHostsValues) {
    uint32_t pc = 0;
    void* active = nullptr;
    BreakpointNode* head = nullptr;
    // Unary plus turns the captureless lambda into a plain function pointer, the type the context
    // stores.
    auto callback = +[](uint32_t, void*) -> void* { return nullptr; };
    EXPECT_EQ(driver.AG_Init(QMX_INIT_HOST_WINDOW, &window), 0u);
    // The message code's argument is a number carried in the pointer, and it is stored as 0x8123.
    EXPECT_EQ(driver.AG_Init(QMX_INIT_MESSAGE, reinterpret_cast<void*>(uintptr_t{0x8123})), 0u);
    EXPECT_EQ(driver.AG_Init(QMX_INIT_CALLBACK, reinterpret_cast<void*>(callback)), 0u);
    EXPECT_EQ(driver.AG_Init(QMX_INIT_BREAKPOINT_LIST, &head), 0u);
    EXPECT_EQ(driver.AG_Init(QMX_INIT_CURRENT_PC, &pc), 0u);
    // 0xFFFF0309 is stored as the active dialog because only its low 16 bits, 0x0309, decide the
    // code.
    EXPECT_EQ(driver.AG_Init(0xFFFF0309, &active), 0u);  // only the low 16 bits count
    EXPECT_EQ(driver.context.window, &window);
    EXPECT_EQ(driver.context.message, 0x8123u);
    EXPECT_EQ(driver.context.callback, callback);
    EXPECT_EQ(driver.context.breakpointList, &head);
    EXPECT_EQ(driver.context.currentPc, &pc);
    EXPECT_EQ(driver.context.activeDialog, &active);
    // These codes answer 0, and like the ones above they post nothing to the host.
    for (uint32_t code : {0x030Bu, 0x030Cu, 0x030Du, 0x0310u, 0x0500u}) EXPECT_EQ(driver.AG_Init(code, &window), 0u);
    EXPECT_TRUE(host.messages.empty());
}

TEST_P(DriverEntryTest, HostPrintfUsesTheFlashCodeOnlyDuringADownload) {
    driver.HostPrintf("a %d\n", 1);
    driver.flags.flashInProgress = true;
    driver.HostPrintf("b\n");
    ASSERT_EQ(host.messages.size(), 2u);
    // wParam is 12 for normal output and 6 while a flash download runs.
    EXPECT_EQ(host.messages[0].wParam, 12u);
    EXPECT_EQ(host.messages[0].text, "a 1\n");
    EXPECT_EQ(host.messages[1].wParam, 6u);
}

TEST_P(DriverEntryTest, HostPrintfCutsTextAtItsBuffer) {
    const std::string longText(5000, 'x');
    driver.HostPrintf("%s", longText.c_str());
    ASSERT_EQ(host.messages.size(), 1u);
    // A 5000-character text is cut to one less than kHostPrintfBuffer characters, which leaves
    // room for the terminator.
    EXPECT_EQ(host.messages[0].text, std::string(Driver::kHostPrintfBuffer - 1, 'x'));
}

TEST_P(DriverEntryTest, ExitRuleReportsALostLinkAfterEveryCode) {
    driver.AG_Init(QMX_INIT_HOST_WINDOW, &window);
    driver.flags.linkLost = true;
    // With a host window set and the link lost, every AG_Init call posts code 5 once, even for the
    // unknown code 0x0999, giving two posts.
    EXPECT_EQ(driver.AG_Init(QMX_INIT_FEATURE_FIRST, nullptr), 0u);
    EXPECT_EQ(driver.AG_Init(0x0999, nullptr), 0u);
    EXPECT_EQ(host.postsOf(5), 2);
}

TEST_P(DriverEntryTest, ResetWithoutAHostWindowDoesNothing) {
    driver.flags.registersValid = true;
    // Without a host window the reset is skipped: the register flag stays set and nothing is
    // posted.
    EXPECT_EQ(driver.AG_Init(QMX_INIT_RESET_TARGET, nullptr), 0u);
    EXPECT_TRUE(driver.flags.registersValid);
    EXPECT_TRUE(host.messages.empty());
}

TEST_P(DriverEntryTest, ResetWithALostLinkOnlyReportsIt) {
    driver.AG_Init(QMX_INIT_HOST_WINDOW, &window);
    driver.flags.linkLost = true;
    driver.flags.registersValid = true;
    driver.flags.historyCount = 10;
    // With the link lost the reset only posts code 5 through the exit rule, leaving registers and
    // history alone.
    EXPECT_EQ(driver.AG_Init(QMX_INIT_RESET_TARGET, nullptr), 0u);
    EXPECT_EQ(host.postsOf(5), 1);
    EXPECT_TRUE(driver.flags.registersValid);
    EXPECT_EQ(driver.flags.historyCount, 10);
}

TEST_P(DriverEntryTest, SessionEndWritesTheOptionStringOnlyIntoARecordItWasGiven) {
    driver.AG_Init(QMX_INIT_HOST_WINDOW, &window);
    driver.AG_Init(QMX_INIT_END_SESSION, nullptr);  // no EnumUv351 yet: nothing to write, no fault
    // With no record given yet, ending the session still marks the link lost and posts once.
    EXPECT_TRUE(driver.flags.linkLost);
    EXPECT_EQ(host.postsOf(5), 1);

    std::vector<char> record(1400, 0);
    std::strcpy(record.data() + 1300, "-S4 -O7");
    // Code 2 reads the option string at offset 1300, takes the port from -S4 and answers 8051.
    EXPECT_EQ(driver.EnumUv351(record.data(), 2), 8051);
    EXPECT_EQ(driver.settings.port, 4);
    driver.settings.baudRate = 9600;  // a change made during the session
    driver.flags.flashInProgress = true;
    // Ending the session clears the flash flag and rewrites the string at offset 1300 from the
    // current settings, so the baud rate set above appears as -B9600. The bond variant adds -F0
    // and -G0.
    driver.AG_Init(QMX_INIT_END_SESSION, nullptr);
    EXPECT_FALSE(driver.flags.flashInProgress);
    EXPECT_EQ(std::string(record.data() + 1300),
              GetParam() == &bondVariant() ? "-S4 -B9600 -O7 -E0 -F0 -G0" : "-S4 -B9600 -O7 -E0");
    // Code 3 answers 0.
    EXPECT_EQ(driver.EnumUv351(record.data(), 3), 0);
}

namespace {
// The menu callbacks are plain functions that cannot capture, so the counters are file globals,
// reset at the start of the test.
int updates = 0;
int kills = 0;
void countUpdate() { ++updates; }
void countKill(MenuDialogRecord*) { ++kills; }
}  // namespace

TEST_P(DriverEntryTest, MenuWalksStopAtTheEndMarker) {
    updates = kills = 0;
    MenuEntry* entries = driver.menu.entries();
    MenuDialogRecord& modeless = driver.menu.modelessRecord();
    modeless.update = &countUpdate;
    modeless.kill = &countKill;
    modeless.window = &window;
    driver.menu.UpdateDriverDialogs();
    driver.menu.CloseDriverDialogs();
    EXPECT_EQ(updates, 0);  // the modeless record lies behind the end marker
    EXPECT_EQ(kills, 0);

    // Both records are updated, but kill is called only for a record whose window is set.
    MenuDialogRecord open{0, &window, nullptr, {-1, -1, -1, -1}, &countUpdate, &countKill};
    MenuDialogRecord closed{0, nullptr, nullptr, {-1, -1, -1, -1}, &countUpdate, &countKill};
    entries[0].dialog = &open;
    entries[1].dialog = &closed;
    driver.menu.UpdateDriverDialogs();
    driver.menu.CloseDriverDialogs();
    EXPECT_EQ(updates, 2);
    EXPECT_EQ(kills, 1);  // only the open one is killed
    // Clears the entries so the driver holds no pointers to these stack records after the test
    // returns.
    entries[0].dialog = entries[1].dialog = nullptr;
}

TEST_P(DriverEntryTest, CapabilityCodes) {
    // Code 2 answers 8051, code 100 answers 1 and an unlisted code such as 55 answers 0. EnumUv351
    // with no record also answers 0.
    EXPECT_EQ(driver.DllUv3Cap(2, nullptr), 8051);
    EXPECT_EQ(driver.DllUv3Cap(100, nullptr), 1);
    EXPECT_EQ(driver.DllUv3Cap(55, nullptr), 0);
    EXPECT_EQ(driver.EnumUv351(nullptr, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(BothVariants, DriverEntryTest, ::testing::Values(&bondVariant(), &stdVariant()),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
}  // namespace qmx
