// Timers, interrupts, the UART, idle and power-down, reset.
#include "core/cpu8051.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using qmx::emu::Cpu8051;

namespace {

constexpr uint8_t P1 = 0x90, P3 = 0xB0, SP = 0x81, PCON = 0x87, TCON = 0x88, TMOD = 0x89,
                  TL0 = 0x8A, TL1 = 0x8B, TH0 = 0x8C, TH1 = 0x8D, SCON = 0x98, SBUF = 0x99,
                  IE = 0xA8, IP = 0xB8, T2CON = 0xC8, RCAP2L = 0xCA, RCAP2H = 0xCB, TL2 = 0xCC,
                  TH2 = 0xCD, ACC = 0xE0;
constexpr uint8_t TF1 = 0x80, TR1 = 0x40, TF0 = 0x20, TR0 = 0x10;

using Regs = std::vector<std::pair<uint8_t, uint8_t>>;

// --- timers: count machine cycles of NOPs ------------------------------------------------
struct TimerCase {
    const char* name;
    Regs before;
    int nops;
    Regs after;
};

const TimerCase kTimerCases[] = {
    // 13-bit mode: TH0 and the low five bits of TL0; the upper bits of TL0 are left alone.
    {"mode0_counts_13_bits", {{TMOD, 0x00}, {TH0, 0x12}, {TL0, 0xFF}, {TCON, TR0}}, 1,
     {{TH0, 0x13}, {TL0, 0xE0}, {TCON, TR0}}},
    {"mode0_overflow", {{TMOD, 0x00}, {TH0, 0xFF}, {TL0, 0x1E}, {TCON, TR0}}, 2,
     {{TH0, 0x00}, {TL0, 0x00}, {TCON, TR0 | TF0}}},
    {"mode1_overflow", {{TMOD, 0x01}, {TH0, 0xFF}, {TL0, 0xFE}, {TCON, TR0}}, 3,
     {{TH0, 0x00}, {TL0, 0x01}, {TCON, TR0 | TF0}}},
    {"mode1_stopped_without_tr", {{TMOD, 0x01}, {TH0, 0xFF}, {TL0, 0xFE}}, 3,
     {{TH0, 0xFF}, {TL0, 0xFE}, {TCON, 0}}},
    {"mode2_reloads_from_th", {{TMOD, 0x20}, {TH1, 0xF0}, {TL1, 0xFE}, {TCON, TR1}}, 3,
     {{TH1, 0xF0}, {TL1, 0xF1}, {TCON, TR1 | TF1}}},
    // Mode 3: TL0 runs under TR0 and raises TF0, TH0 runs under TR1 and raises TF1.
    {"mode3_split_timer0", {{TMOD, 0x03}, {TL0, 0xFF}, {TH0, 0xFE}, {TCON, TR0 | TR1}}, 2,
     {{TL0, 0x01}, {TH0, 0x00}, {TCON, TR0 | TR1 | TF0 | TF1}}},
    {"timer1_mode3_holds", {{TMOD, 0x30}, {TL1, 0x10}, {TCON, TR1}}, 5, {{TL1, 0x10}}},
    // GATE: timer 0 counts only while INT0 (P3.2) is high.
    {"gate_blocks_when_int0_low", {{TMOD, 0x09}, {P3, 0xFB}, {TL0, 0x00}, {TCON, TR0}}, 4,
     {{TL0, 0x00}}},
    {"gate_counts_when_int0_high", {{TMOD, 0x09}, {TL0, 0x00}, {TCON, TR0}}, 4, {{TL0, 0x04}}},
    {"counter_mode_sees_no_pulses", {{TMOD, 0x05}, {TL0, 0x00}, {TCON, TR0}}, 4, {{TL0, 0x00}}},
    // As a baud-rate generator (RCLK) timer 2 counts at fosc/2, six counts per machine cycle,
    // and reloads without raising TF2.
    {"timer2_baud_rate_counts_six_per_cycle",
     {{RCAP2H, 0xFF}, {RCAP2L, 0xF0}, {TH2, 0xFF}, {TL2, 0xF0}, {T2CON, 0x24}}, 1, {{TL2, 0xF6}}},
    {"timer2_baud_rate_reloads_silently",
     {{RCAP2H, 0xFF}, {RCAP2L, 0xF0}, {TH2, 0xFF}, {TL2, 0xF0}, {T2CON, 0x24}}, 3,
     {{TH2, 0xFF}, {TL2, 0xF2}, {T2CON, 0x24}}},
    // Timer 2 auto-reload from RCAP2H:RCAP2L, raising TF2.
    {"timer2_auto_reload", {{RCAP2H, 0xFF}, {RCAP2L, 0xF0}, {TH2, 0xFF}, {TL2, 0xFF}, {T2CON, 0x04}}, 2,
     {{TH2, 0xFF}, {TL2, 0xF1}, {T2CON, 0x84}}},
};

class TimerCaseTest : public ::testing::TestWithParam<TimerCase> {};

TEST_P(TimerCaseTest, CountsMachineCycles) {
    const TimerCase& c = GetParam();
    Cpu8051 cpu;  // code memory is all NOPs
    for (auto [a, v] : c.before) cpu.setDirect(a, v);
    for (int i = 0; i < c.nops; ++i) cpu.step();
    for (auto [a, v] : c.after)
        EXPECT_EQ(int(cpu.direct(a)), int(v)) << "SFR 0x" << std::hex << int(a);
}

INSTANTIATE_TEST_SUITE_P(Core, TimerCaseTest, ::testing::ValuesIn(kTimerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- interrupts ------------------------------------------------------------------------------
class Interrupts : public ::testing::Test {
protected:
    Cpu8051 cpu;
    void put(uint16_t at, std::vector<uint8_t> bytes) {
        for (uint8_t b : bytes) cpu.setCode(at++, b);
    }
    void SetUp() override {
        // Each vector holds RETI; main code at 0x100 is NOPs unless a test puts more.
        for (uint16_t v : {0x03, 0x0B, 0x13, 0x1B, 0x23, 0x2B}) put(v, {0x32});
        cpu.setPc(0x100);
    }
};

TEST_F(Interrupts, TimerOverflowVectorsAfterTheInstructionAndClearsTf) {
    cpu.setDirect(IE, 0x82);  // EA, ET0
    cpu.setDirect(TMOD, 0x01);
    cpu.setDirect(TH0, 0xFF);
    cpu.setDirect(TL0, 0xFF);
    cpu.setDirect(TCON, TR0);
    EXPECT_EQ(cpu.step(), 1);  // the NOP that overflows the timer
    EXPECT_TRUE(cpu.direct(TCON) & TF0);
    EXPECT_EQ(cpu.step(), 2);  // the call to the vector
    EXPECT_EQ(cpu.pc(), 0x0B);
    EXPECT_TRUE(cpu.inInterrupt());
    EXPECT_FALSE(cpu.direct(TCON) & TF0);
    EXPECT_EQ(cpu.direct(SP), 0x09);
    EXPECT_EQ(cpu.iram(0x08), 0x01);  // return address 0x0101, low byte first
    EXPECT_EQ(cpu.iram(0x09), 0x01);
    EXPECT_EQ(cpu.step(), 2);  // RETI
    EXPECT_EQ(cpu.pc(), 0x101);
    EXPECT_FALSE(cpu.inInterrupt());
}

TEST_F(Interrupts, HighPriorityFirstAndNotPreemptedByLow) {
    cpu.setDirect(IE, 0x8A);  // EA, ET0, ET1
    cpu.setDirect(IP, 0x08);  // timer 1 high
    cpu.setDirect(TCON, TF0 | TF1);
    cpu.step();
    EXPECT_EQ(cpu.pc(), 0x1B);
    // In the high-priority routine the pending low-priority request waits.
    put(0x1B, {0x00, 0x32});
    cpu.step();
    EXPECT_EQ(cpu.pc(), 0x1C);
    cpu.step();  // RETI
    EXPECT_EQ(cpu.pc(), 0x100);
    EXPECT_TRUE(cpu.direct(TCON) & TF0);
    // After RETI one instruction of the interrupted code runs before the next vectoring.
    cpu.step();
    EXPECT_EQ(cpu.pc(), 0x101);
    cpu.step();
    EXPECT_EQ(cpu.pc(), 0x0B);
}

TEST_F(Interrupts, HighPreemptsLowButSameLevelWaits) {
    cpu.setDirect(IE, 0x8B);  // EA, EX0, ET0, ET1
    cpu.setDirect(IP, 0x08);  // timer 1 high
    put(0x0B, {0x00, 0x00, 0x00, 0x32});
    cpu.setDirect(TCON, TF0);
    cpu.step();
    ASSERT_EQ(cpu.pc(), 0x0B);
    cpu.setDirect(TCON, 0x02);  // IE0: same (low) level, must wait
    cpu.step();
    EXPECT_EQ(cpu.pc(), 0x0C);
    cpu.setDirect(TCON, 0x02 | TF1);  // timer 1 at high level preempts
    cpu.step();
    EXPECT_EQ(cpu.pc(), 0x1B);
    cpu.step();  // RETI of the high routine back into the low one
    EXPECT_EQ(cpu.pc(), 0x0C);
    EXPECT_TRUE(cpu.inInterrupt());
}

TEST_F(Interrupts, WriteToIeDelaysVectoringByOneInstruction) {
    put(0x100, {0x75, IE, 0x82, 0x00, 0x00});  // MOV IE,#0x82 ; NOP ; NOP
    cpu.setDirect(TCON, TF0);
    cpu.step();
    EXPECT_EQ(cpu.pc(), 0x103);
    cpu.step();  // one more instruction
    EXPECT_EQ(cpu.pc(), 0x104);
    cpu.step();
    EXPECT_EQ(cpu.pc(), 0x0B);
}

TEST_F(Interrupts, BitWriteToIeDelaysVectoringByOneInstruction) {
    put(0x100, {0xD2, 0xAF, 0x00, 0x00});  // SETB EA ; NOP ; NOP
    cpu.setDirect(IE, 0x02);
    cpu.setDirect(TCON, TF0);
    cpu.step();
    cpu.step();  // one more instruction
    EXPECT_EQ(cpu.pc(), 0x103);
    cpu.step();
    EXPECT_EQ(cpu.pc(), 0x0B);
}

TEST_F(Interrupts, DisabledOrMaskedRequestsWait) {
    cpu.setDirect(TCON, TF0);
    cpu.setDirect(IE, 0x02);  // ET0 without EA
    cpu.step();
    EXPECT_EQ(cpu.pc(), 0x101);
    cpu.setDirect(IE, 0x80);  // EA without ET0
    cpu.step();
    EXPECT_EQ(cpu.pc(), 0x102);
}

// --- idle, power-down, reset ---------------------------------------------------------------
TEST_F(Interrupts, IdleRunsTimersUntilAnInterruptWakesIt) {
    put(0x100, {0x75, PCON, 0x01, 0x00});  // MOV PCON,#1 ; NOP
    cpu.setDirect(IE, 0x82);
    cpu.setDirect(TMOD, 0x01);
    cpu.setDirect(TH0, 0xFF);
    cpu.setDirect(TL0, 0xF0);
    cpu.setDirect(TCON, TR0);
    cpu.step();  // 2 cycles, TL0 = 0xF2
    EXPECT_TRUE(cpu.inIdle());
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(cpu.step(), 1);
        EXPECT_EQ(cpu.pc(), 0x103);
    }
    EXPECT_TRUE(cpu.direct(TCON) & TF0);
    EXPECT_EQ(cpu.machineCycles(), 16u);
    cpu.step();  // wakes: vector
    EXPECT_FALSE(cpu.inIdle());
    EXPECT_EQ(cpu.direct(PCON) & 1, 0);
    EXPECT_EQ(cpu.pc(), 0x0B);
    cpu.step();  // RETI resumes after the instruction that entered idle
    EXPECT_EQ(cpu.pc(), 0x103);
}

TEST_F(Interrupts, PowerDownStopsEverythingUntilReset) {
    put(0x100, {0x75, PCON, 0x02});
    cpu.setDirect(IE, 0x82);
    cpu.setDirect(TCON, TR0);
    cpu.step();
    ASSERT_TRUE(cpu.inPowerDown());
    const uint64_t cycles = cpu.machineCycles();
    const uint8_t tl0 = cpu.direct(TL0);
    cpu.setDirect(TCON, TR0 | TF0);  // not even an interrupt wakes it
    for (int i = 0; i < 5; ++i) EXPECT_EQ(cpu.step(), 1);
    EXPECT_EQ(cpu.pc(), 0x103);
    EXPECT_EQ(cpu.machineCycles(), cycles);
    EXPECT_EQ(cpu.direct(TL0), tl0);
    cpu.reset();
    EXPECT_FALSE(cpu.inPowerDown());
    EXPECT_EQ(cpu.pc(), 0);
}

// --- pins: the program's port writes drive INT0/INT1 and the counter inputs ----------------
constexpr uint8_t CLR_P3_2[] = {0xC2, 0xB2}, SETB_P3_2[] = {0xD2, 0xB2};

TEST_F(Interrupts, Int0EdgeModeLatchesAFallingEdgeOfP32) {
    // SETB IT0 ; CLR P3.2 ; NOP ; SETB P3.2 ; NOP
    put(0x100, {0xD2, 0x88, CLR_P3_2[0], CLR_P3_2[1], 0x00, SETB_P3_2[0], SETB_P3_2[1], 0x00});
    cpu.setDirect(IE, 0x81);  // EA, EX0
    cpu.step();
    cpu.step();
    EXPECT_TRUE(cpu.direct(TCON) & 0x02);  // IE0
    cpu.step();
    EXPECT_EQ(cpu.pc(), 0x03);
    EXPECT_FALSE(cpu.direct(TCON) & 0x02);  // cleared on vectoring
    cpu.step();  // RETI
    for (int i = 0; i < 3; ++i) cpu.step();
    EXPECT_EQ(cpu.pc(), 0x108);  // a rising edge requests nothing
}

TEST_F(Interrupts, Int1LevelModeFollowsP33WhileLow) {
    put(0x100, {0xC2, 0xB3});  // CLR P3.3, then NOPs
    // The routine returns with the pin still low the first time, and raises it the second:
    // DJNZ R7,+2 ; SETB P3.3 ; RETI
    put(0x13, {0xDF, 0x02, 0xD2, 0xB3, 0x32});
    cpu.setIram(7, 2);
    cpu.setDirect(IE, 0x84);  // EA, EX1; IT1 = 0: level
    cpu.step();
    EXPECT_TRUE(cpu.direct(TCON) & 0x08);  // IE1 while the pin is low
    cpu.step();
    EXPECT_EQ(cpu.pc(), 0x13);
    EXPECT_TRUE(cpu.direct(TCON) & 0x08);  // the pin, not the vectoring, controls it
    for (int i = 0; i < 12; ++i) cpu.step();
    EXPECT_EQ(cpu.iram(7), 0);  // entered twice
    EXPECT_FALSE(cpu.direct(TCON) & 0x08);
    EXPECT_FALSE(cpu.inInterrupt());
    EXPECT_GT(cpu.pc(), 0x103);
}

TEST_F(Interrupts, CountersCountFallingEdgesOfT0T1AndT2) {
    // Four times: CLR P3.4 ; CLR P3.5 ; CLR P1.0 ; SETB P3.4 ; SETB P3.5 ; SETB P1.0
    std::vector<uint8_t> code;
    for (int i = 0; i < 4; ++i)
        for (uint8_t b : {0xC2, 0xB4, 0xC2, 0xB5, 0xC2, 0x90, 0xD2, 0xB4, 0xD2, 0xB5, 0xD2, 0x90})
            code.push_back(b);
    put(0x100, code);
    cpu.setDirect(TMOD, 0x65);  // timer 0: counter, mode 1; timer 1: counter, mode 2
    cpu.setDirect(TH1, 0x80);
    cpu.setDirect(TL1, 0xFE);
    cpu.setDirect(T2CON, 0x06);  // TR2, C/T2
    cpu.setDirect(TCON, TR0 | TR1);
    for (int i = 0; i < 24; ++i) cpu.step();
    EXPECT_EQ(cpu.direct(TL0), 4);  // 4 edges, none of the 24 machine cycles
    EXPECT_EQ(cpu.direct(TH0), 0);
    EXPECT_EQ(cpu.direct(TL1), 0x82);  // 0xFE, 0xFF, reload 0x80, 0x81, 0x82
    EXPECT_TRUE(cpu.direct(TCON) & TF1);
    EXPECT_EQ(cpu.direct(TL2), 4);
}

TEST_F(Interrupts, T2exFallingEdgeCapturesTimer2) {
    put(0x100, {0xC2, 0x91});  // CLR P1.1
    cpu.setDirect(T2CON, 0x09);  // EXEN2, CP/RL2: capture
    cpu.setDirect(TH2, 0x12);
    cpu.setDirect(TL2, 0x34);
    cpu.step();
    EXPECT_EQ(cpu.direct(RCAP2H), 0x12);
    EXPECT_EQ(cpu.direct(RCAP2L), 0x34);
    EXPECT_TRUE(cpu.direct(T2CON) & 0x40);  // EXF2
}

// A timer counts from the instruction after the one that starts it; the one that stops it
// still counts.
TEST_F(Interrupts, TimerSkipsTheCyclesOfItsStartingInstruction) {
    put(0x100, {0xD2, 0x8C, 0x00, 0x00, 0xC2, 0x8C, 0x00});  // SETB TR0 ; NOP ; NOP ; CLR TR0 ; NOP
    cpu.setDirect(TMOD, 0x01);
    cpu.step();
    EXPECT_EQ(cpu.direct(TL0), 0);
    cpu.step();
    cpu.step();
    EXPECT_EQ(cpu.direct(TL0), 2);
    cpu.step();
    cpu.step();
    EXPECT_EQ(cpu.direct(TL0), 3);
}

// --- UART transmitter ------------------------------------------------------------------------
// Machine cycles from the end of the instruction that writes SBUF to TI: the frame's bits (8 in
// mode 0, 10 in mode 1, 11 in modes 2 and 3) at the mode's bit rate.
struct TransmitCase {
    const char* name;
    Regs setup;
    unsigned cycles;  // 0: TI never comes
};

// Timer 1 in mode 2 reloading 0xFF overflows once a machine cycle; timer 2 as a baud-rate
// generator counts six times a cycle, so reloading 0xFFFD it overflows twice a cycle.
const Regs kTimer1EveryCycle = {{TMOD, 0x20}, {TH1, 0xFF}, {TL1, 0xFF}, {TCON, TR1}};
Regs with(Regs a, const Regs& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const TransmitCase kTransmitCases[] = {
    {"mode0_one_bit_per_cycle", {{SCON, 0x00}}, 8},
    // A bit every 64 oscillator periods, 32 with SMOD: 11 x 64 / 12 = 58.7 cycles, 29.3.
    {"mode2_fosc_over_64", {{SCON, 0x80}}, 59},
    {"mode2_fosc_over_32_with_smod", {{SCON, 0x80}, {PCON, 0x80}}, 30},
    // A bit every 32 timer 1 overflows, 16 with SMOD.
    {"mode1_timer1", with({{SCON, 0x40}}, kTimer1EveryCycle), 320},
    {"mode1_timer1_with_smod", with({{SCON, 0x40}, {PCON, 0x80}}, kTimer1EveryCycle), 160},
    {"mode3_timer1", with({{SCON, 0xC0}}, kTimer1EveryCycle), 352},
    // TCLK: a bit every 16 timer 2 overflows, SMOD or not.
    {"mode1_timer2_tclk",
     {{SCON, 0x40}, {PCON, 0x80}, {RCAP2H, 0xFF}, {RCAP2L, 0xFD}, {TH2, 0xFF}, {TL2, 0xFD}, {T2CON, 0x14}},
     80},
    // No clock, no frame: timer 1 stopped; TCLK choosing a stopped timer 2 while timer 1 runs.
    {"mode1_timer1_stopped", {{SCON, 0x40}, {TMOD, 0x20}, {TH1, 0xFF}}, 0},
    {"mode1_tclk_timer2_stopped", with({{SCON, 0x40}, {T2CON, 0x10}}, kTimer1EveryCycle), 0},
};

class TransmitCaseTest : public ::testing::TestWithParam<TransmitCase> {};

TEST_P(TransmitCaseTest, TiComesWhenTheStopBitIsOut) {
    const TransmitCase& c = GetParam();
    Cpu8051 cpu;  // NOPs after the write
    cpu.setCode(0, 0x75);  // MOV SBUF,#'U'
    cpu.setCode(1, SBUF);
    cpu.setCode(2, 'U');
    for (auto [a, v] : c.setup) cpu.setDirect(a, v);
    cpu.step();
    EXPECT_EQ(cpu.takeSerialOutput(), std::vector<uint8_t>{'U'});  // the output has it at once
    unsigned cycles = 0;
    while (!(cpu.direct(SCON) & 0x02) && cycles < 1000) cycles += unsigned(cpu.step());
    if (c.cycles) EXPECT_EQ(cycles, c.cycles);
    else EXPECT_FALSE(cpu.direct(SCON) & 0x02) << "TI after " << cycles << " cycles";
}

INSTANTIATE_TEST_SUITE_P(Core, TransmitCaseTest, ::testing::ValuesIn(kTransmitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A write while a frame is on the line starts the new frame over it: TI comes one frame after the
// second write. The routine at the serial vector runs then, TI still set for it to clear.
TEST_F(Interrupts, WriteDuringAFrameRestartsTheTransmitter) {
    put(0x100, {0x75, SBUF, 'A', 0x00, 0x00, 0x00, 0x75, SBUF, 'B'});  // mode 0: 8-cycle frames
    cpu.setDirect(IE, 0x90);  // EA, ES
    uint64_t lastWrite = 0;
    while (cpu.pc() != 0x23) {
        cpu.step();
        if (cpu.pc() == 0x109) lastWrite = cpu.machineCycles();
        ASSERT_LT(cpu.machineCycles(), 100u);
    }
    EXPECT_EQ(lastWrite, 7u);
    EXPECT_EQ(cpu.machineCycles(), 7u + 8u + 2u);  // the frame, then the call to the vector
    EXPECT_TRUE(cpu.direct(SCON) & 0x02);
    EXPECT_EQ(cpu.takeSerialOutput(), (std::vector<uint8_t>{'A', 'B'}));
}

// --- UART receiver ---------------------------------------------------------------------------
TEST_F(Interrupts, ReceiverTakesOneByteAFrameAfterBeingReady) {
    // Mode 1, REN, timer 1 mode 2 with TH1 = 0xFD: a bit is 3 x 32 machine cycles, a frame ten.
    // JNB RI,$ ; CLR RI ; MOV A,SBUF ; JNB RI,$ ; MOV R0,SBUF
    put(0x100, {0x30, 0x98, 0xFD, 0xC2, 0x98, 0xE5, SBUF, 0x30, 0x98, 0xFD, 0xA8, SBUF});
    cpu.setDirect(TMOD, 0x20);
    cpu.setDirect(TH1, 0xFD);
    cpu.setDirect(TL1, 0xFD);  // the first overflow three cycles from now, not 256
    cpu.setDirect(TCON, TR1);
    const uint8_t text[] = {'O', 'K'};
    cpu.receiveSerial(text, 2);
    cpu.step();
    EXPECT_EQ(cpu.pc(), 0x100);  // REN clear: nothing arrives
    cpu.setDirect(SCON, 0x50);
    while (cpu.pc() == 0x100) cpu.step();
    EXPECT_GE(cpu.machineCycles(), 2u + 960u);
    EXPECT_LT(cpu.machineCycles(), 2u + 960u + 4u);
    EXPECT_EQ(cpu.direct(SCON), 0x55);  // RI and the stop bit in RB8
    cpu.step();                          // CLR RI: the next frame starts
    cpu.step();
    EXPECT_EQ(cpu.direct(ACC), 'O');     // read before the second byte overwrites SBUF
    while (cpu.pc() == 0x107) cpu.step();
    cpu.step();
    EXPECT_EQ(cpu.iram(0), 'K');
    EXPECT_EQ(cpu.serialInputPending(), 0u);
}

// --- run(): many steps with stops -------------------------------------------------------------
TEST_F(Interrupts, RunStopsAtBreakpointsIdlePowerDownSelfJumpAndLimit) {
    std::vector<uint64_t> map(1024, 0);
    auto arm = [&](uint16_t a) { map[a >> 6] |= uint64_t(1) << (a & 63); };
    Cpu8051::RunOptions o;
    o.maxSteps = 1000;
    o.breakpoints = map.data();
    arm(0x105);
    auto r = cpu.run(o);  // NOPs from 0x100
    EXPECT_EQ(r.stop, Cpu8051::Stop::Breakpoint);
    EXPECT_EQ(r.steps, 5u);
    EXPECT_EQ(r.cycles, 5u);
    EXPECT_EQ(cpu.pc(), 0x105);
    EXPECT_EQ(cpu.run(o).steps, 0u);  // also before the first step

    o.breakpoints = nullptr;
    o.maxSteps = 7;
    r = cpu.run(o);
    EXPECT_EQ(r.stop, Cpu8051::Stop::Limit);
    EXPECT_EQ(cpu.pc(), 0x10C);

    put(0x10C, {0x75, PCON, 0x01});  // idle
    o.maxSteps = 1000;
    r = cpu.run(o);
    EXPECT_EQ(r.stop, Cpu8051::Stop::Idle);
    EXPECT_EQ(r.steps, 1u);
    o.stopAtIdle = false;
    o.maxSteps = 10;
    r = cpu.run(o);  // idle steps go on
    EXPECT_EQ(r.stop, Cpu8051::Stop::Limit);
    EXPECT_EQ(r.cycles, 10u);

    cpu.reset();
    put(0x0000, {0x02, 0x00, 0x00});  // LJMP $
    o.stopAtSelfJump = true;
    o.maxSteps = 1000;
    r = cpu.run(o);
    EXPECT_EQ(r.stop, Cpu8051::Stop::SelfJump);
    EXPECT_EQ(r.steps, 1u);
    cpu.setDirect(IE, 0x82);  // a timer interrupt could still leave it
    EXPECT_EQ(cpu.run(o).stop, Cpu8051::Stop::Limit);
    cpu.setDirect(IE, 0x00);
    o.stopAtSelfJump = false;  // not asked for: the jump runs on, and it is not idle
    o.stopAtIdle = true;
    EXPECT_EQ(cpu.run(o).stop, Cpu8051::Stop::Limit);
    o.stopAtSelfJump = true;
    put(0x0000, {0x75, PCON, 0x02});
    r = cpu.run(o);
    EXPECT_EQ(r.stop, Cpu8051::Stop::PowerDown);
}

TEST(Reset, SetsSfrsAndKeepsMemories) {
    Cpu8051 cpu;
    cpu.setCode(0x10, 0x55);
    cpu.setXdata(0x10, 0x66);
    cpu.setIram(0x10, 0x77);
    cpu.setDirect(SP, 0x40);
    cpu.setDirect(P1, 0x00);
    cpu.setDirect(ACC, 0x12);
    cpu.setPc(0x1234);
    cpu.reset();
    EXPECT_EQ(cpu.pc(), 0);
    EXPECT_EQ(cpu.direct(SP), 0x07);
    for (uint8_t port : {0x80, 0x90, 0xA0, 0xB0}) EXPECT_EQ(cpu.direct(port), 0xFF);
    EXPECT_EQ(cpu.direct(ACC), 0);
    EXPECT_EQ(cpu.code(0x10), 0x55);
    EXPECT_EQ(cpu.xdata(0x10), 0x66);
    EXPECT_EQ(cpu.iram(0x10), 0x77);
}

}  // namespace
