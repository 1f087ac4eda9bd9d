// Every fault of the fault plan at the protocol level: what the driver would see on the wire.
#include <gtest/gtest.h>

#include "engine_fixture.h"

using namespace qmx::emu;
using namespace qmx::emu::test;

namespace {
const Bytes kPcReply0{0x02, 0x00, 0x00, 0xFE};
}

TEST(Faults, DropTheNthReplyCountingFramedRepliesOnly) {
    Engine e(Variant::Bond);
    FaultPlan plan;
    plan.dropReplies = {2, 3};
    e.emu->setFaultPlan(plan);
    EXPECT_EQ(e.x(kIdentify), kIdentReply);               // reply 1
    EXPECT_EQ(e.x({0x11, 0x11}), (Bytes{0x00, 0xFF}));    // probe answers are not replies
    EXPECT_EQ(e.x(kReadPc), Bytes{});                     // reply 2 dropped
    EXPECT_EQ(e.x(writeReq(1, 0x20, {0x42})), Bytes{});   // reply 3 dropped, but carried out
    EXPECT_EQ(e.emu->cpu().iram(0x20), 0x42);
    EXPECT_EQ(e.x(kReadPc), kPcReply0);                   // reply 4
}

TEST(Faults, CorruptTheNthReplyAtItsLastOrAChosenByte) {
    Engine e(Variant::Std);
    FaultPlan plan;
    plan.corruptReplies = {1};
    e.emu->setFaultPlan(plan);
    EXPECT_EQ(e.x(kReadPc), (Bytes{0x02, 0x00, 0x00, 0x01}));  // checksum inverted
    EXPECT_EQ(e.x(kReadPc), kPcReply0);

    plan.corruptByte = 1;
    e.emu->setFaultPlan(plan);  // counts start again
    EXPECT_EQ(e.x(writeReq(2, 0, {1})), ack(0xFF));
    plan.corruptByte = 99;      // beyond the reply: the last byte
    e.emu->setFaultPlan(plan);
    EXPECT_EQ(e.x(kClearBps), (Bytes{0x06, 0, 0, 0, 0, 0, 0xFB}));
}

TEST(Faults, AnswerTheNthRequestNegativelyWithoutCarryingItOut) {
    Engine e(Variant::Bond);
    FaultPlan plan;
    plan.nakRequests = {2};
    e.emu->setFaultPlan(plan);
    EXPECT_EQ(e.x(writeReq(1, 0x20, {0x01})), ack(0));
    EXPECT_EQ(e.x(writeReq(1, 0x20, {0x02})), ack(kStatusInjected));
    EXPECT_EQ(e.emu->cpu().iram(0x20), 0x01);
    EXPECT_EQ(e.x(setBpReq(0x10)), ack(0));
    // A read answered negatively gets an ACK frame where the driver waits for data.
    plan.nakRequests = {1};
    e.emu->setFaultPlan(plan);
    EXPECT_EQ(e.x(kReadPc), ack(kStatusInjected));
}

TEST(Faults, StaySilentFromTheNthRequestForAWhile) {
    Engine e(Variant::Std);
    FaultPlan plan;
    plan.silentFromRequest = 2;
    plan.silentMs = 300;
    e.emu->setFaultPlan(plan);
    EXPECT_EQ(e.x(kReadPc), kPcReply0);
    EXPECT_EQ(e.x(cat(kReadPc, kIdentify)), Bytes{});  // request 2 and what follows it
    e.nowMs += 299;
    EXPECT_EQ(e.x({0x11, 0x1B}), Bytes{});
    EXPECT_EQ(e.x({0x04, 0x00}), Bytes{});            // half a frame while silent is forgotten
    EXPECT_TRUE(e.emu->muted());
    e.nowMs += 1;
    EXPECT_FALSE(e.emu->muted());
    EXPECT_EQ(e.x(kIdentify), kIdentReply);

    // The same through the API, at once.
    e.emu->silenceFor(50);
    EXPECT_EQ(e.x(kIdentify), Bytes{});
    e.nowMs += 50;
    EXPECT_EQ(e.x(kIdentify), kIdentReply);
}

TEST(Faults, RefuseTheFirstHandshakes) {
    struct Case {
        const char* name;
        Variant v;
        FaultPlan::RefuseMode mode;
        Bytes pair;
        Bytes refusedAnswers;  // to the first two attempts
    } cases[] = {
        {"bond silent", Variant::Bond, FaultPlan::RefuseMode::Silent, {0x11, 0x11}, {}},
        {"std silent", Variant::Std, FaultPlan::RefuseMode::Silent, {0x11, 0x1B}, {}},
        // Wrong mode: an attempt is two pairs, every answer 0x00.
        {"bond wrong", Variant::Bond, FaultPlan::RefuseMode::Wrong, {0x11, 0x11, 0x11, 0x11}, Bytes(8, 0x00)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e(c.v);
        FaultPlan plan;
        plan.refuseHandshakes = 2;
        plan.refuseMode = c.mode;
        e.emu->setFaultPlan(plan);
        EXPECT_EQ(e.x(cat(c.pair, c.pair)), c.refusedAnswers);
        EXPECT_EQ(e.x({0x11, 0x11}), (Bytes{0x00, 0xFF}));
    }
}

TEST(Faults, NeverAnswerAStep) {
    Engine e(Variant::Bond);
    e.load(0, movA(1));
    FaultPlan plan;
    plan.neverAnswerStep = true;
    e.emu->setFaultPlan(plan);
    EXPECT_EQ(e.x(kStep), Bytes{});
    EXPECT_EQ(e.x({0x1B}), Bytes{});  // a break does not bring the reply either
    EXPECT_EQ(e.emu->cpu().pc(), 0);
    EXPECT_EQ(e.x(kReadPc), kPcReply0);  // everything else is still answered
}

TEST(Faults, NeverAnswerAGo) {
    Engine e(Variant::Std);
    e.load(0x0100, cat(movSbuf('G'), kSjmpSelf));
    FaultPlan plan;
    plan.neverAnswerGo = true;
    e.emu->setFaultPlan(plan);
    EXPECT_EQ(e.x(goReq(0x0100)), Bytes{});
    e.emu->service();
    EXPECT_FALSE(e.emu->running());
    EXPECT_EQ(e.emu->cpu().pc(), 0);
    EXPECT_EQ(e.emu->pendingSerialOutput(), 0u);
    // The register read shares the go's lead byte and is still answered, as is a step.
    EXPECT_EQ(e.x(kReadRegisters).size(), 22u);
    EXPECT_EQ(e.x(kStep), ack(0, 0x00, 0x01, 0, 0));
}

// Counting only go frames aims a fault at a go's ACK; the go is carried out all the same.
TEST(Faults, AFaultOnTheFirstGoAckLeavesTheTargetRunning) {
    struct Case {
        const char* name;
        std::set<uint64_t> FaultPlan::*replies;
        Bytes firstAck;
    } cases[] = {
        {"corrupted", &FaultPlan::corruptReplies, {0x06, 0, 0, 0, 0, 0, 0xFB}},
        {"dropped", &FaultPlan::dropReplies, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e(Variant::Bond);
        e.load(0x0100, cat(movSbuf('G'), kSjmpSelf));
        const Bytes registers = e.x(kReadRegisters);
        FaultPlan plan;
        plan.countOnlyGo = true;
        plan.*c.replies = {1};
        e.emu->setFaultPlan(plan);
        // Neither the register read (lead 0x08 too) nor other requests count.
        EXPECT_EQ(e.x(kReadRegisters), registers);
        EXPECT_EQ(e.x(kReadPc), kPcReply0);
        EXPECT_EQ(e.x(goReq(0x0100)), c.firstAck);
        EXPECT_EQ(e.emu->requestCount(), 1u);
        EXPECT_TRUE(e.emu->running());
        for (int i = 0; i < 5; ++i) e.emu->service();
        EXPECT_EQ(e.x({0x11}), Bytes{'G'});
        EXPECT_EQ(e.x({0x11}), Bytes{});  // still running, nothing more to say
        EXPECT_EQ(e.x({0x1B}), Bytes{0x00});
        EXPECT_EQ(e.x(goReq(0x0100)), ack(0));  // the second go's ACK is untouched
    }
}

TEST(Faults, PowerCycleDiesAndComesBackAsAfterPowerOn) {
    Engine e(Variant::Bond);
    e.load(0, cat(movA(0x33), kSjmpSelf));
    FaultPlan plan;
    plan.powerCycleAtRequest = 4;
    plan.powerCycleMs = 1000;
    e.emu->setFaultPlan(plan);
    EXPECT_EQ(e.x(setBpReq(0x0002)), ack(0));
    EXPECT_EQ(e.x(writeReq(7, 0, Bytes(20, 0x5A))), ack(0));
    EXPECT_EQ(e.x(kStep), ack(0, 0x00, 0x02, 0, 0));
    EXPECT_EQ(e.x(kIdentify), Bytes{});  // request 4: dead
    e.nowMs += 999;
    EXPECT_EQ(e.x({0x11, 0x11}), Bytes{});
    e.nowMs += 1;
    EXPECT_EQ(e.x({0x11, 0x11}), (Bytes{0x00, 0xFF}));
    EXPECT_EQ(e.x(kReadPc), kPcReply0);
    EXPECT_EQ(e.emu->breakpoints().count(), 0u);
    EXPECT_EQ(e.x(readReq(7, 0, 1)), dataReply({0x00}));
    EXPECT_EQ(e.x(readReq(5, 0, 2)), dataReply(movA(0x33)));  // code survives
    EXPECT_EQ(e.x(readReq(4, 0x81, 1)), dataReply({0x07}));   // SP after reset
}

TEST(Faults, InjectedRunStatusIsReportedByTheNextStepOnly) {
    Engine e(Variant::Bond);
    e.load(0, cat(cat(kNop, kNop), kNop));
    e.emu->injectRunStatus(0x51);
    EXPECT_EQ(e.x(kStep), ack(0, 0x00, 0x01, 0, 0x51));
    EXPECT_EQ(e.x(kStep), ack(0, 0x00, 0x02, 0, 0x00));

    // Through the plan as well.
    FaultPlan plan;
    plan.runStatus = kRunNoClock;
    e.emu->setFaultPlan(plan);
    EXPECT_EQ(e.x(kStep)[5], kRunNoClock);
}

TEST(Faults, InjectedRunStatusStopsAGo) {
    Engine e(Variant::Std);
    e.load(0, kSjmpSelf);
    // Injected while running: the target stops.
    e.x(goReq(0));
    e.emu->service();
    e.emu->injectRunStatus(kRunClockLost);
    EXPECT_FALSE(e.emu->running());
    EXPECT_EQ(e.x({0x11}), Bytes{0x00});
    // Pending at the go: the target does not run at all; the status waits for the step.
    EXPECT_EQ(e.x(goReq(0)), ack(0));
    EXPECT_FALSE(e.emu->running());
    EXPECT_EQ(e.x({0x11}), Bytes{0x00});
    EXPECT_EQ(e.x(kStep), ack(0, 0x00, 0x00, 0, kRunClockLost));
}

TEST(Faults, InternalResetResetsTheCoreAndMarksBondStepReplies) {
    for (Variant v : {Variant::Bond, Variant::Std}) {
        SCOPED_TRACE(variantName(v));
        Engine e(v);
        e.load(0x0200, kSjmpSelf);
        e.emu->cpu().setPc(0x0200);
        e.emu->cpu().setDirect(0x81, 0x40);
        e.emu->injectInternalReset();
        EXPECT_EQ(e.x(kStep), ack(0, 0x00, 0x00, v == Variant::Bond ? kInternalResetMark : 0, 0));
        EXPECT_EQ(e.emu->cpu().direct(0x81), 0x07);
        e.emu->cpu().setPc(0x0200);
        EXPECT_EQ(e.x(kStep), ack(0, 0x02, 0x00, 0, 0));  // once only
    }
}

TEST(Faults, PowerCycleThatRestoresTheProgramLosesCodePatchesAndRam) {
    Engine e(Variant::Std);
    const Bytes program = cat(movA(0x33), kSjmpSelf);
    e.load(0, program);
    FaultPlan plan;
    plan.powerCycleAtRequest = 4;
    plan.powerCycleMs = 100;
    plan.powerCycleRestoresProgram = true;
    e.emu->setFaultPlan(plan);  // the program is taken as it is now
    EXPECT_EQ(e.x(writeReq(5, 0x0001, {0x44})), ack(0));
    EXPECT_EQ(e.x(writeReq(2, 0x1234, {0x55})), ack(0));
    EXPECT_EQ(e.x(writeReq(1, 0x30, {0x66})), ack(0));
    EXPECT_EQ(e.x(kIdentify), Bytes{});  // request 4: dead
    e.nowMs += 100;
    EXPECT_EQ(e.x(readReq(5, 0, 4)), dataReply(program));
    EXPECT_EQ(e.x(readReq(2, 0x1234, 1)), dataReply({0x00}));
    EXPECT_EQ(e.x(readReq(1, 0x30, 1)), dataReply({0x00}));
    EXPECT_EQ(e.x(readReq(4, 0x81, 1)), dataReply({0x07}));  // SP after reset
}
