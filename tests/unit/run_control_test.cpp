// AG_GoStep against the scripted emulator: the real-time limit of each variant, a stop while
// nothing runs, a multi-step's refreshes and early stop; and the serial window and history.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "host/target_execution.h"
#include "link/run_exchanges.h"
#include "support/host_access_rig.h"

namespace qmx::test {
namespace {

const char kTooMany[] = "Application does not run in real time because of too many Address BreakPoints !\n";


std::atomic<int> refreshes{0};
void* countingCallback(uint32_t code, void*) {
    if (code == QMX_CB_REFRESH) ++refreshes;
    return nullptr;
}

// A rig whose host owns a breakpoint list and a PC variable.
class RunRig : public HostAccessRig {
public:
    explicit RunRig(const Variant& v) : HostAccessRig(v) {
        d().context.breakpointList = &head;
        d().context.currentPc = &hostPc;
        d().context.callback = &countingCallback;
        d().flags.registersValid = true;  // the host has read the registers
        refreshes = 0;
    }
    BreakpointNode& addBreakpoint(uint32_t address, uint32_t kind = QMX_BP_EXECUTION, uint32_t count = 1) {
        auto node = std::make_unique<BreakpointNode>();
        node->flags = kind | QMX_BP_ENABLED;
        node->address = address;
        node->remainingCount = count;
        node->next = head;
        head = node.get();
        nodes.push_back(std::move(node));
        return *head;
    }
    // An enabled conditional breakpoint, counted as the last arming would have counted it: the
    // next run single-steps.
    void addConditionalBreakpoint() {
        addBreakpoint(0xFF00FFF0, QMX_BP_CONDITIONAL);
        d().breakpoints.conditionalCount = 1;
    }
    // The registers read at the end of a run, with the PC at `pc` (the other registers 0); the
    // cycle counter is read first unless it was read since the target last executed.
    void expectRegistersAt(uint16_t pc, bool counter = true) {
        port->expect(kReadPcRequest, pcReply(pc));
        if (counter) expectRead(0x07, 0x20, {0, 0, 0, 0, 0});
        Bytes reply{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(pc >> 8), static_cast<uint8_t>(pc), 0};
        const uint8_t checksum = ck(reply);
        for (uint8_t v : {0xAA, 0xBB, 0xCC, 0xDD, 0x00}) reply.push_back(v);  // 4 unsummed bytes, SP 0
        reply.push_back(checksum);
        port->expect({0x08, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7}, reply);
    }
    void expectGoAtZero(uint8_t stopByte = 0x00) { expectGoAt(0, stopByte); }
    void expectGoAt(uint16_t pc, uint8_t stopByte = 0x00) {
        if (isBond()) expectRead(0x15, 0x7804, {0, 0, 0, 0});
        const auto frame = goCommand(pc);
        port->expect(Bytes(frame.begin(), frame.end()), ackReply());
        port->expect(kPoll, {stopByte});
    }
    // Runs `call` on a thread of its own and reports whether it returned within a few seconds.
    // A call that did not is stopped as a host would stop it (and with it the link), so that
    // a run loop that never ends fails its test instead of hanging the suite.
    bool endsByItself(const std::function<void()>& call) {
        auto done = std::async(std::launch::async, call);
        if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
        d().flags.stopRequested = true;
        d().flags.breakRequest = true;
        d().flags.linkLost = true;
        done.wait();
        return false;
    }
    bool wrote(const Bytes& frame) const {
        for (const Bytes& w : port->writes())
            if (w == frame) return true;
        return false;
    }
    bool printed(const std::string& text) const {
        const auto texts = host.outputTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    BreakpointNode* head = nullptr;
    std::vector<std::unique_ptr<BreakpointNode>> nodes;
    uint32_t hostPc = 0;
};

struct LimitCase {
    const char* name;
    bool bond;
    int breakpoints;
    bool realTime;
};

class RealTimeLimitTest : public ::testing::TestWithParam<LimitCase> {};

// Within the limit the breakpoints go into the emulator and the target runs free; one more and
// the driver says so and single-steps until the PC reaches a breakpoint.
TEST_P(RealTimeLimitTest, GoRunsFreeWithinTheLimitAndSingleStepsAboveIt) {
    const LimitCase& c = GetParam();
    RunRig rig(c.bond ? bondVariant() : stdVariant());
    for (int i = c.breakpoints - 1; i >= 0; --i) rig.addBreakpoint(0xFF000100u + static_cast<uint32_t>(i));
    if (c.realTime) {
        for (int i = 0; i < c.breakpoints; ++i) rig.port->expect(setBreakpointRequest(static_cast<uint16_t>(0x100 + i)), ackReply());
        rig.expectGoAtZero();
        rig.port->expect(kReadPcRequest, pcReply(0x0105));
        for (int i = 0; i < c.breakpoints; ++i) rig.port->expect(kClearBreakpointsRequest, ackReply());
    } else {
        rig.port->expect(kStepRequest, stepReply(0x0003));
        rig.port->expect(kStepRequest, stepReply(0x0105));
    }
    rig.expectRegistersAt(0x0105);
    EXPECT_EQ(rig.d().AG_GoStep(QMX_GO_GO, 0, nullptr), 0u);
    EXPECT_EQ(rig.printed(kTooMany), !c.realTime);
    EXPECT_EQ(rig.hostPc, 0xFF000105u);
    EXPECT_FALSE(rig.d().flags.targetRunning);
    rig.expectScriptDone();
}

const LimitCase kLimitCases[] = {
    {"Bond30RealTime", true, 30, true},
    {"Bond31Steps", true, 31, false},
    {"Std29RealTime", false, 29, true},
    {"Std30Steps", false, 30, false},
};
INSTANTIATE_TEST_SUITE_P(Variants, RealTimeLimitTest, ::testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop while nothing runs answers 1 and stays pending: the next go executes nothing, the go
// after it runs.
TEST(RunControl, AStopWhileStoppedIsConsumedByTheNextGo) {
    for (const Variant* v : {&bondVariant(), &stdVariant()}) {
        RunRig rig(*v);
        rig.expectRegistersAt(0x0000);  // the stop's own refresh
        rig.expectRegistersAt(0x0000, false);  // the empty go still reloads the registers
        rig.expectGoAtZero();
        rig.port->expect(kReadPcRequest, pcReply(0x0042));
        rig.expectRegistersAt(0x0042);
        EXPECT_EQ(rig.d().AG_GoStep(QMX_GO_STOP, 0, nullptr), 1u) << v->name;
        EXPECT_TRUE(rig.d().flags.stopRequested);
        EXPECT_EQ(rig.d().AG_GoStep(QMX_GO_GO, 0, nullptr), 0u);
        EXPECT_FALSE(rig.d().flags.stopRequested);
        EXPECT_EQ(rig.port->count(ScriptedPortDevice::Event::Write), 3 + 2) << "only register reads so far";
        EXPECT_EQ(rig.d().AG_GoStep(QMX_GO_GO, 0, nullptr), 0u);
        EXPECT_EQ(rig.hostPc, 0xFF000042u);
        rig.expectScriptDone();
    }
}

// A reset writes PC 0 to the emulator and leaves the driver's copy stale: the next go reads the
// PC first and starts there, not where the target stood before the reset.
TEST(RunControl, AGoAfterAResetStartsAtTheEmulatorsPc) {
    for (const Variant* v : {&bondVariant(), &stdVariant()}) {
        RunRig rig(*v);
        rig.d().flags.currentPc = 0xFF0000D4;
        rig.expectWritePc(0);
        rig.expectRegistersAt(0x0000);
        rig.expectGoAtZero();
        rig.port->expect(kReadPcRequest, pcReply(0x0042));
        rig.expectRegistersAt(0x0042);
        rig.d().AG_Init(QMX_INIT_RESET_TARGET, nullptr);
        EXPECT_EQ(rig.d().AG_GoStep(QMX_GO_GO, 0, nullptr), 0u);
        EXPECT_EQ(rig.hostPc, 0xFF000042u);
        rig.expectScriptDone();
    }
}

// Between steps the host sees the target (registers, PC, a refresh); a step that lands on an
// enabled address breakpoint ends the multi-step early.
TEST(RunControl, MultiStepRefreshesTheHostBetweenStepsAndStopsOnABreakpoint) {
    RunRig rig(stdVariant());
    rig.addBreakpoint(0xFF000005);
    rig.port->expect(kStepRequest, stepReply(0x0002));
    rig.expectRegistersAt(0x0002);
    rig.port->expect(kStepRequest, stepReply(0x0005));
    rig.expectRegistersAt(0x0005);
    rig.expectRegistersAt(0x0005, false);  // the common end after the loop
    rig.d().flags.historyCount = 10;
    EXPECT_EQ(rig.d().AG_GoStep(QMX_GO_STEP, 5, nullptr), 0u);
    EXPECT_EQ(refreshes.load(), 2);
    EXPECT_EQ(rig.hostPc, 0xFF000005u);
    EXPECT_EQ(rig.d().flags.historyCount.load(), 0);
    rig.expectScriptDone();
}

TEST(RunControl, StepOfNothingStillReloadsTheRegistersAndOtherCodesOnlyThat) {
    RunRig rig(bondVariant());
    rig.expectRegistersAt(0x0077);
    EXPECT_EQ(rig.d().AG_GoStep(QMX_GO_STEP, 0, nullptr), 0u);
    EXPECT_EQ(rig.hostPc, 0xFF000077u);
    rig.d().flags.registersValid = false;
    rig.expectRegistersAt(0x0078, false);
    EXPECT_EQ(rig.d().AG_GoStep(7, 0, nullptr), 0u);
    EXPECT_EQ(rig.hostPc, 0xFF000078u);
    EXPECT_EQ(refreshes.load(), 0);
    rig.expectScriptDone();
}

TEST(RunControl, NoHostPcVariableIsNeverWritten) {
    RunRig rig(stdVariant());
    rig.d().context.currentPc = nullptr;
    rig.port->expect(kStepRequest, stepReply(0x0003));
    rig.expectRegistersAt(0x0003);
    EXPECT_EQ(rig.d().AG_GoStep(QMX_GO_STEP, 1, nullptr), 0u);
    rig.expectScriptDone();
}

TEST(RunControl, LostLinkRefusesEveryCode) {
    RunRig rig(stdVariant());
    rig.d().flags.linkLost = true;
    for (uint32_t code : {1u, 2u, 3u, 4u, 7u}) EXPECT_EQ(rig.d().AG_GoStep(code, 1, nullptr), 0u);
    EXPECT_TRUE(rig.port->written().empty());
}

// ---- Faults that must never come back ---------------------------------------------------------

struct LostInStepCase {
    const char* name;
    bool bond;
    uint8_t resetMark, runStatus;  // a step reply whose report makes the driver write PC 0
};

class LinkLostDuringSteppedGoTest : public ::testing::TestWithParam<LostInStepCase> {};

// A go that single-steps (a conditional breakpoint is enabled) loses the link inside a step: the
// PC-0 write that follows an internal reset (QmxBond) or a power-down (QmxStd) is refused, the
// link cannot be rebuilt and the user stops debugging. The go must end and report the loss.
TEST_P(LinkLostDuringSteppedGoTest, TheGoEndsAndTheHostIsTold) {
    const LostInStepCase& c = GetParam();
    RunRig rig(c.bond ? bondVariant() : stdVariant());
    rig.addConditionalBreakpoint();
    rig.port->expect(kStepRequest, ackReply(0, 0x00, 0x10, c.resetMark, c.runStatus));
    rig.port->expect(withCk({0x02, 0x00, 0x00, 0x00, 0x00}), ackReply(2));  // PC 0 refused
    // No handshake is answered from here on; the communication-error dialog ends with Stop Debug.
    EXPECT_TRUE(rig.endsByItself([&] { rig.d().AG_GoStep(QMX_GO_GO, 0, nullptr); }));
    EXPECT_TRUE(rig.d().flags.linkLost);
    EXPECT_FALSE(rig.d().flags.targetRunning);
    EXPECT_EQ(rig.host.postsOf(QMX_MSG_LINK_LOST), 1);
}

const LostInStepCase kLostInStepCases[] = {
    {"BondInternalReset", true, 7, 0},
    {"StdPowerDown", false, 0, 5},
};
INSTANTIATE_TEST_SUITE_P(Variants, LinkLostDuringSteppedGoTest, ::testing::ValuesIn(kLostInStepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The PC read before a go gives up (the emulator keeps garbling its reply while the link comes
// straight back): the target is not started at a PC it never had, and the user is told.
TEST(RunControl, AGoWhoseStartPcCannotBeReadDoesNotStart) {
    RunRig rig(stdVariant());
    rig.d().flags.registersValid = false;
    for (int i = 0; i <= kMaxResends; ++i) {
        rig.port->expect({0x04, 0x00, 0x00, 0x00, 0x00, 0xFC}, {0x02, 0x00, 0x42, 0x00});  // bad checksum
        rig.expectConnect();
    }
    EXPECT_EQ(rig.d().AG_GoStep(QMX_GO_GO, 0, nullptr), 0u);
    rig.expectScriptDone();
    const auto goFrame = goCommand(0);
    EXPECT_FALSE(rig.wrote(Bytes(goFrame.begin(), goFrame.end())));
    EXPECT_TRUE(rig.printed("*** Error: the target's PC could not be read: the target was not started.\n"));
    EXPECT_FALSE(rig.d().flags.targetRunning);
}

// Run to an address while a conditional breakpoint makes the run single-step: the cursor still
// ends the run.
TEST(RunControl, RunToStopsAtItsAddressWhileSingleStepping) {
    for (const Variant* v : {&bondVariant(), &stdVariant()}) {
        RunRig rig(*v);
        rig.addConditionalBreakpoint();
        rig.port->expect(kStepRequest, stepReply(0x0002));
        rig.port->expect(kStepRequest, stepReply(0x0003));
        rig.expectRegistersAt(0x0003);
        AddressRecord to{};
        to.address = 0xFF000003;
        EXPECT_TRUE(rig.endsByItself([&] { rig.d().AG_GoStep(QMX_GO_RUN_TO, 0, &to); })) << v->name;
        EXPECT_EQ(rig.hostPc, 0xFF000003u);
        EXPECT_TRUE(rig.printed("Application does not run in real time because of conditional breakpoint(s) !\n"));
        rig.expectScriptDone();
    }
}

// A run-to passes a breakpoint whose count has not run down. Removing the temporary breakpoint
// emptied the emulator's table, so the host's breakpoints are loaded again before the run goes
// on, and the next one stops it.
TEST(RunControl, RunToKeepsTheHostsBreakpointsAfterPassingACountedOne) {
    RunRig rig(stdVariant());
    rig.addBreakpoint(0xFF000150);
    BreakpointNode& counted = rig.addBreakpoint(0xFF000100, QMX_BP_EXECUTION, 2);
    const auto armHostBreakpoints = [&] {
        rig.port->expect(setBreakpointRequest(0x0100), ackReply());
        rig.port->expect(setBreakpointRequest(0x0150), ackReply());
    };
    armHostBreakpoints();
    rig.port->expect(setBreakpointRequest(0x0200), ackReply());  // the temporary one at the run-to address
    rig.expectGoAt(0x0000);
    rig.port->expect(kClearBreakpointsRequest, ackReply());
    rig.port->expect(kReadPcRequest, pcReply(0x0100));
    armHostBreakpoints();
    rig.port->expect(kStepRequest, stepReply(0x0102));  // off the breakpoint the target sits on
    rig.port->expect(setBreakpointRequest(0x0200), ackReply());
    rig.expectGoAt(0x0102);
    rig.port->expect(kClearBreakpointsRequest, ackReply());
    rig.port->expect(kReadPcRequest, pcReply(0x0150));
    rig.port->expect(kClearBreakpointsRequest, ackReply());
    rig.port->expect(kClearBreakpointsRequest, ackReply());
    rig.expectRegistersAt(0x0150);
    AddressRecord to{};
    to.address = 0xFF000200;
    EXPECT_TRUE(rig.endsByItself([&] { rig.d().AG_GoStep(QMX_GO_RUN_TO, 0, &to); }));
    EXPECT_EQ(rig.hostPc, 0xFF000150u);
    EXPECT_EQ(counted.remainingCount, 1u);
    rig.expectScriptDone();
}

// The register reload after a step loses the link: the step's call reports it to the host.
TEST(RunControl, ALinkLostInTheReloadAfterAStepIsReported) {
    RunRig rig(bondVariant());
    rig.port->expect(kStepRequest, stepReply(0x0003));
    // The PC read gets no answer and no handshake is answered: the user stops debugging.
    EXPECT_EQ(rig.d().AG_GoStep(QMX_GO_STEP, 1, nullptr), 0u);
    EXPECT_TRUE(rig.d().flags.linkLost);
    EXPECT_EQ(rig.host.postsOf(QMX_MSG_LINK_LOST), 1);
    EXPECT_FALSE(rig.d().serialPort.isOpen());
}

// A step the emulator refuses did not execute, as the PC read after the reconnection confirms
// (an ACK has no checksum: a damaged status byte also reads as a refusal): it is sent again, a
// bounded number of times, and then fails; the PC the host sees is the emulator's.
TEST(RunControl, AStepTheEmulatorKeepsRefusingFailsAndDoesNotMoveThePc) {
    for (const Variant* v : {&bondVariant(), &stdVariant()}) {
        RunRig rig(*v);
        for (int i = 0; i <= kMaxResends; ++i) {
            rig.port->expect(kStepRequest, ackReply(5, 0x00, 0x40, 0, 0));  // busy: not executed
            rig.expectConnect();
            rig.port->expect(kReadPcRequest, pcReply(0x0000));  // the PC confirms it
        }
        rig.expectRegistersAt(0x0000);
        EXPECT_EQ(rig.d().AG_GoStep(QMX_GO_STEP, 1, nullptr), 0u) << v->name;
        EXPECT_EQ(rig.hostPc, 0xFF000000u);
        EXPECT_FALSE(rig.d().flags.linkLost);
        rig.expectScriptDone();
    }
}

// A go frame that the emulator never acknowledges, while every reconnection succeeds at once:
// it is sent a bounded number of times, the user is told, and no breakpoint is reported.
TEST(RunControl, AGoNeverAcknowledgedIsGivenUpWithAnErrorLine) {
    for (const Variant* v : {&bondVariant(), &stdVariant()}) {
        RunRig rig(*v);
        for (int i = 0; i < kMaxGoFrames; ++i) {
            if (rig.isBond()) rig.expectRead(0x15, 0x7804, {0, 0, 0, 0});
            const auto frame = goCommand(0);
            rig.port->expect(Bytes(frame.begin(), frame.end()), {});
            rig.port->expect(kPoll, {0x00});  // idle: the go was not carried out
            rig.expectConnect();
            rig.port->expect(kReadPcRequest, pcReply(0x0000));
        }
        rig.expectRegistersAt(0x0000);
        EXPECT_TRUE(rig.endsByItself([&] { rig.d().AG_GoStep(QMX_GO_GO, 0, nullptr); })) << v->name;
        EXPECT_TRUE(rig.printed("*** Error: the emulator did not acknowledge the go command (4 attempts): "
                                "the target was not started.\n"))
            << v->name;
        EXPECT_EQ(rig.hostPc, 0xFF000000u);
        EXPECT_FALSE(rig.d().flags.targetRunning);
        rig.expectScriptDone();
    }
}

// The user's stop between two attempts of an unacknowledged go ends the run: no further frame.
TEST(RunControl, AStopBetweenAttemptsOfAnUnacknowledgedGoIsHonoured) {
    for (const Variant* v : {&bondVariant(), &stdVariant()}) {
        RunRig rig(*v);
        if (rig.isBond()) rig.expectRead(0x15, 0x7804, {0, 0, 0, 0});
        const auto frame = goCommand(0);
        rig.port->expect(Bytes(frame.begin(), frame.end()), {});
        rig.port->expect(kPoll, {0x00});
        rig.expectConnect();
        rig.port->expect(kReadPcRequest, pcReply(0x0000), 5);
        rig.expectRegistersAt(0x0000);
        rig.clock.onSleep = [&](uint32_t) {
            if (rig.wrote(kReadPcRequest) && !rig.d().flags.breakRequest) rig.d().AG_GoStep(QMX_GO_STOP, 0, nullptr);
        };
        EXPECT_TRUE(rig.endsByItself([&] { rig.d().AG_GoStep(QMX_GO_GO, 0, nullptr); })) << v->name;
        rig.clock.onSleep = nullptr;
        rig.expectScriptDone();
    }
}

// A stop that arrives after the run call began but before the go frame would go out (during
// QmxBond's interrupt-word read, or while a run-to sets its temporary breakpoint) ends that
// run: the target is never started.
TEST(RunControl, AStopBeforeTheGoFrameKeepsTheTargetFromStarting) {
    struct Case {
        const Variant& v;
        bool runTo;
        Bytes stopDuring;  // the request during whose reply the host stops
    };
    const Case cases[] = {
        {bondVariant(), false, readRequestFrame(0x15, 0x7804, 4)},
        {stdVariant(), true, setBreakpointRequest(0x0200)},
        {bondVariant(), true, setBreakpointRequest(0x0200)},
    };
    for (const Case& c : cases) {
        RunRig rig(c.v);
        if (c.runTo) {
            rig.port->expect(setBreakpointRequest(0x0200), ackReply(), 5);
            if (rig.isBond()) rig.expectRead(0x15, 0x7804, {0, 0, 0, 0});
            rig.port->expect(kClearBreakpointsRequest, ackReply());
        } else {
            rig.port->expect(c.stopDuring, dataReply({0, 0, 0, 0}), 5);
        }
        rig.expectRegistersAt(0x0000);
        bool stopped = false;
        rig.clock.onSleep = [&](uint32_t) {
            if (!stopped && rig.wrote(c.stopDuring)) {
                stopped = true;
                EXPECT_EQ(rig.d().AG_GoStep(QMX_GO_STOP, 0, nullptr), 0u);  // the target counts as running
            }
        };
        AddressRecord to{};
        to.address = 0xFF000200;
        EXPECT_TRUE(rig.endsByItself([&] { rig.d().AG_GoStep(c.runTo ? QMX_GO_RUN_TO : QMX_GO_GO, 0, &to); }))
            << c.v.name;
        rig.clock.onSleep = nullptr;
        EXPECT_TRUE(stopped);
        const auto frame = goCommand(0);
        EXPECT_FALSE(rig.wrote(Bytes(frame.begin(), frame.end()))) << c.v.name << (c.runTo ? " run-to" : " go");
        rig.expectScriptDone();
    }
}

// A run-to whose temporary breakpoint the emulator refuses ends at once; the host's breakpoints
// it had loaded are cleared again and the next go loads them afresh and stops at them.
TEST(RunControl, ARunEndedByARefusedBreakpointLeavesTheNextGoItsBreakpoints) {
    for (const Variant* v : {&bondVariant(), &stdVariant()}) {
        RunRig rig(*v);
        rig.addBreakpoint(0xFF000150);
        rig.port->expect(setBreakpointRequest(0x0150), ackReply());
        rig.port->expect(setBreakpointRequest(0x0200), ackReply(2));  // the table is full
        rig.port->expect(kClearBreakpointsRequest, ackReply());
        rig.expectRegistersAt(0x0000);
        rig.port->expect(setBreakpointRequest(0x0150), ackReply());
        rig.expectGoAtZero();
        rig.port->expect(kReadPcRequest, pcReply(0x0150));
        rig.port->expect(kClearBreakpointsRequest, ackReply());
        rig.expectRegistersAt(0x0150);
        AddressRecord to{};
        to.address = 0xFF000200;
        EXPECT_TRUE(rig.endsByItself([&] { rig.d().AG_GoStep(QMX_GO_RUN_TO, 0, &to); })) << v->name;
        EXPECT_TRUE(rig.printed("*** Error: can't setup break at 0xFF000200\n"));
        EXPECT_TRUE(rig.endsByItself([&] { rig.d().AG_GoStep(QMX_GO_GO, 0, nullptr); })) << v->name;
        EXPECT_EQ(rig.hostPc, 0xFF000150u);
        rig.expectScriptDone();
    }
}

// What one session's runs leave behind does not reach the next session on the same library: a
// stop asked for while stopped, a run that ended on a lost link with its breakpoints loaded.
TEST(RunControl, ANewSessionStartsWithNoStopPendingAndNoBreakpointsLoaded) {
    for (const Variant* v : {&bondVariant(), &stdVariant()}) {
        RunRig rig(*v);
        rig.addBreakpoint(0xFF000150);
        rig.expectRegistersAt(0x0000);
        EXPECT_EQ(rig.d().AG_GoStep(QMX_GO_STOP, 0, nullptr), 1u);  // pending until the next run
        rig.d().breakpoints.armed = true;  // as a run that lost the link leaves it
        rig.port->expect({0x11, 0x11}, {0x00});
        rig.d().AG_Init(QMX_INIT_END_SESSION, nullptr);
        rig.expectConnect();
        ASSERT_EQ(rig.d().AG_Init(QMX_INIT_OPEN_SESSION, nullptr), 0u) << v->name;
        rig.d().flags.registersValid = true;
        rig.port->expect(setBreakpointRequest(0x0150), ackReply());
        rig.expectGoAtZero();
        rig.port->expect(kReadPcRequest, pcReply(0x0150));
        rig.port->expect(kClearBreakpointsRequest, ackReply());
        rig.expectRegistersAt(0x0150);
        EXPECT_TRUE(rig.endsByItself([&] { rig.d().AG_GoStep(QMX_GO_GO, 0, nullptr); })) << v->name;
        EXPECT_EQ(rig.hostPc, 0xFF000150u) << v->name;
        rig.expectScriptDone();
    }
}

// ---- Serial window and history ---------------------------------------------------------------

TEST(SerialWindow, CodeOneEchoesTheValuesToTheHostsSerialWindow) {
    RunRig rig(stdVariant());
    EXPECT_EQ(rig.d().AG_Serial(0x10001, 11, 22, 33), 0u);  // only the low 16 bits are the code
    EXPECT_EQ(rig.d().AG_Serial(2, 1, 2, 3), 0u);
    ASSERT_EQ(rig.host.messages.size(), 1u);
    EXPECT_EQ(rig.host.messages[0].wParam, 3u);
    rig.d().flags.linkLost = true;
    EXPECT_EQ(rig.d().AG_Serial(1, 1, 2, 3), 0u);
    EXPECT_EQ(rig.host.messages.size(), 1u);
}

TEST(History, FixedTenEntriesAtCodeZeroUntilTheTargetExecutes) {
    RunRig rig(bondVariant());
    Driver& d = rig.d();
    EXPECT_EQ(d.AG_HistFunc(0, 0, 1), 0u);  // no history yet
    EXPECT_EQ(d.AG_HistFunc(3, 0, 0), 10u);
    struct Move { int32_t index, direction; uint32_t result; };
    for (const Move& m : {Move{9, 1, 10}, Move{10, 1, 0}, Move{0, 0, 0}, Move{5, 0, 4}, Move{-3, 1, 0xFFFFFFFEu}})
        EXPECT_EQ(d.AG_HistFunc(0, m.index, m.direction), m.result) << m.index << "/" << m.direction;
    EXPECT_EQ(d.AG_HistFunc(1, 255, 0), 0xFF000000u);
    EXPECT_EQ(d.AG_HistFunc(1, 256, 0), 0u);
    EXPECT_EQ(d.AG_HistFunc(1, -1, 0), 0u);
    EXPECT_EQ(d.AG_HistFunc(2, 0, 0), 0u);

    d.flags.targetRunning = true;
    EXPECT_EQ(d.AG_HistFunc(3, 0, 0), 0u);
    d.flags.targetRunning = false;

    rig.port->expect(kStepRequest, stepReply(0x0001));
    rig.expectRegistersAt(0x0001);
    d.AG_GoStep(QMX_GO_STEP, 1, nullptr);
    EXPECT_EQ(d.AG_HistFunc(0, 3, 1), 0u);  // the step dropped the history
    EXPECT_EQ(d.AG_HistFunc(3, 0, 0), 10u);
    d.flags.linkLost = true;
    EXPECT_EQ(d.AG_HistFunc(3, 0, 0), 0u);
    EXPECT_EQ(d.AG_HistFunc(1, 0, 0), 0u);
    rig.expectScriptDone();
}

}  // namespace
}  // namespace qmx::test
