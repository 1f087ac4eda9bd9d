// The step and go exchanges against the scripted emulator: frames, run-status lines of both
// variants, the target's text lines, breaks and reconnections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/target_execution.h"
#include "link/run_exchanges.h"
#include "platform/host_messaging.h"
#include "support/host_access_rig.h"

namespace qmx::test {
namespace {

const Bytes kSystemWordRead = readRequestFrame(0x15, 0x7804, 4);

Bytes goFrame(uint16_t pc) {
    const auto frame = goCommand(pc);
    return Bytes(frame.begin(), frame.end());
}

TEST(GoCommand, StartsAtThePcWithItsChecksum) {
    EXPECT_EQ(goFrame(0x0000), (Bytes{0x08, 0x00, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF2}));
    EXPECT_EQ(goFrame(0x1234), (Bytes{0x08, 0x00, 0x01, 0x05, 0x12, 0x34, 0x00, 0x00, 0x00, 0xAC}));
}

// ---- Step replies ----------------------------------------------------------------------------

struct StepCase {
    const char* name;
    bool bond;
    uint8_t mark;    // reply byte 4
    uint8_t status;  // reply byte 5
    std::vector<std::string> lines;
    bool pcWrittenToZero;
};

class StepReplyTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepReplyTest, PrintsTheVariantsWordsAndKeepsTheReplysPc) {
    const StepCase& c = GetParam();
    HostAccessRig rig(c.bond ? bondVariant() : stdVariant());
    rig.port->expect(kStepRequest, stepReply(0x0123, c.mark, c.status));
    if (c.pcWrittenToZero) rig.expectWritePc(0);
    EXPECT_EQ(StepTarget(rig.d()), 1);
    EXPECT_EQ(rig.host.outputTexts(), c.lines);
    EXPECT_EQ(rig.d().flags.currentPc.load(), 0xFF000123u);
    rig.expectScriptDone();
}

const StepCase kStepCases[] = {
    {"BondBothNibbles", true, 0, 0x51, {"Not find external Clock!\n", "Target in PowerDown/IDLE mode !\n"}, false},
    {"StdWholeByteUnlisted", false, 0, 0x51, {}, false},
    {"BondTargetReset", true, 0, 0x62, {"Find external Reset!\n", "Target in PowerDown mode,must reset to return!\n"}, false},
    {"BondLowNibbleOnly", true, 0, 0x04, {"External Clock Disappear!\n"}, false},
    {"BondPowerDownKeepsPc", true, 0, 0x05, {"System in PowerDown or IDLE mode !\n"}, false},
    {"StdPowerDownResetsPc", false, 0, 0x05, {"System in PowerDown or IDLE mode !\n"}, true},
    {"StdRunningError", false, 0, 0x06, {"Emulator running error!\n"}, false},
    {"StdEmptyText", false, 0, 0x03, {""}, false},
    {"StdNothing", false, 0, 0x00, {}, false},
    {"BondInternalReset", true, 7, 0x00, {"Find internal Reset!\n"}, true},
    {"BondInternalResetThenStatus", true, 7, 0x01, {"Find internal Reset!\n", "Not find external Clock!\n"}, true},
    {"StdIgnoresTheResetMark", false, 7, 0x00, {}, false},
};
INSTANTIATE_TEST_SUITE_P(BothVariants, StepReplyTest, ::testing::ValuesIn(kStepCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StepTarget, CycleCountOfTheLastStepStartsAtTheLastValueRead) {
    for (const Variant* v : {&bondVariant(), &stdVariant()}) {
        HostAccessRig rig(*v);
        CycleCounter& counter = rig.d().cycleCounter;
        counter.current = 500;
        counter.start = 100;
        counter.fresh = true;
        rig.port->expect(kStepRequest, stepReply(1, 0, 0));
        EXPECT_EQ(StepTarget(rig.d()), 1);
        EXPECT_FALSE(counter.fresh);
        EXPECT_EQ(counter.start, v->id == VariantId::Std ? 500u : 100u) << v->name;
    }
}

TEST(StepTarget, WithTheLinkLostNothingIsSent) {
    HostAccessRig rig(stdVariant());
    rig.d().flags.linkLost = true;
    EXPECT_EQ(StepTarget(rig.d()), 0);
    EXPECT_TRUE(rig.port->written().empty());
}

// A step that never answers: the break sends 0x1B, one more window passes, and the link is
// rebuilt. The host asked to stop, so the step ends there: sending it again would wait for
// the same silence until the next stop.
TEST(StepTarget, AnUnansweredStepIsBrokenAndEndsAfterReconnecting) {
    for (const Variant* v : {&bondVariant(), &stdVariant()}) {
        HostAccessRig rig(*v);
        rig.port->expect(kStepRequest, {});
        rig.port->expect({0x1B}, {});
        rig.expectConnect();
        rig.port->expect(kReadPcRequest, pcReply(0x0000));  // not executed
        const uint32_t breakAt = rig.clock.now() + 5000;
        rig.clock.onSleep = [&](uint32_t now) {
            if (now >= breakAt && !rig.d().flags.breakRequest && rig.port->stepsLeft() > 0) RequestBreak(rig.d());
        };
        EXPECT_EQ(StepTarget(rig.d()), 0) << v->name;
        rig.clock.onSleep = nullptr;
        EXPECT_FALSE(rig.d().flags.linkLost);  // the rebuilt link serves what comes next
        rig.expectScriptDone();                // and no second step went out
    }
}

// ---- Runs ------------------------------------------------------------------------------------

// A go at PC 0 whose polls are answered with `answers`, one byte each.
void expectRun(HostAccessRig& rig, const Bytes& answers) {
    if (rig.isBond()) rig.expectRead(0x15, 0x7804, {0, 0, 0, 0});
    rig.port->expect(goFrame(0), ackReply());
    for (uint8_t b : answers) rig.port->expect(kPoll, {b});
}

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct LineCase {
    const char* name;
    std::string received;
    std::vector<std::string> printed;
};

class RunLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(RunLineTest, TargetTextIsPrintedLineByLineAsPlainText) {
    for (const Variant* v : {&bondVariant(), &stdVariant()}) {
        HostAccessRig rig(*v);
        Bytes answers = textBytes(GetParam().received);
        answers.push_back(0xFF);
        expectRun(rig, answers);
        GoTarget(rig.d());
        EXPECT_EQ(rig.host.outputTexts(), GetParam().printed) << v->name;
        rig.expectScriptDone();
    }
}

const std::string kLong(2500, 'x');
const LineCase kLineCases[] = {
    {"OneLine", "Hi\r\n", {"Hi\r\n"}},
    {"PercentIsNoConversion", "100%d %s %n\r\n", {"100%d %s %n\r\n"}},
    {"TwoLines", "a\r\nbc\r\n", {"a\r\n", "bc\r\n"}},
    {"LineFeedAloneEndsALine", "one\ntwo\n", {"one\n", "two\n"}},
    {"LoneCarriageReturnDoesNot", "a\rb\nc\r\n", {"a\rb\n", "c\r\n"}},
    {"UnfinishedLineWaitsForItsEnd", "a\r\ntail", {"a\r\n"}},
    {"OverlongLineInPieces", kLong + "\r\n",
     {std::string(999, 'x'), std::string(999, 'x'), std::string(502, 'x') + "\r\n"}},
    {"LineEndSplitByAFullBuffer", std::string(998, 'y') + "\r\nz\r\n",
     {std::string(998, 'y') + "\r", "\n", "z\r\n"}},
};
INSTANTIATE_TEST_SUITE_P(Lines, RunLineTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A line the target had begun when it stopped is continued by the next run, never lost.
TEST(GoTarget, ALineBegunBeforeAStopIsPrintedWholeByTheNextRun) {
    HostAccessRig rig(stdVariant());
    Bytes first = textBytes("Hel");
    first.push_back(0x00);
    expectRun(rig, first);
    Bytes second = textBytes("lo\r\n");
    second.push_back(0x00);
    expectRun(rig, second);
    GoTarget(rig.d());
    EXPECT_TRUE(rig.host.outputTexts().empty());
    GoTarget(rig.d());
    EXPECT_EQ(rig.host.outputTexts(), std::vector<std::string>{"Hello\r\n"});
    rig.expectScriptDone();
}

TEST(GoTarget, StopByteEndsTheRunAndTrailingBytesAreDrained) {
    HostAccessRig rig(stdVariant());
    expectRun(rig, {});
    rig.port->expect(kPoll, {0x00, 0x55, 0x66});
    rig.expectRead(0x02, 0x0010, {0x77});  // the next exchange sees its own reply only
    GoTarget(rig.d());
    uint8_t value = 0;
    EXPECT_EQ(rig.link().ReadXdata(0x01000010, &value, 1), 0u);
    EXPECT_EQ(value, 0x77);
    rig.expectScriptDone();
}

TEST(GoTarget, StartsAtTheCurrentPc) {
    HostAccessRig rig(stdVariant());
    rig.d().flags.currentPc = 0xFF001234;
    rig.port->expect(goFrame(0x1234), ackReply());
    rig.port->expect(kPoll, {0xFF});
    GoTarget(rig.d());
    rig.expectScriptDone();
}

// A go frame whose acknowledgement went astray may have started the target: it is never sent
// again before the emulator has shown that it did not run. A run poll asks first (a running
// target answers with its text or not at all, an idle emulator with a stop byte); then, after
// the reconnection, the PC tells whether the target ran and already stopped.
Bytes damagedAck() {
    Bytes ack = ackReply();
    ack.back() = 0xFB;
    return ack;
}

// Not carried out: the emulator answers the poll at once as an idle one does, or (back from a
// moment of silence) only after the poll loop began. The PC, still at the start, says so.
TEST(GoTarget, AGoThatWasNotCarriedOutIsSentAgain) {
    for (const bool silentFirst : {false, true}) {
        for (const Variant* v : {&bondVariant(), &stdVariant()}) {
            HostAccessRig rig(*v);
            if (rig.isBond()) rig.expectRead(0x15, 0x7804, {0, 0, 0, 0});
            rig.port->expect(goFrame(0), {});
            if (silentFirst) {
                rig.port->expect(kPoll, {});
                rig.port->expect(kPoll, {0x00});
            } else {
                rig.port->expect(kPoll, {0xFF});  // idle
                rig.expectConnect();
            }
            rig.port->expect(kReadPcRequest, pcReply(0x0000));  // still at the start: nothing ran
            expectRun(rig, {0x00});                              // QmxBond asks about interrupts again
            EXPECT_TRUE(GoTarget(rig.d())) << v->name;
            rig.expectScriptDone();
        }
    }
}

TEST(GoTarget, AGoThatRanAndStoppedIsNotSentAgain) {
    for (const Variant* v : {&bondVariant(), &stdVariant()}) {
        HostAccessRig rig(*v);
        if (rig.isBond()) rig.expectRead(0x15, 0x7804, {0, 0, 0, 0});
        rig.port->expect(goFrame(0), damagedAck());
        rig.port->expect(kPoll, {0x00});  // stopped already
        rig.expectConnect();
        rig.port->expect(kReadPcRequest, pcReply(0x0040));
        EXPECT_TRUE(GoTarget(rig.d())) << v->name;
        EXPECT_EQ(rig.d().flags.currentPc.load(), 0xFF000040u);
        rig.expectScriptDone();  // one go frame, no other
    }
}

TEST(GoTarget, AGoWhoseTargetRunsGoesOnWithoutAReconnection) {
    for (const Variant* v : {&bondVariant(), &stdVariant()}) {
        HostAccessRig rig(*v);
        if (rig.isBond()) rig.expectRead(0x15, 0x7804, {0, 0, 0, 0});
        rig.port->expect(goFrame(0), damagedAck());
        rig.port->expect(kPoll, {});  // running, nothing to say yet
        for (uint8_t b : textBytes("Hi\r\n")) rig.port->expect(kPoll, {b});
        rig.port->expect(kPoll, {0xFF});
        rig.port->expect(kReadPcRequest, pcReply(0x0040));  // the stop byte alone does not prove it ran
        EXPECT_TRUE(GoTarget(rig.d())) << v->name;
        EXPECT_EQ(rig.d().flags.currentPc.load(), 0xFF000040u);
        EXPECT_EQ(rig.host.outputTexts(), std::vector<std::string>{"Hi\r\n"}) << v->name;
        EXPECT_EQ(rig.port->count(ScriptedPortDevice::Event::Open), 0) << v->name;
        rig.expectScriptDone();
    }
}

// The target never stops: after a break the emulator has 2000 ms, then the link is rebuilt.
// QmxBond sends the break byte once and polls on; QmxStd sends it on every pass.
TEST(GoTarget, ATargetThatIgnoresTheBreakCostsTheLink) {
    for (const Variant* v : {&bondVariant(), &stdVariant()}) {
        HostAccessRig rig(*v);
        if (rig.isBond()) rig.expectRead(0x15, 0x7804, {0, 0, 0, 0});
        rig.port->expect(goFrame(0), ackReply());
        uint32_t breakAt = 0;
        std::size_t writesBeforeBreak = 0;
        rig.clock.onSleep = [&](uint32_t now) {
            if (breakAt == 0 && rig.port->stepsLeft() == 0 && now > 1500) {
                breakAt = now;
                writesBeforeBreak = rig.port->writes().size();
                rig.port->refuseOpen = true;  // the reconnection finds no emulator
                RequestBreak(rig.d());
            }
        };
        GoTarget(rig.d());
        rig.clock.onSleep = nullptr;
        ASSERT_NE(breakAt, 0u);
        const auto& events = rig.port->events();
        const auto close = std::find_if(events.begin(), events.end(),
                                        [](const auto& e) { return e.kind == ScriptedPortDevice::Event::Close; });
        ASSERT_NE(close, events.end()) << v->name;
        EXPECT_GE(close->at - breakAt, 2000u);
        EXPECT_LE(close->at - breakAt, 2100u);
        const auto writes = rig.port->writes();
        ASSERT_GT(writes.size(), writesBeforeBreak + 2);
        EXPECT_EQ(writes[writesBeforeBreak], Bytes{0x1B}) << v->name;
        EXPECT_EQ(writes[writesBeforeBreak + 1], Bytes{static_cast<uint8_t>(rig.isBond() ? 0x11 : 0x1B)}) << v->name;
    }
}

// ---- QmxBond's interrupt check ---------------------------------------------------------------

TEST(GoTarget, BondAsksBeforeRunningInsideAnInterruptRoutineAndCancelRunsNothing) {
    HostAccessRig rig(bondVariant());
    rig.expectRead(0x15, 0x7804, {0, 0, 0, 0x02});
    rig.host.boxAnswers = {kIdCancel};
    GoTarget(rig.d());
    ASSERT_EQ(rig.host.boxes.size(), 1u);
    EXPECT_EQ(rig.host.boxes[0].caption, "Emulator Notification");
    EXPECT_EQ(rig.host.boxes[0].style, 0x33u);
    EXPECT_EQ(rig.host.boxes[0].text,
              "Warnning:\nYou are going to run code from Interrupt Service Routine(ISR),now\n"
              "LPC93X Bondout not suport this.Would you like to Step out from ISR?\n\n"
              "OK      Auto Steps out from ISR,stop at main routine.\n"
              "No      Run directly,maybe wrong.\n"
              "Cancle  Don't Run.");
    EXPECT_EQ(rig.port->writes(), std::vector<Bytes>{kSystemWordRead});
    rig.expectScriptDone();
}

TEST(GoTarget, BondYesStepsOutOfTheInterruptRoutineWithoutRunning) {
    HostAccessRig rig(bondVariant());
    rig.d().flags.targetRunning = true;
    rig.expectRead(0x15, 0x7804, {0, 0, 0, 0x01});
    rig.port->expect(kStepRequest, stepReply(0x0070, 0, 0));
    rig.expectRead(0x15, 0x7804, {0, 0, 0, 0x01});
    rig.port->expect(kStepRequest, stepReply(0x00A6, 0, 0));
    rig.expectRead(0x15, 0x7804, {0xFF, 0xFF, 0xFF, 0xF8});  // only bits 0-2 of the last byte count
    rig.host.boxAnswers = {kIdYes};
    GoTarget(rig.d());
    EXPECT_FALSE(rig.d().flags.targetRunning);
    EXPECT_EQ(rig.d().flags.currentPc.load(), 0xFF0000A6u);
    rig.expectScriptDone();
}

TEST(GoTarget, BondNoRunsAnyway) {
    HostAccessRig rig(bondVariant());
    rig.expectRead(0x15, 0x7804, {0, 0, 0, 0x04});
    rig.port->expect(goFrame(0), ackReply());
    rig.port->expect(kPoll, {0x00});
    rig.host.boxAnswers = {kIdNo};
    GoTarget(rig.d());
    rig.expectScriptDone();
}

}  // namespace
}  // namespace qmx::test
