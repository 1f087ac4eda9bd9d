// Run control of the real driver libraries, loaded by hostkit, against qmx-emu running the
// example programs: breakpoints with counts and commands, run-to, a stop from the host's other
// thread, the target's text lines, single-stepped runs, QmxBond's interrupt check, multi-step.
#include <gtest/gtest.h>

#ifdef QMX_HAVE_EMULATOR

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator_session.h"
#include "load_hex.h"

namespace qmx::test {
namespace {

// Addresses in the example programs (see examples/build/*.rst).
constexpr uint16_t kHelloPutch = 0x0070;       // _putch
constexpr uint16_t kHelloMain = 0x00A5;        // _main
constexpr uint16_t kHelloDigitCall = 0x00C0;   // lcall _putch for the line's digit, once per line
constexpr uint16_t kHelloEndlessLoop = 0x00D4; // sjmp to itself after the three lines
constexpr uint16_t kTimerIsr = 0x006D;         // _timer0_isr
constexpr uint16_t kTimerIsrEnd = 0x00A4;      // its reti
constexpr uint16_t kTimerEndlessLoop = 0x00B4;

constexpr uint32_t code(uint16_t address) { return 0xFF000000u | address; }

const char kTooMany[] = "Application does not run in real time because of too many Address BreakPoints !\n";

enum : uint32_t { kStop = 1, kStep = 2, kRunTo = 3, kGo = 4 };

class RunControlTest : public EmulatorSessionTest {
protected:
    void start(const char* program) {
        std::string error;
        bool loaded = false;
        ASSERT_NO_FATAL_FAILURE(startEmulator([&](emu::Emulator& e) {
            loaded = emu::loadHexFile(e, std::string(QMX_EXAMPLES_DIR) + "/" + program + ".ihx", &error);
        }));
        ASSERT_TRUE(loaded) << error;
        ASSERT_NO_FATAL_FAILURE(attachHost("-S2 -B115200", 2));
        ASSERT_EQ(host->openSession(), 0u);
        // As a host starts debugging: reset the target and show where it stands.
        host->driver().AG_Init(QMX_INIT_RESET_TARGET, nullptr);
        goStep(7);
        ASSERT_EQ(host->currentPc(), code(0));
        host->clearRecords();
    }

    uint32_t goStep(uint32_t codeValue, uint32_t count = 0, AddressRecord* record = nullptr) {
        return host->driver().AG_GoStep(codeValue, count, record);
    }
    uint16_t emulatorPc() { return server->withEmulator([](emu::Emulator& e) { return e.cpu().pc(); }); }
    unsigned emulatorBreakpoints() {
        return server->withEmulator([](emu::Emulator& e) { return e.breakpoints().count(); });
    }
    std::vector<std::string> lines() const { return host->outputLines(); }
    int callbacksOf(uint32_t codeValue) const {
        const auto calls = host->callbacks();
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const auto& c) { return c.code == codeValue; }));
    }
    static std::string helloLine(int n) { return "Hello from the 8051 #" + std::to_string(n) + "\r\n"; }
};

TEST_P(RunControlTest, ABreakpointStopsTheProgramAtItsAddress) {
    start("hello");
    host->addBreakpoint(code(kHelloPutch));
    EXPECT_EQ(goStep(kGo), 0u);
    EXPECT_EQ(host->currentPc(), code(kHelloPutch));
    EXPECT_EQ(emulatorPc(), kHelloPutch);
    EXPECT_EQ(emulatorBreakpoints(), 0u);  // disarmed at the end of the run
    EXPECT_EQ(host->linkLostNotices(), 0);
}

TEST_P(RunControlTest, ACountOfThreePassesTwiceAndStopsTheThirdTime) {
    start("hello");
    hostkit::HostBreakpoint& bp = host->addBreakpoint(code(kHelloDigitCall), QMX_BP_EXECUTION, true, 3);
    EXPECT_EQ(goStep(kGo), 0u);
    EXPECT_EQ(host->currentPc(), code(kHelloDigitCall));
    EXPECT_EQ(bp.node.remainingCount, 1);
    // Two whole lines went out before the third pass.
    EXPECT_EQ(lines(), (std::vector<std::string>{helloLine(1), helloLine(2)}));
}

TEST_P(RunControlTest, ACommandGoesToTheHostAndNeverStops) {
    start("hello");
    host->addBreakpoint(code(kHelloDigitCall), QMX_BP_EXECUTION, true, 1, "log digit");
    host->addBreakpoint(code(kHelloEndlessLoop));
    EXPECT_EQ(goStep(kGo), 0u);
    EXPECT_EQ(host->currentPc(), code(kHelloEndlessLoop));
    std::vector<std::string> commands;
    for (const auto& c : host->callbacks())
        if (c.code == QMX_CB_COMMAND) commands.push_back(c.text);
    EXPECT_EQ(commands, std::vector<std::string>(3, "log digit"));
    // Each line is printed whole, also where the command's stops fell into it.
    EXPECT_EQ(lines(), (std::vector<std::string>{helloLine(1), helloLine(2), helloLine(3)}));
}

TEST_P(RunControlTest, RunToStopsAtTheAddressAndLeavesNoBreakpointBehind) {
    start("hello");
    AddressRecord record{};
    record.address = code(kHelloDigitCall);
    EXPECT_EQ(goStep(kRunTo, 0, &record), 0u);
    EXPECT_EQ(host->currentPc(), code(kHelloDigitCall));
    EXPECT_EQ(emulatorPc(), kHelloDigitCall);
    EXPECT_EQ(emulatorBreakpoints(), 0u);
    EXPECT_TRUE(lines().empty());  // the first line is not finished yet
}

TEST_P(RunControlTest, TheHelloProgramsLinesArriveAsOutputMessages) {
    start("hello");
    std::vector<std::string> seenWhileRunning;
    host->onOutput = [&](const std::string& line) { seenWhileRunning.push_back(line); };
    host->addBreakpoint(code(kHelloEndlessLoop));
    EXPECT_EQ(goStep(kGo), 0u);
    const std::vector<std::string> expected{helloLine(1), helloLine(2), helloLine(3)};
    EXPECT_EQ(seenWhileRunning, expected);
    EXPECT_EQ(lines(), expected);
}

// The go runs on one thread; the stop comes from another while the program loops for ever.
TEST_P(RunControlTest, AStopFromTheHostsOtherThreadEndsAnEndlessLoop) {
    start("hello");
    std::atomic<int> linesSeen{0};
    host->onOutput = [&](const std::string&) { ++linesSeen; };
    std::atomic<bool> goReturned{false};
    std::atomic<uint32_t> stopResult{99};
    std::chrono::steady_clock::time_point stoppedAt;
    std::thread stopper([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (linesSeen < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // well into the loop
        stoppedAt = std::chrono::steady_clock::now();
        stopResult = goStep(kStop);
    });
    EXPECT_EQ(goStep(kGo), 0u);
    const auto returnedAt = std::chrono::steady_clock::now();
    goReturned = true;
    stopper.join();
    EXPECT_EQ(stopResult.load(), 0u);  // a run was in progress
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - stoppedAt).count(), 2000);
    EXPECT_EQ(linesSeen.load(), 3);
    EXPECT_EQ(host->currentPc(), code(kHelloEndlessLoop));
    EXPECT_FALSE(server->withEmulator([](emu::Emulator& e) { return e.running(); }));
    EXPECT_EQ(host->linkLostNotices(), 0);
    // The stop was consumed by the run: the next step executes.
    EXPECT_EQ(goStep(kStep, 1), 0u);
    EXPECT_EQ(host->currentPc(), code(kHelloEndlessLoop));
    EXPECT_EQ(callbacksOf(QMX_CB_REFRESH), 0);
}

// One address breakpoint more than the emulator takes in real time: the driver says so and
// single-steps to the breakpoint that is reached.
TEST_P(RunControlTest, TooManyBreakpointsSingleStepToTheRightPlace) {
    start("hello");
    const int limit = bond() ? 30 : 29;
    for (int i = 0; i < limit; ++i) host->addBreakpoint(code(static_cast<uint16_t>(0x2000 + i)));
    host->addBreakpoint(code(kHelloMain));
    EXPECT_EQ(goStep(kGo), 0u);
    const auto out = lines();
    EXPECT_NE(std::find(out.begin(), out.end(), kTooMany), out.end());
    EXPECT_EQ(host->currentPc(), code(kHelloMain));
    EXPECT_EQ(emulatorPc(), kHelloMain);
    EXPECT_EQ(emulatorBreakpoints(), 0u);
}

TEST_P(RunControlTest, AMultiStepOfFiveRefreshesTheHostFourTimes) {
    start("hello");
    std::vector<uint32_t> pcsSeen;
    host->onCallback = [&](uint32_t codeValue, void*) {
        if (codeValue == QMX_CB_REFRESH) pcsSeen.push_back(host->currentPc());
    };
    EXPECT_EQ(goStep(kStep, 5), 0u);
    EXPECT_EQ(callbacksOf(QMX_CB_REFRESH), 4);
    ASSERT_EQ(pcsSeen.size(), 4u);
    // The host's PC moved with every step, and once more after the last one.
    for (std::size_t i = 1; i < pcsSeen.size(); ++i) EXPECT_NE(pcsSeen[i], pcsSeen[i - 1]);
    EXPECT_NE(host->currentPc(), pcsSeen.back());
    EXPECT_EQ(host->currentPc(), code(emulatorPc()));
}

INSTANTIATE_TEST_SUITE_P(Drivers, RunControlTest, ::testing::ValuesIn(kDriverLibraries), libraryName);

// ---- QmxBond's interrupt check, with the timer program stopped inside its interrupt routine --

class InterruptCheckTest : public RunControlTest {
protected:
    void startInsideTheIsr() {
        start("timer");
        AddressRecord record{};
        record.address = code(kTimerIsr);
        ASSERT_EQ(goStep(kRunTo, 0, &record), 0u);
        ASSERT_EQ(host->currentPc(), code(kTimerIsr));
        ASSERT_TRUE(server->withEmulator([](emu::Emulator& e) { return e.cpu().inInterrupt(); }));
        ASSERT_TRUE(host->messageBoxes().empty());  // the run-to started outside the routine
    }
    void expectOneQuestion() {
        const auto boxes = host->messageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Emulator Notification");
        EXPECT_EQ(boxes[0].style, 0x33u);  // MB_YESNOCANCEL | MB_ICONWARNING
        EXPECT_EQ(boxes[0].text.rfind("Warnning:\nYou are going to run code from Interrupt Service Routine(ISR)", 0), 0u);
    }
};

TEST_P(InterruptCheckTest, CancelRunsNothing) {
    startInsideTheIsr();
    host->answerMessageBoxes({2});
    EXPECT_EQ(goStep(kGo), 0u);
    expectOneQuestion();
    EXPECT_EQ(host->currentPc(), code(kTimerIsr));
    EXPECT_EQ(emulatorPc(), kTimerIsr);
}

TEST_P(InterruptCheckTest, YesStepsOutOfTheRoutineAndStops) {
    startInsideTheIsr();
    host->answerMessageBoxes({6});
    EXPECT_EQ(goStep(kGo), 0u);
    expectOneQuestion();
    EXPECT_FALSE(server->withEmulator([](emu::Emulator& e) { return e.cpu().inInterrupt(); }));
    const uint16_t pc = emulatorPc();
    EXPECT_TRUE(pc < kTimerIsr || pc > kTimerIsrEnd) << std::hex << pc;
    EXPECT_EQ(host->currentPc(), code(pc));
    EXPECT_FALSE(server->withEmulator([](emu::Emulator& e) { return e.running(); }));
}

TEST_P(InterruptCheckTest, NoRunsDirectly) {
    startInsideTheIsr();
    host->addBreakpoint(code(kTimerEndlessLoop));
    host->answerMessageBoxes({7});
    EXPECT_EQ(goStep(kGo), 0u);
    expectOneQuestion();
    EXPECT_EQ(host->currentPc(), code(kTimerEndlessLoop));
}

INSTANTIATE_TEST_SUITE_P(Bond, InterruptCheckTest, ::testing::Values(kDriverLibraries[0]), libraryName);

}  // namespace
}  // namespace qmx::test

#endif  // QMX_HAVE_EMULATOR
