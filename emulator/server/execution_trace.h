// What a traced headless run records, for line coverage and the cycle profile: per code address
// how often its instruction ran and the machine cycles spent there, per function how often it
// was entered, and per call site the calls made there with their inclusive cycles.
//
// The headless run feeds it: every step adds to its address's cell; calls, returns and
// interrupts come in through enterCall(), enterInterrupt() and leave(), off the fast path. The
// recorder keeps a stack of frames matched by the stack pointer, so a return that leaves more
// than one frame (a stack reset) closes them all, and a RET used as a computed jump (its return
// address pushed by hand, above the frame's) closes none.
//
// Interrupt routines are entries of their own, not calls from the code they interrupted: the
// cycles of a routine (from the hardware's call to its vector up to its RETI) are left out of the
// inclusive cycles of every call it interrupted.
#pragma once

#include <cstdint>
#include <vector>

#include "code_map.h"

namespace qmx::emu {

class ExecutionTrace {
public:
    explicit ExecutionTrace(const CodeMap& map);

    struct Cell {
        uint64_t executions = 0;  // times the instruction at this address ran
        uint64_t cycles = 0;      // machine cycles charged here
    };
    struct CallSite {
        uint64_t calls = 0;
        uint64_t inclusive = 0;  // cycles from the called function's first instruction to its return
        uint32_t callee = 0;     // the called function (CodeMap index)
    };

    const CodeMap& map() const { return map_; }
    // Indexed by code address. An interrupt's call to its vector is charged to the vector; the
    // cycles the core waits in idle mode to the instruction that set PCON.IDL.
    std::vector<Cell>& cells() { return cells_; }
    const std::vector<Cell>& cells() const { return cells_; }
    // Indexed by CodeMap function: calls, interrupts and jumps into it from other code.
    std::vector<uint64_t>& entries() { return entries_; }
    const std::vector<uint64_t>& entries() const { return entries_; }
    // Indexed by the address of the LCALL or ACALL.
    const std::vector<CallSite>& callSites() const { return callSites_; }
    uint64_t cycles() const { return cycles_; }

    // A call at `site` to `target` ran; the return address is at `sp` (SP after the call); the
    // run had taken `cycles` by its end.
    void enterCall(uint16_t site, uint16_t target, uint8_t sp, uint64_t cycles);
    // The hardware called an interrupt vector, starting at `cycles`; SP is `sp` after its push.
    void enterInterrupt(uint8_t sp, uint64_t cycles);
    // A RET or RETI ran with SP at `spBefore`; `cycles` after it.
    void leave(uint8_t spBefore, uint64_t cycles);
    // The run ended after `cycles`: the frames still open are closed there.
    void finish(uint64_t cycles);

private:
    struct Frame {
        uint16_t site;
        bool interrupt;
        uint8_t sp;
        uint64_t start;
        uint64_t interruptCyclesBefore;
    };
    void close(const Frame& frame, uint64_t cycles);

    const CodeMap& map_;
    std::vector<Cell> cells_;
    std::vector<uint64_t> entries_;
    std::vector<CallSite> callSites_;
    std::vector<Frame> frames_;
    uint64_t interruptCycles_ = 0;  // cycles of the interrupt routines' runs closed so far
    uint64_t cycles_ = 0;
};

}  // namespace qmx::emu
