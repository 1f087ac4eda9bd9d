// The emulator served in-process on a real pty, talked to through the slave like the driver.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "echo_program.h"
#include "pty_server.h"
#include "slave_port.h"

using namespace qmx::emu;
using namespace qmx::emu::test;

namespace {

std::unique_ptr<PtyServer> startServer(Variant v, bool throttle = false, bool targetSerial = false) {
    PtyServer::Options o;
    o.throttle = throttle;
    o.targetSerial = targetSerial;
    auto server = std::make_unique<PtyServer>(std::make_unique<Emulator>(v), o);
    std::string error;
    EXPECT_TRUE(server->start(&error)) << error;
    return server;
}

template <class Pred>
bool waitFor(Pred pred, int maxMs = 1000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

class PtyBoth : public ::testing::TestWithParam<Variant> {};
INSTANTIATE_TEST_SUITE_P(Pty, PtyBoth, ::testing::Values(Variant::Bond, Variant::Std),
                         [](const auto& info) { return std::string(variantName(info.param)); });

}  // namespace

TEST_P(PtyBoth, SessionWithEveryRequestShape) {
    Variant v = GetParam();
    auto server = startServer(v);
    SlavePort port(server->slavePath());
    ASSERT_TRUE(port.isOpen());
    ASSERT_TRUE(port.handshake(v == Variant::Bond ? 0x11 : 0x1B));
    EXPECT_EQ(port.exchange(kIdentify, 7), kIdentReply);

    // Configuration written the way the driver writes it, byte by byte, and read back.
    Bytes config(configBlockLength(v));
    for (size_t i = 0; i < config.size(); ++i) config[i] = uint8_t(i + 1);
    Bytes req = writeReq(7, 0, config);
    port.send(Bytes(req.begin(), req.begin() + 5));
    port.sendSlowly(Bytes(req.begin() + 5, req.end()), 10);
    EXPECT_EQ(port.recv(7), ack(0));
    EXPECT_EQ(port.exchange(readReq(7, 0, uint8_t(config.size())), config.size() + 2), dataReply(config));
    EXPECT_EQ(port.exchange(readReq(7, 0x20, 5), 7), dataReply({0, 0, 0, 0, 0}));

    // A program loaded as one code burst.
    Bytes prog = cat(cat(movSbuf('H'), movSbuf('i')), cat(cat(movSbuf('\r'), movSbuf('\n')), kSjmpSelf));
    EXPECT_EQ(port.exchange(writeReq(5, 0x0000, prog), 7), ack(0));
    EXPECT_EQ(port.exchange(readReq(5, 0x0000, uint8_t(prog.size())), prog.size() + 2), dataReply(prog));
    EXPECT_EQ(port.exchange(withCk({0x02, 0x00, 0x00, 0x00, 0x00}), 7), ack(0));
    EXPECT_EQ(port.exchange(kReadPc, 4), kPcReplyFor(0));

    EXPECT_EQ(port.exchange(kStep, 7), ack(0, 0x00, 0x03, 0, 0));
    Bytes regs = port.exchange(kReadRegisters, 22);
    ASSERT_EQ(regs.size(), 22u);
    EXPECT_EQ(regs[0], 0x02);
    EXPECT_EQ(regs[13], 0x00);
    EXPECT_EQ(regs[14], 0x03);
    EXPECT_EQ(regs[20], 0x07);  // SP

    // Go to a breakpoint with the target's output on the polls; the 'H' of the step went out
    // with nobody polling and is carried by the go's first poll.
    EXPECT_EQ(port.exchange(setBpReq(0x000C), 7), ack(0));
    EXPECT_EQ(port.exchange(goReq(0x0003), 7), ack(0));
    EXPECT_EQ(port.pollUntilStop(), (Bytes{'H', 'i', '\r', '\n'}));
    EXPECT_EQ(port.exchange(kReadPc, 4), kPcReplyFor(0x000C));

    // Go into the endless loop and break it.
    EXPECT_EQ(port.exchange(kClearBps, 7), ack(0));
    EXPECT_EQ(port.exchange(goReq(0x000C), 7), ack(0));
    EXPECT_EQ(port.exchange({0x11}, 1, 50), Bytes{});
    EXPECT_EQ(port.exchange({0x1B}, 1), Bytes{0x00});
    EXPECT_EQ(port.exchange(kReadPc, 4), kPcReplyFor(0x000C));

    port.send(kGoodbye);
    EXPECT_EQ(port.drain(50), Bytes{});
}

TEST_P(PtyBoth, ReconnectionDropsAHalfFrameAndKeepsThePath) {
    // With a purge at open (as a serial port open does) and without one (then the server sees
    // the last slave descriptor close).
    for (bool purge : {true, false}) {
        SCOPED_TRACE(purge ? "purge" : "no purge");
        auto server = startServer(GetParam());
        SlavePort port(server->slavePath(), purge);
        ASSERT_TRUE(port.handshake());
        port.send({0x02, 0x01, 0x00, 0x10, 0x05, 0xAA});  // half a write frame
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        unsigned resets = server->linkResets();
        port.close();
        if (!purge) {
            ASSERT_TRUE(waitFor([&] { return server->linkResets() > resets; }));
        }
        ASSERT_TRUE(port.open(server->slavePath(), purge));
        EXPECT_TRUE(port.handshake());
        EXPECT_EQ(port.exchange(kIdentify, 7), kIdentReply);
    }
}

TEST_P(PtyBoth, ReconnectionWhileRunningStopsTheTarget) {
    auto server = startServer(GetParam());
    server->withEmulator([](Emulator& e) {
        e.cpu().setCode(0, 0x80);
        e.cpu().setCode(1, 0xFE);
    });
    SlavePort port(server->slavePath());
    EXPECT_EQ(port.exchange(goReq(0), 7), ack(0));
    EXPECT_TRUE(server->withEmulator([](Emulator& e) { return e.running(); }));
    port.close();
    ASSERT_TRUE(port.open(server->slavePath()));
    EXPECT_TRUE(port.handshake());
    EXPECT_FALSE(server->withEmulator([](Emulator& e) { return e.running(); }));
}

TEST(PtyThrottle, ReadsTheConfiguredRateAndPacesTheReplies) {
    auto server = startServer(Variant::Std, true);
    SlavePort port(server->slavePath());
    ASSERT_TRUE(setLineRate(port.fd(), 10473));
    ASSERT_TRUE(port.handshake(0x1B));
    EXPECT_TRUE(waitFor([&] { return server->lineRate() == 10473; }));

    ASSERT_TRUE(setLineRate(port.fd(), 19200));
    EXPECT_TRUE(waitFor([&] { return server->lineRate() == 19200; }));
    // The 6 request bytes and 257 reply bytes at 1920 bytes per second take 137 ms on the
    // wire; the reply may not come any sooner, however quickly the emulator answers.
    auto start = std::chrono::steady_clock::now();
    Bytes reply = port.exchange(readReq(5, 0, 255), 257, 2000);
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(reply.size(), 257u);
    EXPECT_GE(us, (6 + 257) * 10 * 1'000'000LL / 19200);
}

TEST(PtyThrottle, PollsOfARunningTargetAreAnsweredAtTheLinePace) {
    // A target printing without pause: every poll is answered with one character, and a
    // hundred poll/answer pairs take no less than their wire time.
    auto server = startServer(Variant::Bond, true);
    server->withEmulator([](Emulator& e) {
        const Bytes program = cat(movSbuf('x'), Bytes{0x80, 0xFB});  // MOV SBUF,#'x'; SJMP back
        for (size_t i = 0; i < program.size(); ++i) e.cpu().setCode(uint16_t(i), program[i]);
    });
    SlavePort port(server->slavePath());
    ASSERT_TRUE(setLineRate(port.fd(), 19200));
    EXPECT_TRUE(waitFor([&] { return server->lineRate() == 19200; }));
    ASSERT_EQ(port.exchange(goReq(0), 7), ack(0));
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(port.exchange({0x11}, 1, 500), Bytes{'x'}) << "poll " << i;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(us, 100 * 2 * 10 * 1'000'000LL / 19200);
    EXPECT_EQ(port.exchange({0x1B}, 1), Bytes{0x00});
}

TEST(PtyFaults, ApiFaultsActWhileServing) {
    auto server = startServer(Variant::Bond);
    SlavePort port(server->slavePath());
    server->withEmulator([](Emulator& e) { e.silenceFor(200); });
    EXPECT_EQ(port.exchange(kIdentify, 7, 100), Bytes{});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(port.exchange(kIdentify, 7), kIdentReply);

    server->withEmulator([](Emulator& e) { e.powerCycle(150); });
    EXPECT_EQ(port.exchange({0x11, 0x11}, 1, 100), Bytes{});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(port.handshake());
}

// The target's serial line on its own pty, as a user's terminal program would use it.
TEST(PtyTargetSerial, TypedBytesComeBackTransformedOnTheLineAndOnThePolls) {
    auto server = startServer(Variant::Std, false, true);
    ASSERT_FALSE(server->targetSerialPath().empty());
    EXPECT_NE(server->targetSerialPath(), server->slavePath());
    server->withEmulator([](Emulator& e) {
        const Bytes program = echoPlusOneProgram(0xFF, true);
        for (size_t i = 0; i < program.size(); ++i) e.cpu().setCode(uint16_t(i), program[i]);
    });
    SlavePort port(server->slavePath());
    SlavePort line(server->targetSerialPath());
    ASSERT_TRUE(line.isOpen());

    // Typed while the target is stopped: it waits in the emulator, nothing comes back.
    line.send({'h', 'i'});
    EXPECT_TRUE(waitFor([&] { return server->withEmulator([](Emulator& e) { return e.targetSerialInputWaiting(); }) == 2; }));
    EXPECT_EQ(line.recv(1, 50), Bytes{});

    ASSERT_EQ(port.exchange(goReq(0), 7), ack(0));
    EXPECT_EQ(line.recv(2), (Bytes{'i', 'j'}));
    line.send({'a', 'b', 'c'});
    EXPECT_EQ(line.recv(3), (Bytes{'b', 'c', 'd'}));
    // The wire protocol's polls carry the same text, as before there was a second line.
    Bytes polled;
    for (int i = 0; i < 50 && polled.size() < 5; ++i) {
        Bytes b = port.exchange({0x11}, 1, 20);
        polled.insert(polled.end(), b.begin(), b.end());
    }
    EXPECT_EQ(polled, (Bytes{'i', 'j', 'b', 'c', 'd'}));
    EXPECT_EQ(port.exchange({0x1B}, 1), Bytes{0x00});

    // A user who closes the line and opens it again finds it working.
    line.close();
    ASSERT_TRUE(line.open(server->targetSerialPath()));
    ASSERT_EQ(port.exchange(goReq(server->withEmulator([](Emulator& e) { return e.cpu().pc(); })), 7), ack(0));
    line.send({'y'});
    EXPECT_EQ(line.recv(1), Bytes{'z'});
}

TEST(PtyTargetSerial, AWriterIsNeverHeldUpByATargetThatDoesNotRead) {
    auto server = startServer(Variant::Bond, false, true);
    server->withEmulator([](Emulator& e) {
        e.cpu().setCode(0, kSjmpSelf[0]);
        e.cpu().setCode(1, kSjmpSelf[1]);
    });
    SlavePort port(server->slavePath());
    SlavePort line(server->targetSerialPath());
    ASSERT_EQ(port.exchange(goReq(0), 7), ack(0));
    // Far more than the pty and the emulator hold: the server keeps reading and drops the
    // excess, so every byte is written within moments.
    const size_t total = 4 * Emulator::kTargetSerialInputLimit + 50000;
    auto start = std::chrono::steady_clock::now();
    size_t written = 0;
    while (written < total && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        uint8_t chunk[4096] = {};
        struct pollfd p {line.fd(), POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0) break;
        const ssize_t n = ::write(line.fd(), chunk, std::min(sizeof chunk, total - written));
        if (n > 0) written += size_t(n);
    }
    EXPECT_EQ(written, total);
    EXPECT_TRUE(waitFor([&] {
        return server->withEmulator([](Emulator& e) { return e.targetSerialInputDropped(); }) ==
               total - Emulator::kTargetSerialInputLimit;
    }));
    EXPECT_EQ(server->withEmulator([](Emulator& e) { return e.targetSerialInputWaiting(); }),
              Emulator::kTargetSerialInputLimit);
    // The protocol is answered all along.
    EXPECT_EQ(port.exchange({0x11}, 1, 50), Bytes{});
    EXPECT_EQ(port.exchange({0x1B}, 1), Bytes{0x00});
}
