// Connection: RTS pulse, handshake, the communication-error dialog, identification, the
// connection line and status text, the configuration write; probe, search and goodbye.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/link_rig.h"
#include "ui/comm_error_dialog.h"

namespace qmx::test {
namespace {

using Kind = ScriptedPortDevice::Event::Kind;

std::vector<std::string> statusTexts;
void* recordStatus(uint32_t code, void* argument) {
    if (code == QMX_CB_STATUS_TEXT) statusTexts.push_back(static_cast<const char*>(argument));
    return nullptr;
}

int countWrites(const ScriptedPortDevice& port, const Bytes& bytes) {
    int n = 0;
    for (const auto& w : port.writes()) n += w == bytes;
    return n;
}

void choose(RecordingHost& host, int button) {
    host.dialogScript.push_back([button](DialogModel& d) { d.click(button); });
}

class Connect : public ::testing::TestWithParam<bool> {
protected:
    Connect() : rig(GetParam() ? stdVariant() : bondVariant()) {
        statusTexts.clear();
        rig.driver->context.callback = &recordStatus;
        rig.driver->settings.port = 2;
        for (int i = 0; i < 20; ++i) rig.driver->settings.configBlock[i] = static_cast<uint8_t>(0x40 + i);
    }
    LinkRig rig;
};

TEST_P(Connect, SuccessfulConnectionInOrder) {
    rig.expectConnect();
    rig.driver->flags.registersValid = true;
    EXPECT_EQ(rig.driver->ConnectLink(), 0);
    EXPECT_TRUE(rig.port->mismatches().empty()) << rig.port->mismatches().front();
    EXPECT_EQ(rig.port->stepsLeft(), 0u);
    EXPECT_FALSE(rig.driver->flags.linkLost);
    EXPECT_FALSE(rig.driver->flags.registersValid);  // everything is read again
    EXPECT_STREQ(rig.link().emulatorVersion(), "2.10");

    // Opened at the configured port and rate, then the RTS pulse: low, high 1 ms later for
    // 10 ms, low again.
    const auto& ev = rig.port->events();
    ASSERT_GE(ev.size(), 4u);
    EXPECT_EQ(ev[0].kind, Kind::Open);
    EXPECT_EQ(ev[0].port, 2);
    EXPECT_EQ(ev[0].baud, 9600);
    std::vector<std::pair<bool, uint32_t>> rts;
    for (const auto& e : ev)
        if (e.kind == Kind::Rts) rts.push_back({e.on, e.at - ev[0].at});
    EXPECT_EQ(rts, (std::vector<std::pair<bool, uint32_t>>{{false, 0}, {true, 1}, {false, 11}}));

    EXPECT_EQ(rig.host.outputTexts(), std::vector<std::string>{"\r\nConnect to QMX Debugger DLL 2.10\r\n"});
    EXPECT_EQ(statusTexts, std::vector<std::string>{"Connected! Com2 9600  "});
    // The configuration bytes: QmxBond's 20-byte block, QmxStd's one auxiliary byte.
    EXPECT_EQ(rig.configWrite().size(), GetParam() ? 7u : 26u);
}

TEST_P(Connect, HandshakeNeedsTwoComplementaryAnswers) {
    // The answers the emulator gives in the first attempt; an attempt ends at the first
    // answer that is neither 00 nor FF.
    struct Case { Bytes answers; bool accepted; };
    for (const Case& c : {Case{{0x00, 0xFF}, true}, Case{{0xFF, 0x00}, true}, Case{{0x00, 0x00}, false},
                          Case{{0xFF, 0xFF}, false}, Case{{0x55}, false}, Case{{0x00, 0x12}, false}}) {
        LinkRig r(rig.variant);
        for (uint8_t a : c.answers) r.port->expect(r.probePair(), {a});
        if (!c.accepted) r.expectHandshake();  // the next attempt succeeds
        r.port->expect({0x10, 0x02, 0xEE}, LinkRig::identifyReply());
        r.port->expect(r.configWrite(), ackReply());
        EXPECT_EQ(r.driver->ConnectLink(), 0);
        EXPECT_EQ(r.link().lastHandshakeFailures(), c.accepted ? 0 : 1) << hex(c.answers);
        EXPECT_TRUE(r.port->mismatches().empty());
    }
}

// After the handshake the line is drained of up to 1000 stale bytes; the drain ends once the
// line has been quiet for a few byte times (at least 10 ms): every stale byte is dropped before
// the identification goes out, and a silent line costs the quiet time only.
TEST_P(Connect, TheDrainDropsEveryStaleByteAndEndsOnAQuietLine) {
    struct Case { int baud; int staleBytes; uint32_t quietMs; };
    for (const Case& c : {Case{9600, 0, 10}, Case{600, 0, 50}, Case{9600, 40, 10}, Case{600, 40, 50}}) {
        LinkRig r(rig.variant);
        r.driver->settings.baudRate = c.baud;
        r.port->expect(r.probePair(), {0x00});
        // Stale bytes 5 ms apart behind the second answer; 0x06 would pass for an ACK's start.
        Bytes answer{0xFF};
        answer.insert(answer.end(), static_cast<std::size_t>(c.staleBytes), 0x06);
        r.port->expect(r.probePair(), answer, 0, 5);
        r.port->expect({0x10, 0x02, 0xEE}, LinkRig::identifyReply());
        r.port->expect(r.configWrite(), ackReply());
        EXPECT_EQ(r.driver->ConnectLink(), 0);
        EXPECT_TRUE(r.port->mismatches().empty());
        EXPECT_STREQ(r.link().emulatorVersion(), "2.10");

        uint32_t secondProbeAt = 0, identifyAt = 0;
        int probes = 0;
        for (const auto& e : r.port->events()) {
            if (e.kind != Kind::Write) continue;
            if (e.bytes == r.probePair() && ++probes == 2) secondProbeAt = e.at;
            if (e.bytes == Bytes{0x10, 0x02, 0xEE}) identifyAt = e.at;
        }
        // 10 ms after the handshake the drain starts; it ends `quietMs` after the last byte.
        const uint32_t lastByte = static_cast<uint32_t>(c.staleBytes) * 5;
        EXPECT_EQ(identifyAt - secondProbeAt, std::max<uint32_t>(10, lastByte) + c.quietMs)
            << c.baud << " baud, " << c.staleBytes << " stale bytes";
    }
}

TEST_P(Connect, TenFailuresAskTheUserTryAgainGivesTenMoreStopEndsTheSession) {
    choose(rig.host, CommErrorDialog::kTryAgainButton);
    choose(rig.host, CommErrorDialog::kStopDebugButton);
    rig.driver->flags.registersValid = true;
    EXPECT_EQ(rig.driver->ConnectLink(), 1);
    EXPECT_EQ(rig.host.dialogsShown, (std::vector<int>{5003, 5003}));
    // A silent emulator fails each attempt at its first probe.
    EXPECT_EQ(countWrites(*rig.port, rig.probePair()), 20);
    EXPECT_EQ(rig.port->count(Kind::Rts), 3 * 3);  // the first pulse and one before each dialog
    EXPECT_TRUE(rig.driver->flags.linkLost);
    EXPECT_FALSE(rig.driver->serialPort.isOpen());
    EXPECT_FALSE(rig.driver->flags.registersValid);

    // From now on every transaction fails at once, without any I/O.
    rig.port->clearRecord();
    uint8_t b[2];
    EXPECT_EQ(rig.link().ReadXdata(0x01000010, b, 2), 0x01000010u);
    EXPECT_FALSE(rig.link().ClearBreakpoints());
    EXPECT_TRUE(rig.port->events().empty());
}

TEST_P(Connect, ClosingTheDialogWithoutAChoiceStops) {
    rig.host.dialogScript.push_back([](DialogModel& d) { d.close(); });
    EXPECT_EQ(rig.driver->ConnectLink(), 1);
    EXPECT_TRUE(rig.driver->flags.linkLost);
}

TEST_P(Connect, UnopenablePortShowsTheBoxOnceAndLosesTheLink) {
    rig.port->refuseOpen = true;
    EXPECT_EQ(rig.driver->ConnectLink(), 1);
    ASSERT_EQ(rig.host.boxes.size(), 1u);
    EXPECT_EQ(rig.host.boxes[0].text, "Open com failed!");
    EXPECT_EQ(rig.host.boxes[0].caption, "Emulator Notification!");
    EXPECT_EQ(rig.host.boxes[0].style, 0x30u);
    EXPECT_TRUE(rig.driver->flags.linkLost);
    uint8_t b = 0;
    EXPECT_EQ(rig.link().ReadIdata(0xF3000000, &b, 1), 0xF3000000u);
    EXPECT_EQ(rig.host.boxes.size(), 1u);
}

// An emulator whose identification reply is short cannot be talked to: the connection fails
// as any other does, and a session that opens on it reports the lost link to the host.
TEST_P(Connect, ShortIdentificationFailsLikeAnyFailedConnection) {
    rig.expectHandshake();
    rig.port->expect({0x10, 0x02, 0xEE}, {0x10, 0x00, '2'});
    EXPECT_EQ(rig.driver->ConnectLink(), 1);
    EXPECT_TRUE(rig.driver->flags.linkLost);
    EXPECT_FALSE(rig.driver->serialPort.isOpen());

    rig.host.messages.clear();
    rig.driver->context.window = &rig;
    rig.expectHandshake();
    rig.port->expect({0x10, 0x02, 0xEE}, {0x10, 0x00, '2'});
    EXPECT_EQ(rig.driver->AG_Init(QMX_INIT_OPEN_SESSION, nullptr), 1u);
    EXPECT_TRUE(rig.driver->flags.linkLost);
    EXPECT_FALSE(rig.driver->serialPort.isOpen());
    EXPECT_EQ(rig.host.postsOf(QMX_MSG_LINK_LOST), 1);
}

TEST_P(Connect, RefusedConfigurationWriteDoesNotFailTheConnection) {
    rig.expectHandshake();
    rig.port->expect({0x10, 0x02, 0xEE}, LinkRig::identifyReply());
    for (int i = 0; i <= kMaxResends; ++i) {
        rig.port->expect(rig.configWrite(), ackReply(2));
        if (i < kMaxResends) {  // the nested reconnections leave the configuration to this write
            rig.expectHandshake();
            rig.port->expect({0x10, 0x02, 0xEE}, LinkRig::identifyReply());
        }
    }
    EXPECT_EQ(rig.driver->ConnectLink(), 0);
    EXPECT_EQ(rig.port->stepsLeft(), 0u);
    EXPECT_TRUE(rig.port->mismatches().empty()) << rig.port->mismatches().front();
    EXPECT_FALSE(rig.driver->flags.linkLost);
}

TEST_P(Connect, SessionStartConnectsAndEndSaysGoodbye) {
    rig.expectConnect();
    EXPECT_EQ(rig.driver->AG_Init(QMX_INIT_OPEN_SESSION, nullptr), 0u);
    EXPECT_FALSE(rig.driver->flags.linkLost);
    rig.port->clearRecord();
    rig.port->expect({0x11, 0x11}, {0x00});
    rig.driver->AG_Init(QMX_INIT_END_SESSION, nullptr);
    EXPECT_EQ(rig.port->writes(), (std::vector<Bytes>{{0x11, 0x11}, {0x10, 0x03, 0xED}}));
    EXPECT_FALSE(rig.driver->serialPort.isOpen());
    EXPECT_TRUE(rig.driver->flags.linkLost);
}

INSTANTIATE_TEST_SUITE_P(Variants, Connect, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Std" : "Bond"); });

// QmxStd probes with 11 1B and waits 100 ms for each answer; QmxBond 11 11 and 10 ms (plus
// the wire time of one byte at 9600 baud and the 2 ms polling).
TEST(Handshake, VariantProbeBytesAndAnswerTimes) {
    struct Case { const Variant& v; Bytes pair; uint32_t answerMs; };
    for (const Case& c : {Case{bondVariant(), {0x11, 0x11}, 10}, Case{stdVariant(), {0x11, 0x1B}, 100}}) {
        LinkRig r(c.v);
        EXPECT_EQ(r.driver->ConnectLink(), 1);  // silent emulator, then "Stop" (no host answer)
        std::vector<uint32_t> probes;
        for (const auto& e : r.port->events())
            if (e.kind == Kind::Write) {
                EXPECT_EQ(e.bytes, c.pair);
                probes.push_back(e.at);
            }
        ASSERT_EQ(probes.size(), 10u);
        EXPECT_GE(probes[1] - probes[0], c.answerMs + 1);
        EXPECT_LE(probes[1] - probes[0], c.answerMs + 5);
    }
}

TEST(Disconnect, GoodbyeOnlyWhenTheEmulatorAnswers) {
    for (bool answers : {true, false}) {
        LinkRig rig(stdVariant());
        rig.up();
        rig.port->expect({0x11, 0x11}, answers ? Bytes{0xFF} : Bytes{});
        rig.driver->DisconnectLink();
        EXPECT_EQ(countWrites(*rig.port, {0x10, 0x03, 0xED}), answers ? 1 : 0);
        EXPECT_TRUE(rig.driver->flags.linkLost);
        EXPECT_FALSE(rig.driver->serialPort.isOpen());
        EXPECT_FALSE(rig.port->rtsAsserted);
    }
}

TEST(PortSearch, ProbesEachPortAt9600UntilOneAnswers) {
    LinkRig rig(bondVariant());
    rig.driver->settings.baudRate = 57600;
    rig.port->onOpen = [&](int port, int) {
        if (port == 3) {
            rig.port->expect({0x11, 0x11}, {});      // the first probe goes unanswered
            rig.port->expect({0x11, 0x11}, {0xFF});  // found
            rig.port->expect({0x11, 0x11}, {0x00});  // the goodbye check
        }
    };
    EXPECT_EQ(rig.link().SearchPorts(), 3);
    std::vector<int> opened;
    for (const auto& e : rig.port->events())
        if (e.kind == Kind::Open) {
            opened.push_back(e.port);
            EXPECT_EQ(e.baud, 9600);
        }
    EXPECT_EQ(opened, (std::vector<int>{1, 2, 3}));
    // Three probes on each silent port plus the goodbye check; two probes on COM3 plus its check.
    EXPECT_EQ(countWrites(*rig.port, {0x11, 0x11}), 4 + 4 + 3);
    EXPECT_EQ(countWrites(*rig.port, {0x10, 0x03, 0xED}), 1);
    EXPECT_FALSE(rig.driver->serialPort.isOpen());
}

TEST(PortSearch, NoEmulatorAnywhere) {
    LinkRig rig(stdVariant());
    EXPECT_EQ(rig.link().SearchPorts(), 0);
    EXPECT_EQ(rig.port->count(Kind::Open), 8);
}

TEST(CommErrorDialog, TemplateAndChoices) {
    CommErrorDialog d;
    const QmxDialogTemplate& t = d.dialogTemplate();
    EXPECT_EQ(t.id, 5003);
    EXPECT_EQ(t.width, 183);
    EXPECT_EQ(t.height, 66);
    EXPECT_STREQ(t.font, "System");
    EXPECT_EQ(d.text(5040), "Try Again");
    EXPECT_EQ(d.text(5042), "Stop Debug");
    struct Case { int action; uint8_t choice; };
    for (Case c : {Case{5040, 1}, Case{5042, 3}, Case{0, 0}, Case{DialogModel::kIdOkButton, 0}}) {
        CommErrorDialog dialog;
        dialog.onInit();
        if (c.action) dialog.click(c.action); else dialog.close();
        if (c.action == DialogModel::kIdOkButton) dialog.onCommand(c.action);
        EXPECT_TRUE(dialog.ended());
        EXPECT_EQ(dialog.choice(), c.choice);
    }
}

}  // namespace
}  // namespace qmx::test
