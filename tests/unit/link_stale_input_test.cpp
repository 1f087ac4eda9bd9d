// Bytes that do not answer the request in hand: stale replies in the input queue, duplicates,
// late answers in front of the identification, damaged and missing step replies. None of them
// may be taken for an answer; each ends in the right reply or in a reported failure.
#include <gtest/gtest.h>

#include <string>

#include "host/target_execution.h"
#include "link/run_exchanges.h"
#include "support/host_access_rig.h"

namespace qmx::test {
namespace {

const Bytes kStep{0x0C, 0xF4};
const Bytes kIdentify{0x10, 0x02, 0xEE};
const Bytes kStale{0xDE, 0xAD, 0xBE, 0xEF};
const Bytes kZeros{0x00, 0x00, 0x00, 0x00};

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What each fault puts on the wire around a four-byte read whose true value is 00 00 00 00,
// and whether the first try must be given up (a reconnection and one resend follow).
struct StaleCase {
    const char* name;
    Bytes before;     // already waiting when the request goes out
    Bytes reply;      // the answer to the first request
    bool reconnects;  // the first answer cannot be taken
    bool counted;     // bytes were dropped as stale (others go with the reconnection's purge)
};

const StaleCase kStaleCases[] = {
    {"ReplyOfAnEarlierRequestWaiting", dataReply(kStale), dataReply(kZeros), false, true},
    {"NoiseWaiting", {0x06, 0x00, 0x02}, dataReply(kZeros), false, true},
    {"ReplyFollowedByItsDuplicate", {}, concat(dataReply(kZeros), dataReply(kZeros)), true, true},
    {"AnAckWhereDataWasAsked", {}, concat(ackReply(), dataReply(kStale)), true, false},
    {"GarbageBeforeTheLead", {}, concat({0xAA, 0x02}, dataReply(kZeros)), true, false},
};

class StaleCases : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleCases, NeverAnswerARead) {
    const StaleCase& c = GetParam();
    for (const Variant* v : {&bondVariant(), &stdVariant()}) {
        HostAccessRig rig(*v);
        rig.up();
        if (!c.before.empty()) rig.port->deliver(c.before);
        rig.clock.advance(1);
        rig.port->expect(readRequestFrame(0x02, 0x0600, 4), c.reply);
        if (c.reconnects) {
            rig.expectConnect();
            rig.expectRead(0x02, 0x0600, kZeros);
        }
        Bytes got(4, 0x55);
        EXPECT_EQ(rig.link().ReadXdata(0x01000600, got.data(), 4), 0u) << v->name;
        EXPECT_EQ(got, kZeros) << v->name << ": " << hex(got);
        if (c.counted) {
            EXPECT_GT(rig.link().staleBytesDropped(), 0u) << v->name;
        }
        rig.expectScriptDone();
    }
}
INSTANTIATE_TEST_SUITE_P(Faults, StaleCases, ::testing::ValuesIn(kStaleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply held back past its window comes in front of the next connection's identification:
// its bytes are not the version text. The identification asked again on an emptied queue is.
TEST(Identification, ALateReplyInFrontIsNotTheVersionText) {
    LinkRig rig(stdVariant());
    rig.expectHandshake();
    rig.port->expect(kIdentify, concat(dataReply({0x88, 'D', 0x01, 0x02}), LinkRig::identifyReply()));
    rig.port->expect(kIdentify, LinkRig::identifyReply());
    rig.port->expect(rig.configWrite(), ackReply());
    EXPECT_EQ(rig.driver->ConnectLink(), 0);
    EXPECT_STREQ(rig.link().emulatorVersion(), "2.10");
    ASSERT_FALSE(rig.host.messages.empty());
    EXPECT_NE(rig.host.messages.front().text.find("DLL 2.10"), std::string::npos);
}

// Seven bytes that are no version text (a refusal, noise): the emulator answered, so the link
// is up, but the version text is not taken from them.
TEST(Identification, NonPrintableVersionBytesAreNotTaken) {
    LinkRig rig(bondVariant());
    rig.expectConnect();
    EXPECT_EQ(rig.driver->ConnectLink(), 0);
    rig.expectHandshake();
    rig.port->expect(kIdentify, {0x10, 0x00, 'f', 'w', 0x88, 'D', 0x00});
    rig.port->expect(kIdentify, {0x06, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04});
    rig.port->expect(rig.configWrite(), ackReply());
    EXPECT_EQ(rig.driver->ConnectLink(), 0);
    EXPECT_FALSE(rig.driver->flags.linkLost);
    EXPECT_STREQ(rig.link().emulatorVersion(), "2.10");
    EXPECT_EQ(rig.port->stepsLeft(), 0u);
}

// ---- Steps -------------------------------------------------------------------------------------

Bytes stepReply(uint16_t pc) { return ackReply(0, static_cast<uint8_t>(pc >> 8), static_cast<uint8_t>(pc), 0, 0); }

// A step reply that breaks off, arrives garbled or never comes does not say whether the
// instruction was executed. The link is rebuilt and the emulator's PC tells: moved, the step
// was carried out and is not sent again (an instruction executed twice would be a lie); still
// where it was, the step goes again, unless it had been broken off, which ends it.
struct LostStepReplyCase {
    const char* name;
    Bytes reply;          // the answer to the step frame
    uint16_t pcAfter;     // the emulator's PC after the reconnection
    bool sentAgain;       // a second step frame goes out (and is answered at 0x0102)
    uint16_t reported;    // the PC the step ends with (0: the step failed)
};

Bytes truncatedStepReply() { return {0x06, 0x00, 0x01}; }
Bytes badTrailerStepReply() {
    Bytes reply = stepReply(0x0101);
    reply.back() = 0xFB;
    return reply;
}

const LostStepReplyCase kLostStepReplyCases[] = {
    {"TruncatedAndExecuted", truncatedStepReply(), 0x0101, false, 0x0101},
    {"TruncatedNotExecuted", truncatedStepReply(), 0x0000, true, 0x0102},
    {"BadTrailerAndExecuted", badTrailerStepReply(), 0x0101, false, 0x0101},
    {"BadTrailerNotExecuted", badTrailerStepReply(), 0x0000, true, 0x0102},
    {"MissingAndExecuted", {}, 0x0101, false, 0x0101},
    {"MissingNotExecuted", {}, 0x0000, false, 0},
};

class LostStepReply : public ::testing::TestWithParam<LostStepReplyCase> {};

TEST_P(LostStepReply, TheStepIsSentAgainOnlyWhenThePcShowsItWasNotExecuted) {
    const LostStepReplyCase& c = GetParam();
    for (const Variant* v : {&bondVariant(), &stdVariant()}) {
        HostAccessRig rig(*v);
        rig.up();
        const uint32_t start = rig.clock.now();
        rig.port->expect(kStep, c.reply);
        if (c.reply.empty()) rig.port->expect({0x1B}, {});  // the link's own break after the window
        rig.expectConnect();
        rig.port->expect(kReadPcRequest, pcReply(c.pcAfter));
        if (c.sentAgain) rig.port->expect(kStep, stepReply(0x0102));
        EXPECT_EQ(StepTarget(rig.d()), c.reported != 0 ? 1 : 0) << v->name;
        if (c.reported != 0) {
            EXPECT_EQ(rig.d().flags.currentPc.load(), 0xFF000000u | c.reported) << v->name;
        }
        EXPECT_FALSE(rig.d().flags.linkLost);
        EXPECT_LT(rig.clock.now() - start, kStepReplyWindowMs + 10000);
        // Only a step that was given up says so.
        bool told = false;
        for (const std::string& text : rig.host.outputTexts())
            told = told || text.find("did not answer the step within 5 seconds") != std::string::npos;
        EXPECT_EQ(told, c.reported == 0) << v->name;
        rig.expectScriptDone();
    }
}
INSTANTIATE_TEST_SUITE_P(Faults, LostStepReply, ::testing::ValuesIn(kLostStepReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop from the user still ends a step well before the window would.
TEST(StepReply, TheUsersStopEndsAWaitingStepEarly) {
    HostAccessRig rig(stdVariant());
    rig.up();
    const uint32_t start = rig.clock.now();
    rig.port->expect(kStep, {});
    rig.port->expect({0x1B}, stepReply(0x0042), 5);
    rig.clock.onSleep = [&](uint32_t now) {
        if (now >= start + 100 && !rig.d().flags.breakRequest && rig.port->stepsLeft() > 0) RequestBreak(rig.d());
    };
    EXPECT_EQ(StepTarget(rig.d()), 1);
    rig.clock.onSleep = nullptr;
    EXPECT_EQ(rig.d().flags.currentPc.load(), 0xFF000042u);
    EXPECT_LT(rig.clock.now() - start, kStepReplyWindowMs);
    EXPECT_TRUE(rig.host.outputTexts().empty());
    rig.expectScriptDone();
}

}  // namespace
}  // namespace qmx::test
