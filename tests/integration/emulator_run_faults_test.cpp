// What the host sees of the emulator's run-time faults, through the real libraries and
// qmx-emu on a pty: reported target conditions, an internal reset, and a step the emulator
// never answers, which a stop request still ends.
#include <gtest/gtest.h>

#ifdef QMX_HAVE_EMULATOR

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator_session.h"

namespace qmx::test {
namespace {

enum : uint32_t { kStop = 1, kStep = 2 };

class EmulatorRunFaultsTest : public EmulatorSessionTest {
protected:
    void SetUp() override {
        openSession("-S1 -B115200", [](emu::Emulator& e) {
            for (uint16_t a = 0; a < 16; ++a) e.cpu().setCode(a, 0x00);  // a few NOPs to step through
        });
        host->driver().AG_Init(QMX_INIT_RESET_TARGET, nullptr);
        host->driver().AG_GoStep(7, 0, nullptr);
        host->clearRecords();
    }
};

TEST_P(EmulatorRunFaultsTest, ReportedConditionsArePrintedInTheVariantsWords) {
    struct Case {
        uint8_t status;
        std::vector<std::string> bondLines;
        std::vector<std::string> stdLines;
    } cases[] = {
        {0x51, {"Not find external Clock!\n", "Target in PowerDown/IDLE mode !\n"}, {}},
        {0x04, {"External Clock Disappear!\n"}, {"External Clock Disappear!\n"}},
        {0x06, {"Emulator running error!\n"}, {"Emulator running error!\n"}},
        {0x60, {"Target in PowerDown mode,must reset to return!\n"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        host->clearRecords();
        server->withEmulator([&](emu::Emulator& e) { e.injectRunStatus(c.status); });
        EXPECT_EQ(host->driver().AG_GoStep(kStep, 1, nullptr), 0u);
        EXPECT_EQ(host->outputLines(), bond() ? c.bondLines : c.stdLines);
        EXPECT_EQ(host->linkLostNotices(), 0);
    }
}

TEST_P(EmulatorRunFaultsTest, InternalResetIsReportedByQmxBond) {
    server->withEmulator([](emu::Emulator& e) { e.injectInternalReset(); });
    EXPECT_EQ(host->driver().AG_GoStep(kStep, 1, nullptr), 0u);
    const std::vector<std::string> expected = bond() ? std::vector<std::string>{"Find internal Reset!\n"}
                                                     : std::vector<std::string>{};
    EXPECT_EQ(host->outputLines(), expected);
    EXPECT_EQ(server->withEmulator([](emu::Emulator& e) { return e.cpu().pc(); }), 0u);
}

TEST_P(EmulatorRunFaultsTest, StepTheEmulatorNeverAnswersEndsOnAStopWithoutHanging) {
    emu::FaultPlan faults;
    faults.neverAnswerStep = true;
    server->withEmulator([&](emu::Emulator& e) { e.setFaultPlan(faults); });
    std::atomic<bool> returned{false};
    std::thread stepper([&] {
        host->driver().AG_GoStep(kStep, 1, nullptr);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(returned);  // still waiting for the step reply
    const auto stopAt = std::chrono::steady_clock::now();
    EXPECT_EQ(host->driver().AG_GoStep(kStop, 0, nullptr), 0u);  // a run was in progress
    stepper.join();
    // One break byte, one more reply window, then the link is rebuilt: the step call ends.
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(10));
    EXPECT_TRUE(returned);
}

INSTANTIATE_TEST_SUITE_P(Drivers, EmulatorRunFaultsTest, ::testing::ValuesIn(kDriverLibraries), libraryName);

}  // namespace
}  // namespace qmx::test

#endif  // QMX_HAVE_EMULATOR
