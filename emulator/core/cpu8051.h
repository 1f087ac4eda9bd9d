// An MCS-51 core: the whole instruction set with exact flags and machine-cycle counts,
// 256 bytes of internal RAM, 64 KiB code, 64 KiB XDATA, the classic 8051/8052 SFRs
// (ports, timers 0/1/2 with their counter inputs, the UART, external interrupts 0/1, two-level
// interrupts, PCON idle/power-down).
//
// No external hardware drives the pins: each port pin follows its latch. So a program that
// writes P3.2/P3.3 raises INT0/INT1 (a falling edge, or a low level, as IT0/IT1 select), and one
// that writes P3.4/P3.5 (T0/T1), P1.0 (T2) or P1.1 (T2EX) gives the counters their pulses.
//
// The core knows nothing of the wire protocol. The emulator front end steps it, reads and
// writes its memories the way a debugger does (no side effects), and collects the bytes
// that the program writes to SBUF; bytes for the receiver go in through receiveSerial().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qmx::emu {

class Cpu8051 {
public:
    Cpu8051();

    // Power-on reset: PC = 0, SP = 7, SFRs to their reset values, ports 0xFF. Memories keep
    // their contents (code and XDATA survive a reset as on real hardware).
    void reset();

    // --- Debugger access: plain reads and writes without side effects -------------------
    uint8_t code(uint16_t address) const;
    void setCode(uint16_t address, uint8_t value);
    uint8_t xdata(uint16_t address) const;
    void setXdata(uint16_t address, uint8_t value);
    // Indirectly addressed internal RAM 0x00-0xFF (what @Ri sees).
    uint8_t iram(uint8_t address) const;
    void setIram(uint8_t address, uint8_t value);
    // Directly addressed space: RAM below 0x80, SFRs from 0x80 (what a "direct" operand sees).
    uint8_t direct(uint8_t address) const;
    void setDirect(uint8_t address, uint8_t value);
    uint16_t pc() const;
    void setPc(uint16_t pc);

    // --- Execution ------------------------------------------------------------------------
    // Executes one instruction and returns the machine cycles it took. Between instructions the
    // hardware takes a pending interrupt: then this step is that interrupt's call to its vector
    // (2 cycles) and the routine's first instruction runs in the next step, so a breakpoint on
    // it is seen before it executes. In idle or power-down mode no instruction runs: step()
    // returns 1 and only the timers advance (idle) or nothing (power-down).
    int step();

    // Runs up to `maxSteps` steps (as step() counts them) and stops early:
    //   - before the step at an address whose bit is set in `breakpoints` (a 65536-bit map, bit
    //     a % 64 of word a / 64), also at the first step;
    //   - after a step that left the core in power-down, or in idle when `stopAtIdle`;
    //   - with `stopAtSelfJump`, after an unconditional jump to itself (SJMP, AJMP or LJMP) that
    //     no interrupt can leave: interrupts disabled, or none enabled that could preempt.
    enum class Stop { Limit, Breakpoint, Idle, PowerDown, SelfJump };
    struct RunOptions {
        uint64_t maxSteps = 0;
        const uint64_t* breakpoints = nullptr;
        bool stopAtIdle = true;
        bool stopAtSelfJump = false;
    };
    struct RunResult {
        Stop stop = Stop::Limit;
        uint64_t steps = 0;
        uint64_t cycles = 0;  // machine cycles of those steps
    };
    RunResult run(const RunOptions& options);

    // Machine cycles charged for the hardware's call to an interrupt vector: 2, as on the
    // MCS-51, unless changed. The reference simulator s51 charges 1; its agreement test sets 1
    // to compare cycle for cycle.
    void setInterruptCallCycles(int cycles);
    // Machine cycles since construction (reset does not clear it).
    uint64_t machineCycles() const;
    bool inIdle() const;       // PCON.0 set by the program, left by an interrupt or reset
    bool inPowerDown() const;  // PCON.1 set by the program, left only by reset
    bool inInterrupt() const;  // an interrupt service routine is in progress (until its RETI)

    // The serial port moves its frames on its own clock: one bit per machine cycle in mode 0,
    // fosc/64 (fosc/32 with SMOD) in mode 2, and in modes 1 and 3 the overflows of timer 1
    // (/32, /16 with SMOD) or, with TCLK (transmitter) or RCLK (receiver), of timer 2 (/16).
    // A frame is 8 bits in mode 0, 10 in mode 1, 11 in modes 2 and 3; it takes as long as its
    // clock takes to tick through it, so a clock that is stopped or reprogrammed mid-frame
    // holds it or changes its pace.
    //
    // Bytes the program has written to SBUF since the last call, in order. A byte is here from
    // its write; TI is set when its frame has been sent (after the stop bit). A write while a
    // frame is on the line starts the new frame at once and cuts the old one short: only the
    // new one raises TI.
    std::vector<uint8_t> takeSerialOutput();
    // Bytes arriving at the receiver's pin, in order. While REN is set and RI clear, the next
    // byte is received in one frame of the receiver's clock, counted from when the receiver
    // became ready; then it is in SBUF, RB8 holds the stop bit (the ninth bit, sent as 1, in
    // modes 2 and 3) and RI is set. Nothing is lost: bytes wait until the program takes them.
    void receiveSerial(const uint8_t* data, std::size_t size);
    std::size_t serialInputPending() const;

    // Disassembly of the instruction at `address` ("MOV A,#0x12"), and its length in bytes.
    std::string disassemble(uint16_t address, int* length = nullptr) const;

private:
    struct State;
    State* s_;  // owned; see cpu8051.cpp
public:
    ~Cpu8051();
    Cpu8051(const Cpu8051&) = delete;
    Cpu8051& operator=(const Cpu8051&) = delete;
};

}  // namespace qmx::emu
