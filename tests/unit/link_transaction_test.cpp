// Frames, reply waits, block transactions and the recovery policy, against the scripted
// device in virtual time.
#include <gtest/gtest.h>

#include "link/deadline.h"
#include "link/frame.h"
#include "support/link_rig.h"

namespace qmx::test {
namespace {

using Kind = ScriptedPortDevice::Event::Kind;

TEST(Deadline, WindowHoldsAcrossTheTickWrap) {
    VirtualClock clock;
    clock.advance(0xFFFFFFFFu - clock.now() - 5);  // 6 ms before the wrap
    // The window opens at 0xFFFFFFFA and closes 20 ms later, on the far side of the wrap.
    Deadline d(clock, 20);
    clock.advance(19);
    EXPECT_FALSE(d.expired());
    // After 19 ms the clock reads 13. Only unsigned subtraction, 13 - 0xFFFFFFFA modulo 2^32,
    // gives the 19 expected here. A plain comparison of 13 with the start would not.
    EXPECT_EQ(d.elapsed(), 19u);
    clock.advance(1);
    EXPECT_TRUE(d.expired());
    // restartAt opens a fresh 20 ms window from the tick it is given, so the deadline that had
    // just expired is live again.
    d.restartAt(clock.now());
    EXPECT_FALSE(d.expired());
}

// recoveryFor maps an outcome and the resends already spent to the next step. Ok finishes, and
// LinkLost and Refused give up at once. Negative reconnects until the count reaches kMaxResends.
// SendFailed, NoReply and BadFrame still reconnect with the count at the bound.
TEST(RecoveryPolicy, EachOutcomeHasOneAnswer) {
    EXPECT_EQ(recoveryFor(Outcome::Ok, 0), Recovery::Done);
    EXPECT_EQ(recoveryFor(Outcome::LinkLost, 0), Recovery::GiveUp);
    EXPECT_EQ(recoveryFor(Outcome::Refused, 0), Recovery::GiveUp);
    EXPECT_EQ(recoveryFor(Outcome::Negative, kMaxResends - 1), Recovery::Reconnect);
    EXPECT_EQ(recoveryFor(Outcome::Negative, kMaxResends), Recovery::GiveUp);
    for (Outcome o : {Outcome::SendFailed, Outcome::NoReply, Outcome::BadFrame})
        EXPECT_EQ(recoveryFor(o, kMaxResends), Recovery::Reconnect) << outcomeName(o);

    // With 0, resendAfterReconnection counts one more resend and answers true only while the count
    // was below kMaxResends. Here kMaxResends - 1 becomes kMaxResends, and the next call with 0 is
    // refused.
    int resends = kMaxResends - 1;
    EXPECT_TRUE(resendAfterReconnection(0, resends));
    EXPECT_EQ(resends, kMaxResends);
    EXPECT_FALSE(resendAfterReconnection(0, resends));
    EXPECT_TRUE(resendAfterReconnection(1, resends));  // the link was down: counting starts again
    // The count goes back to 0, not 1: the resend granted after a down link is not itself counted.
    EXPECT_EQ(resends, 0);
}

// Each test builds its own rig over bondVariant() and brings it up before the body. The port's
// event record is empty once up() returns, as the tests that assert no events show.
class Transactions : public ::testing::Test {
protected:
    LinkRig rig{bondVariant()};
    void SetUp() override { rig.up(); }
};

TEST_F(Transactions, ReadOfOneByteSendsTheChecksummedRequestAndTakesTheValue) {
    // The frame holds a leading 0x04, the space 1, the address 0x0010 high byte first and the
    // count 1. A checksum follows that makes the frame sum to zero modulo 256: 0x04 + 0x01 + 0x00
    // + 0x10 + 0x01 = 0x16, and 0x16 + 0xEA = 0x100.
    rig.port->expect({0x04, 0x01, 0x00, 0x10, 0x01, 0xEA}, dataReply({0x5A}));
    uint8_t value = 0;
    // 0 means success. A failed transfer returns the address it was given instead, as the refused
    // and lost-link tests check.
    EXPECT_EQ(rig.link().ReadBlock(1, &value, 0x0010, 1), 0u);
    EXPECT_EQ(value, 0x5A);
    EXPECT_TRUE(rig.port->mismatches().empty());
}

TEST_F(Transactions, WriteOfOneByteGoesHeaderByteChecksumWithItsPauses) {
    // The same layout with 0x02 leading and the data byte before the checksum: the bytes sum to
    // 0x69, and 0x69 + 0x97 = 0x100.
    rig.port->expect({0x02, 0x01, 0x00, 0x10, 0x01, 0x55, 0x97}, ackReply());
    const uint8_t value = 0x55;
    EXPECT_EQ(rig.link().WriteBlock(1, &value, 0x0010, 1), 0u);
    const auto& ev = rig.port->events();
    // The port sees three separate writes (header, data byte, checksum), which lets the timing of
    // each be checked below.
    ASSERT_EQ(rig.port->writes(), (std::vector<Bytes>{{0x02, 0x01, 0x00, 0x10, 0x01}, {0x55}, {0x97}}));
    EXPECT_EQ(ev[1].at, ev[0].at);       // the data byte right after the header
    EXPECT_EQ(ev[2].at, ev[1].at + 12);  // 10 ms after the byte, 2 ms before the checksum
}

TEST_F(Transactions, FullBlockCarriesZeroInTheCountAndCodeGoesAsOneBurst) {
    Bytes data(256);
    // 7 is odd, so i * 7 modulo 256 gives all 256 bytes distinct values, and a misplaced byte
    // would change the frame.
    for (int i = 0; i < 256; ++i) data[i] = static_cast<uint8_t>(i * 7);
    // 256 does not fit the count byte, so it travels as 0x00, which is 256 modulo 256.
    Bytes frame{0x02, 0x02, 0x12, 0x00, 0x00};
    frame.insert(frame.end(), data.begin(), data.end());
    rig.port->expect(withCk(frame), ackReply());
    EXPECT_EQ(rig.link().WriteXdata(0x01001200, data.data(), 256), 0u);
    // XDATA data leaves one byte per port write: the header, 256 single bytes and the checksum
    // make 258 writes.
    EXPECT_EQ(rig.port->writes().size(), 1u + 256 + 1);

    // clearRecord empties the recorded writes so the next comparison sees only the code transfer.
    rig.port->clearRecord();
    Bytes code{0x02, 0x05, 0x00, 0x40, 0x03, 0x75, 0x81, 0x30};
    rig.port->expect(withCk(code), ackReply());
    // code.data() + 5 skips the five header bytes. The three bytes after it are the payload, for
    // address 0x0040 in space 5.
    EXPECT_EQ(rig.link().WriteCode(0xFF000040, code.data() + 5, 3), 0u);
    // Code goes out as two writes: the header, then payload and checksum together in one burst.
    EXPECT_EQ(rig.port->writes(), (std::vector<Bytes>{{0x02, 0x05, 0x00, 0x40, 0x03}, {0x75, 0x81, 0x30, ck(code)}}));
    EXPECT_TRUE(rig.port->mismatches().empty());
}

// A read frame's count byte carries 1..255: a longer read would go out as a read of 0 bytes,
// so the link refuses it before anything is sent.
TEST_F(Transactions, ReadLongerThan255BytesIsRefusedUnsent) {
    uint8_t buffer[256] = {};
    // 256 is refused by both entry points, and each returns its own address as the failure value.
    EXPECT_EQ(rig.link().ReadBlock(2, buffer, 0x1200, 256), 0x1200u);
    EXPECT_EQ(rig.link().ReadCode(0xFF001200, buffer, 256), 0xFF001200u);
    EXPECT_TRUE(rig.port->events().empty());

    // 255 is the largest count that fits (it is sent as 0xFF), and it goes through normally.
    const Bytes data(255, 0xA5);
    rig.port->expect(readRequestFrame(0x05, 0x1200, 255), dataReply(data));
    EXPECT_EQ(rig.link().ReadCode(0xFF001200, buffer, 255), 0u);
    EXPECT_EQ(Bytes(buffer, buffer + 255), data);
    EXPECT_TRUE(rig.port->mismatches().empty());
}

TEST_F(Transactions, LostLinkFailsAtOnceWithoutTouchingThePort) {
    // With linkLost set, every kind of call fails at once with its failure value: the address for
    // transfers, 0xFF000000 for ReadPc and false for SetBreakpoint. Nothing reaches the port.
    rig.driver->flags.linkLost = true;
    uint8_t buffer[4] = {};
    EXPECT_EQ(rig.link().ReadBlock(2, buffer, 0x1234, 4), 0x1234u);
    EXPECT_EQ(rig.link().ReadXdata(0x01001234, buffer, 4), 0x01001234u);
    EXPECT_EQ(rig.link().WriteIdata(0xF3000020, buffer, 1), 0xF3000020u);
    EXPECT_EQ(rig.link().ReadPc(), 0xFF000000u);
    EXPECT_FALSE(rig.link().SetBreakpoint(0x100));
    EXPECT_TRUE(rig.port->events().empty());
}

// A failed exchange rebuilds the link and sends the identical request again.
struct BadReply {
    // Used as the instance name of each parameterised case.
    const char* name;
    bool write;  // a write (ACK reply) or a 1-byte read (data reply)
    // What the port answers to the first attempt; an empty reply means nothing arrives.
    Bytes reply;
};

class ReplyValidation : public ::testing::TestWithParam<BadReply> {};

TEST_P(ReplyValidation, ReconnectsAndRepeatsTheRequest) {
    const BadReply& p = GetParam();
    LinkRig rig(bondVariant());
    rig.up();
    const Bytes read = withCk({0x04, 0x01, 0x00, 0x10, 0x01});
    const Bytes write = withCk({0x02, 0x01, 0x00, 0x10, 0x01, 0x55});
    const Bytes& request = p.write ? write : read;
    const Bytes good = p.write ? ackReply() : dataReply({0x77});
    // The script is the bad reply, a full reconnection, then the same request answered well. The
    // test passes only if all three steps are consumed in that order.
    rig.port->expect(request, p.reply);
    rig.expectConnect();
    rig.port->expect(request, good);

    // In the write case 0x55 is the data byte, matching the 0x55 in the write frame above. In the
    // read case it is overwritten with 0x77.
    uint8_t value = 0x55;
    const uint32_t result = p.write ? rig.link().WriteBlock(1, &value, 0x10, 1) : rig.link().ReadBlock(1, &value, 0x10, 1);
    EXPECT_EQ(result, 0u);
    if (!p.write) {
        EXPECT_EQ(value, 0x77);
    }
    // stepsLeft of 0 shows the retry really happened, and the single Close comes from the one
    // reconnection.
    EXPECT_EQ(rig.port->stepsLeft(), 0u);
    // gtest evaluates the streamed message only when the expectation fails, so front() is read
    // only from a non-empty list.
    EXPECT_TRUE(rig.port->mismatches().empty()) << rig.port->mismatches().front();
    EXPECT_EQ(rig.port->count(Kind::Close), 1);
    EXPECT_FALSE(rig.driver->flags.linkLost);
}

// NoLeadByte's bytes 0x03 + 0x77 + 0x86 sum to 0x100, the same zero sum the request frames carry,
// so that case differs in its first byte alone. ShortAck stops after four of BadTrailer's seven
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Faults, ReplyValidation,
    ::testing::Values(BadReply{"BadChecksum", false, {0x02, 0x77, 0x00}},
                      BadReply{"LostByte", false, {0x02, 0x77}},
                      BadReply{"Silence", false, {}},
                      BadReply{"NoLeadByte", false, {0x03, 0x77, 0x86}},
                      BadReply{"BadTrailer", true, {0x06, 0x00, 0, 0, 0, 0, 0x05}},
                      BadReply{"Nak", true, ackReply(0x02)},
                      BadReply{"ShortAck", true, {0x06, 0x00, 0, 0}},
                      BadReply{"SilentWrite", true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A request the emulator refuses every time: resent after each clean reconnection, then
// given its failure value with the link still up.
TEST(BoundedResends, RefusedRequestFailsAfterTheBoundWithTheLinkUp) {
    LinkRig rig(stdVariant());
    rig.up();
    const Bytes write = withCk({0x02, 0x01, 0x00, 0x30, 0x01, 0xAA});
    // There are kMaxResends + 1 attempts in all. A reconnection follows each refusal except the
    // last, because Negative at the bound gives up instead of reconnecting.
    for (int i = 0; i <= kMaxResends; ++i) {
        rig.port->expect(write, ackReply(0x02));
        if (i < kMaxResends) rig.expectConnect();
    }
    const uint8_t value = 0xAA;
    EXPECT_EQ(rig.link().WriteIdata(0xF3000030, &value, 1), 0xF3000030u);
    EXPECT_EQ(rig.port->stepsLeft(), 0u);
    EXPECT_TRUE(rig.port->mismatches().empty());
    // Giving up after a refusal leaves the port open and linkLost clear, so only the kMaxResends
    // reconnections closed it.
    EXPECT_EQ(rig.port->count(Kind::Close), kMaxResends);
    EXPECT_FALSE(rig.driver->flags.linkLost);
    EXPECT_TRUE(rig.driver->serialPort.isOpen());

    // The next command runs normally.
    rig.port->expect(withCk({0x04, 0x01, 0x00, 0x30, 0x01}), dataReply({0x42}));
    uint8_t back = 0;
    EXPECT_EQ(rig.link().ReadIdata(0xF3000030, &back, 1), 0u);
    EXPECT_EQ(back, 0x42);
}

TEST(BoundedResends, GarbledReplyAfterEveryReconnectionIsBoundedToo) {
    LinkRig rig(bondVariant());
    rig.up();
    const Bytes read = withCk({0x04, 0x02, 0x00, 0x00, 0x01});
    // Unlike Negative, BadFrame reconnects even at the bound, so kMaxResends + 1 reconnections
    // run. The resend after the last one is refused by the count, and the read fails with its
    // address.
    for (int i = 0; i <= kMaxResends; ++i) {
        rig.port->expect(read, {0x02, 0x11, 0x22});  // bad checksum
        rig.expectConnect();  // after the last one too: the line is rebuilt before giving up
    }
    uint8_t value = 0;
    EXPECT_EQ(rig.link().ReadXdata(0x01000000, &value, 1), 0x01000000u);
    EXPECT_EQ(rig.port->stepsLeft(), 0u);
    // One Close per garbled reply, including the last.
    EXPECT_EQ(rig.port->count(Kind::Close), kMaxResends + 1);
    EXPECT_FALSE(rig.driver->flags.linkLost);
}

TEST(BoundedResends, ALinkThatWasDownDoesNotCountAgainstTheRequest) {
    LinkRig rig(bondVariant());
    rig.up();
    const Bytes read = withCk({0x04, 0x02, 0x00, 0x00, 0x01});
    for (int i = 0; i < kMaxResends; ++i) {
        rig.port->expect(read, {});
        rig.expectConnect();
    }
    // The final silent attempt is followed by a handshake that fails once before the connect
    // succeeds. As in the policy test, a link that was down resets the resend count, so the
    // request goes out once more and is answered.
    rig.port->expect(read, {});
    rig.expectHandshake(0x00, 0x00);  // one failed attempt: the emulator was not there
    rig.expectConnect();
    rig.port->expect(read, dataReply({0x99}));
    uint8_t value = 0;
    EXPECT_EQ(rig.link().ReadXdata(0x01000000, &value, 1), 0u);
    EXPECT_EQ(value, 0x99);
    EXPECT_EQ(rig.port->stepsLeft(), 0u);
    EXPECT_TRUE(rig.port->mismatches().empty());
}

// ---- Reply waits -------------------------------------------------------------------------

struct AckWindow {
    const char* name;
    // Picks stdVariant() when set, otherwise bondVariant().
    bool std;
    // Calls WaitAckReplyLong instead of WaitAckReply.
    bool longWait;
    // The least time a silent wait must last before it returns NoReply.
    uint32_t windowMs;
    // Slack for the poll in progress when the window runs out; the upper bound adds another 10 ms.
    uint32_t pollMs;
    uint32_t lastAckMs;  // an ACK arriving this late after silence is still taken
};

class AckWindows : public ::testing::TestWithParam<AckWindow> {};

TEST_P(AckWindows, SilenceEndsTheWaitWhenTheWindowRunsOut) {
    const AckWindow& p = GetParam();
    LinkRig rig(p.std ? stdVariant() : bondVariant());
    rig.up();
    LinkSession link = rig.link().session();
    AckReply reply;
    const uint32_t t0 = rig.clock.now();
    // Nothing is scripted, so the wait sees only silence and returns NoReply after between
    // windowMs and windowMs + pollMs + 10 ms of virtual time.
    EXPECT_EQ(p.longWait ? link.WaitAckReplyLong(reply) : link.WaitAckReply(reply), Outcome::NoReply);
    const uint32_t took = rig.clock.now() - t0;
    EXPECT_GE(took, p.windowMs);
    EXPECT_LE(took, p.windowMs + p.pollMs + 10);

    // The ACK is scheduled lastAckMs after the current time, so the second wait meets it just
    // inside its limit.
    rig.port->deliver(ackReply(0, 1, 2, 3, 4), p.lastAckMs);
    EXPECT_EQ(p.longWait ? link.WaitAckReplyLong(reply) : link.WaitAckReply(reply), Outcome::Ok);
    // result(4) returning the 4 given to ackReply shows the reply was filled from the delivered
    // frame.
    EXPECT_EQ(reply.result(4), 4);
}

// Each lastAckMs sits just under the point where the wait stops taking bytes: 1150 under Bond's
// 1200 ms of polls, 5900 under 6000, and 1880 under 2000.
INSTANTIATE_TEST_SUITE_P(Variants, AckWindows,
                         // QmxBond's 100-poll limit (1200 ms of 10 ms polls, each with the
                         // wire time of its byte at 9600 baud) also refuses a late ACK inside its
                         // 2000 ms window.
                         ::testing::Values(AckWindow{"Bond", false, false, 2000, 10, 1150},
                                           AckWindow{"BondLong", false, true, 6000, 60, 5900},
                                           AckWindow{"Std", true, false, 2000, 100, 1880}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes before the 06 are skipped; after 100 polls a stray byte ends the wait, and QmxBond
// also refuses an 06 that comes that late.
struct StrayBytes {
    const char* name;
    bool std;
    // The number of 0x55 bytes delivered ahead of the ACK.
    int strays;
    // What WaitAckReply must return.
    Outcome expected;
};

class AckPolls : public ::testing::TestWithParam<StrayBytes> {};

TEST_P(AckPolls, StrayBytesBeforeTheAck) {
    const StrayBytes& p = GetParam();
    LinkRig rig(p.std ? stdVariant() : bondVariant());
    rig.up();
    Bytes bytes(static_cast<std::size_t>(p.strays), 0x55);
    const Bytes ack = ackReply();
    bytes.insert(bytes.end(), ack.begin(), ack.end());
    rig.port->deliver(bytes);
    LinkSession link = rig.link().session();
    AckReply reply;
    EXPECT_EQ(link.WaitAckReply(reply), p.expected);
}

// Bond takes 99 strays and fails at 100. Std takes 100 and fails at 101, one more byte before the
// ACK.
INSTANTIATE_TEST_SUITE_P(Variants, AckPolls,
                         ::testing::Values(StrayBytes{"Bond99", false, 99, Outcome::Ok},
                                           StrayBytes{"Bond100", false, 100, Outcome::BadFrame},
                                           StrayBytes{"Std100", true, 100, Outcome::Ok},
                                           StrayBytes{"Std101", true, 101, Outcome::BadFrame}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AckPolls, EveryStrayByteRestartsTheWindow) {
    LinkRig rig(stdVariant());
    rig.up();
    // The ACK comes 3000 ms after the start, past Std's 2000 ms window, yet only 1500 ms after the
    // stray byte. The wait can succeed only if each byte restarts the window.
    rig.port->deliver({0x55}, 1500);
    rig.port->deliver(ackReply(), 3000);  // 1500 ms after the stray byte, 3000 after the start
    LinkSession link = rig.link().session();
    AckReply reply;
    EXPECT_EQ(link.WaitAckReply(reply), Outcome::Ok);
}

struct LeadWait {
    const char* name;
    bool std;
    uint32_t delayMs;
    // Whether waitDataLead must see the lead byte in time.
    bool answered;
};

class LeadByteWait : public ::testing::TestWithParam<LeadWait> {};

TEST_P(LeadByteWait, DataReplyMustStartInTime) {
    const LeadWait& p = GetParam();
    LinkRig rig(p.std ? stdVariant() : bondVariant());
    rig.up();
    rig.port->deliver(dataReply({0x31}), p.delayMs);
    LinkSession link = rig.link().session();
    const uint32_t start = rig.clock.now();
    // waitDataLead is given the start tick, and the reply is scheduled delayMs after it.
    EXPECT_EQ(link.waitDataLead(start), p.answered ? Outcome::Ok : Outcome::NoReply);
    // The wait ends at the lead byte itself, not at the end of a poll.
    if (p.answered) {
        EXPECT_EQ(rig.clock.now() - start, p.delayMs);
    }
}

// QmxBond waits a window as long as its 100 polls of 10 ms; QmxStd waits 2000 ms from the
// request.
INSTANTIATE_TEST_SUITE_P(Variants, LeadByteWait,
                         ::testing::Values(LeadWait{"Bond990", false, 990, true},
                                           LeadWait{"Bond1010", false, 1010, false},
                                           LeadWait{"Std1880", true, 1880, true},
                                           LeadWait{"Std2100", true, 2100, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WriteAck {
    const char* name;
    bool std;
    // The space code passed to WriteBlock.
    uint8_t space;
    uint32_t address;
    // The least time from the last write to the first close.
    uint32_t windowMs;
};

class WriteAckWindow : public ::testing::TestWithParam<WriteAck> {};

// QmxBond's information-space writes below 0x80 wait 6000 ms for their ACK; all others 2000.
TEST_P(WriteAckWindow, SilentAckLeadsToReconnectionAfterTheWindow) {
    const WriteAck& p = GetParam();
    LinkRig rig(p.std ? stdVariant() : bondVariant());
    rig.up();
    rig.port->refuseOpen = true;  // the reconnection stops at the open
    const uint8_t value = 1;
    // The write fails with its address once the reconnection cannot open the port.
    EXPECT_EQ(rig.link().WriteBlock(p.space, &value, p.address, 1), p.address);
    const auto& ev = rig.port->events();
    uint32_t lastWrite = 0, closed = 0;
    // lastWrite ends on the final write and closed on the first close, so their gap is the ACK
    // wait.
    for (const auto& e : ev) {
        if (e.kind == Kind::Write) lastWrite = e.at;
        if (e.kind == Kind::Close && !closed) closed = e.at;
    }
    EXPECT_GE(closed - lastWrite, p.windowMs);
    // The 200 ms above the window is slack for the last poll.
    EXPECT_LT(closed - lastWrite, p.windowMs + 200);
    ASSERT_EQ(rig.host.boxes.size(), 1u);
    // The failed open shows exactly one message box, with this text.
    EXPECT_EQ(rig.host.boxes[0].text, "Open com failed!");
}

INSTANTIATE_TEST_SUITE_P(Variants, WriteAckWindow,
                         ::testing::Values(WriteAck{"BondInfoLow", false, 7, 0x10, 6000},
                                           WriteAck{"BondInfoHigh", false, 7, 0x80, 2000},
                                           WriteAck{"BondXdata", false, 2, 0x10, 2000},
                                           WriteAck{"StdInfoLow", true, 7, 0x10, 2000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qmx::test
