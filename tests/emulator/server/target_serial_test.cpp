// The target's serial line beside the wire protocol, on the engine without a pty: input waits
// while the target is stopped, the receiver takes it at the rate the program set (counted in
// machine cycles), the target's bytes come out on the line and on the polls, and the input that
// waits is bounded.
#include <gtest/gtest.h>

#include <string>

#include "echo_program.h"
#include "engine_fixture.h"

using namespace qmx::emu;
using namespace qmx::emu::test;

namespace {

// An engine whose run slices are one instruction long, so that the test sees each byte of
// the target's output at the machine cycle it was written.
struct Line {
    explicit Line(const Bytes& program) {
        Emulator::Options o;
        o.clockMs = [] { return uint64_t(1000); };
        o.sliceInstructions = 1;
        emu = std::make_unique<Emulator>(Variant::Bond, o);
        for (size_t i = 0; i < program.size(); ++i) emu->cpu().setCode(uint16_t(i), program[i]);
        emu->copyTargetSerialOutput();
    }
    size_t send(const std::string& text) {
        return emu->sendToTargetSerial(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    void go() {
        emu->receive(goReq(0));
        ASSERT_EQ(emu->takeOutput(), ack(0));
    }
    // Runs until `count` bytes came out on the line (bounded); records the machine cycle of each.
    Bytes runUntilOutput(size_t count, uint64_t maxSteps = 200000) {
        Bytes out;
        for (uint64_t i = 0; i < maxSteps && out.size() < count && emu->running(); ++i) {
            emu->service();
            for (uint8_t b : emu->takeTargetSerialOutput()) {
                out.push_back(b);
                cycles.push_back(emu->cpu().machineCycles());
            }
        }
        return out;
    }
    std::unique_ptr<Emulator> emu;
    std::vector<uint64_t> cycles;
};

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

TEST(TargetSerialLine, InputWaitsWhileStoppedThenIsEchoedOnTheLineAndOnThePolls) {
    Line line(echoPlusOneProgram(0xFF, true));
    const std::string typed = "abc\xFF";
    ASSERT_EQ(line.send(typed), typed.size());
    // Stopped, and single steps (the program's UART set-up among them) do not take it either:
    // nothing reaches the receiver's pin.
    for (int i = 0; i < 7; ++i) line.emu->receive(kStep);
    (void)line.emu->takeOutput();
    EXPECT_EQ(line.emu->cpu().serialInputPending(), 0u);
    EXPECT_EQ(line.emu->targetSerialInputWaiting(), typed.size());

    line.go();
    // 0xFF + 1 is 0x00: the line carries it, the wire's polls cannot (it reads as the stop byte).
    EXPECT_EQ(line.runUntilOutput(4), (Bytes{'b', 'c', 'd', 0x00}));
    EXPECT_EQ(line.emu->targetSerialInputWaiting(), 0u);
    Bytes polled;
    for (int i = 0; i < 8; ++i) {
        line.emu->receive({0x11});
        for (uint8_t b : line.emu->takeOutput()) polled.push_back(b);
    }
    EXPECT_EQ(polled, bytesOf("bcd"));
    line.emu->receive({0x1B});
    EXPECT_EQ(line.emu->takeOutput(), Bytes{0x00});

    // Stopped again: new input waits for the next go, then comes back.
    ASSERT_EQ(line.send("x"), 1u);
    line.emu->service();
    EXPECT_EQ(line.emu->cpu().serialInputPending(), 0u);
    line.emu->receive(goReq(line.emu->cpu().pc()));
    (void)line.emu->takeOutput();
    EXPECT_EQ(line.runUntilOutput(1), bytesOf("y"));
}

TEST(TargetSerialLine, TheReceiverTakesOneByteAFrameOfTheProgrammedBaudClock) {
    // Mode 1: a frame is ten bits. The receiver's bit clock is the timer's overflows divided
    // down, so a frame may end up to one bit early or late against the program's loop.
    struct Case {
        const char* name;
        uint8_t th1;
        bool smod;
        uint64_t bitCycles;
    } cases[] = {{"9600 baud", 0xFD, false, 96}, {"57600 baud", 0xFF, true, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Line line(echoPlusOneProgram(c.th1, c.smod));
        const std::string typed = "0123456789";
        line.send(typed);
        line.go();
        const uint64_t start = line.emu->cpu().machineCycles();
        ASSERT_EQ(line.runUntilOutput(typed.size()), bytesOf("123456789:"));
        const uint64_t frame = 10 * c.bitCycles;
        EXPECT_GE(line.cycles[0] - start, frame - c.bitCycles);
        for (size_t i = 1; i < line.cycles.size(); ++i) {
            SCOPED_TRACE(i);
            const uint64_t gap = line.cycles[i] - line.cycles[i - 1];
            EXPECT_GE(gap, frame - c.bitCycles);
            EXPECT_LE(gap, frame + c.bitCycles + 20);
        }
    }
}

TEST(TargetSerialLine, WaitingInputIsBoundedAndRoomComesBackAsTheProgramReads) {
    const size_t limit = Emulator::kTargetSerialInputLimit;
    Line line(echoPlusOneProgram(0xFF, true));
    const std::string flood(limit + 100, 'a');
    EXPECT_EQ(line.send(flood), limit);
    EXPECT_EQ(line.emu->targetSerialInputDropped(), 100u);
    EXPECT_EQ(line.send("b"), 0u);
    EXPECT_EQ(line.emu->targetSerialInputDropped(), 101u);

    // At the pin the bytes still count against the bound; each one received frees a place.
    line.go();
    ASSERT_EQ(line.runUntilOutput(3), bytesOf("bbb"));
    const size_t waiting = line.emu->targetSerialInputWaiting();
    EXPECT_LE(waiting, limit - 3);
    EXPECT_EQ(line.send(std::string(10, 'c')), limit - waiting);
    EXPECT_EQ(line.emu->targetSerialInputWaiting(), limit);
}

TEST(TargetSerialLine, InputIsKeptWhileTheReceiverIsOff) {
    // REN is set only after a delay loop that runs with the input already at the pin: the
    // input is kept for the receiver, not lost as on a wire.
    Bytes program{0x7F, 0x00,   // MOV R7,#0
                  0xDF, 0xFE};  // DJNZ R7,$   (256 turns, 512 cycles)
    const Bytes echo = echoPlusOneProgram(0xFF, true);  // its jumps are relative
    program.insert(program.end(), echo.begin(), echo.end());
    Line line(program);
    line.send("q");
    line.go();
    EXPECT_EQ(line.runUntilOutput(1), bytesOf("r"));
    ASSERT_EQ(line.cycles.size(), 1u);
    EXPECT_GT(line.cycles[0], 512u);
}
