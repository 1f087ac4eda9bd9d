// Running a program on the core without a link, for firmware tests in CI: the target's UART
// output goes to a sink as it is produced, bytes for its receiver come from a buffer, and the run
// ends where the program can do nothing more, or at a given address or step limit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/cpu8051.h"

namespace qmx::emu {

struct HeadlessOptions {
    std::optional<uint16_t> until;            // stop before the instruction at this address
    std::optional<uint64_t> maxInstructions;  // stop after this many steps
    std::vector<uint8_t> input;               // bytes for the target's UART receiver
};

enum class HeadlessEnd {
    SelfJump,   // an unconditional jump to itself that no interrupt can leave
    PowerDown,  // PCON.PD set
    Idle,       // PCON.IDL set with no interrupt enabled that could wake the core
    Until,      // reached the --until address
    Limit,      // the step limit ran out first
};

struct HeadlessResult {
    HeadlessEnd end = HeadlessEnd::Limit;
    uint64_t steps = 0;  // instructions, interrupt calls and idle machine cycles
    uint64_t cycles = 0;
};

// Runs `cpu` from its current state. `output` receives the target's UART bytes in order, in
// pieces, as the run goes on.
HeadlessResult runHeadless(Cpu8051& cpu, const HeadlessOptions& options,
                           const std::function<void(const std::vector<uint8_t>&)>& output);

const char* headlessEndText(HeadlessEnd end);

}  // namespace qmx::emu
