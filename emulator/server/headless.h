// Running a program on the core without a link, for firmware tests in CI: the target's UART
// output goes to a sink as it is produced, bytes for its receiver come from a buffer, and the run
// ends with the program's own verdict, where the program can do nothing more, or at a given
// address, instruction count or cycle count.
//
// The verdict: a byte the program writes to XDATA 0xFFFF (MOVX @DPTR, or MOVX @Ri with P2 =
// 0xFF) ends the run after that instruction; 0 is a pass, any other value a failure. From C:
//     *(volatile __xdata unsigned char *)0xFFFF = failures;
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/cpu8051.h"

namespace qmx::emu {

class ExecutionTrace;

constexpr uint16_t kVerdictAddress = 0xFFFF;

struct HeadlessOptions {
    std::optional<uint16_t> until;            // stop before the instruction at this address
    std::optional<uint64_t> maxInstructions;  // stop after this many steps
    std::optional<uint64_t> maxCycles;        // stop after the step that reaches this many cycles
    std::vector<uint8_t> input;               // bytes for the target's UART receiver
    // When set, every instruction is recorded into it (coverage, profile): the run steps the
    // core one instruction at a time instead of letting it run. It ends exactly as without.
    ExecutionTrace* trace = nullptr;
};

enum class HeadlessEnd {
    Pass,              // the program wrote 0 to XDATA 0xFFFF
    Fail,              // the program wrote another value there
    Until,             // reached the --until address
    SelfJump,          // an unconditional jump to itself that no interrupt can leave
    PowerDown,         // PCON.PD set
    Idle,              // PCON.IDL set with no interrupt enabled that could wake the core
    InstructionLimit,  // the step limit ran out first
    CycleLimit,        // the cycle limit ran out first
};

// Exit statuses of `qmx-emu --run`.
enum HeadlessStatus : int {
    kStatusPass = 0,       // verdict 0, or the --until address reached
    kStatusFail = 1,       // a non-zero verdict
    kStatusUsage = 2,      // a usage or file error (no run)
    kStatusLimit = 3,      // the instruction or cycle limit ran out
    kStatusNoVerdict = 4,  // the program stopped by itself without a verdict: self-jump, power-down, idle
};

struct HeadlessResult {
    HeadlessEnd end = HeadlessEnd::InstructionLimit;
    uint64_t steps = 0;  // instructions, interrupt calls and idle machine cycles
    uint64_t cycles = 0;
    uint8_t verdict = 0;  // Pass, Fail: the byte written
};

// Runs `cpu` from its current state, with the MCS-51's two-cycle interrupt call (the core's
// default, set again here). `output` receives the target's UART bytes in order, in pieces, as
// the run goes on.
HeadlessResult runHeadless(Cpu8051& cpu, const HeadlessOptions& options,
                           const std::function<void(const std::vector<uint8_t>&)>& output);

int headlessStatus(HeadlessEnd end);
const char* headlessEndName(HeadlessEnd end);  // one word for the summary line: "pass", "self-jump"
const char* headlessEndText(HeadlessEnd end);  // in words

}  // namespace qmx::emu
