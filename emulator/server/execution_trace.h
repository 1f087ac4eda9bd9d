// What a traced headless run records, for line coverage and the cycle profile: per code address
// how often its instruction ran and the machine cycles spent there, per function how often it
// was entered, and per call site and called function the calls made with their inclusive
// cycles.
//
// The headless run feeds it: every step adds to its address's cell; calls, returns and
// interrupts come in through enterCall(), enterInterrupt() and leave(), off the fast path. The
// recorder keeps a stack of frames matched by their return addresses, so a return that leaves
// more than one frame (a stack reset) closes them all, and a RET used as a computed jump (as
// SDCC's banked calls do) closes none. A call through a pointer goes through a library helper
// that jumps on to the function (JMP @A+DPTR, or a RET to it): redirect() makes that function
// the call's callee.
//
// Interrupt routines are entries of their own, not calls from the code they interrupted: the
// cycles of a routine (from the hardware's call to its vector up to its RETI) are left out of the
// inclusive cycles of every call it interrupted.
#pragma once

#include <cstdint>
#include <unordered_map>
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
    struct CallEdge {
        uint16_t site = 0;       // the LCALL or ACALL
        uint32_t callee = 0;     // the called function (CodeMap index)
        uint64_t calls = 0;
        uint64_t inclusive = 0;  // cycles from the called function's first instruction to its return
    };

    const CodeMap& map() const { return map_; }
    // Indexed by code address. An interrupt's call to its vector is charged to the vector; the
    // cycles the core waits in idle mode to the instruction that set PCON.IDL.
    std::vector<Cell>& cells() { return cells_; }
    const std::vector<Cell>& cells() const { return cells_; }
    // Indexed by CodeMap function: calls, interrupts and jumps into it from other code.
    std::vector<uint64_t>& entries() { return entries_; }
    const std::vector<uint64_t>& entries() const { return entries_; }
    // The calls made, one edge per call site and callee, in the order they first returned.
    const std::vector<CallEdge>& callEdges() const { return edges_; }
    uint64_t cycles() const { return cycles_; }

    // A call at `site` to `target` ran and will return to `returnTo`; the run had taken
    // `cycles` by its end.
    void enterCall(uint16_t site, uint16_t target, uint16_t returnTo, uint64_t cycles) {
        frames_.push_back({site, returnTo, map_.functionAt(target), false, cycles, interruptCycles_});
    }
    // The hardware called an interrupt vector from `returnTo`, starting at `cycles`.
    void enterInterrupt(uint16_t returnTo, uint64_t cycles) {
        frames_.push_back({0, returnTo, 0, true, cycles, interruptCycles_});
    }
    // The innermost call's code went on to the start of `function` by a computed jump: that is
    // the function the call reached.
    void redirect(uint32_t function) {
        if (!frames_.empty() && !frames_.back().interrupt) frames_.back().callee = function;
    }
    // A RET or RETI ran and went to `to`; `cycles` after it. It returns from the innermost
    // frame that returns there, and the frames above that one were left without a return of
    // their own (a stack reset). A return to no frame's address is a computed jump: false.
    bool leave(uint16_t to, uint64_t cycles) {
        if (!frames_.empty() && frames_.back().returnTo == to) {
            close(frames_.back(), cycles);
            frames_.pop_back();
            return true;
        }
        for (size_t i = frames_.size(); i-- > 0;) {
            if (frames_[i].returnTo != to) continue;
            while (frames_.size() > i) {
                close(frames_.back(), cycles);
                frames_.pop_back();
            }
            return true;
        }
        return false;
    }
    // The run ended after `cycles`: the frames still open are closed there.
    void finish(uint64_t cycles);

private:
    struct Frame {
        uint16_t site;
        uint16_t returnTo;
        uint32_t callee;
        bool interrupt;
        uint64_t start;
        uint64_t interruptCyclesBefore;
    };
    void close(const Frame& frame, uint64_t cycles) {
        const uint64_t inclusive = cycles - frame.start - (interruptCycles_ - frame.interruptCyclesBefore);
        if (frame.interrupt) {
            interruptCycles_ += inclusive;
            return;
        }
        CallEdge& edge = edgeFor(frame.site, frame.callee);
        ++edge.calls;
        edge.inclusive += inclusive;
    }
    CallEdge& edgeFor(uint16_t site, uint32_t callee) {
        const uint32_t first = firstEdge_[site];
        if (first != kNoEdge && edges_[first].callee == callee) return edges_[first];
        return otherEdge(site, callee);
    }
    CallEdge& otherEdge(uint16_t site, uint32_t callee);

    static constexpr uint32_t kNoEdge = 0xFFFFFFFF;
    const CodeMap& map_;
    std::vector<Cell> cells_;
    std::vector<uint64_t> entries_;
    std::vector<CallEdge> edges_;
    std::vector<uint32_t> firstEdge_;                    // by site: its first callee's edge
    std::unordered_map<uint64_t, uint32_t> otherEdges_;  // (site, callee) -> edge, for the rest
    std::vector<Frame> frames_;
    uint64_t interruptCycles_ = 0;  // cycles of the interrupt routines' runs closed so far
    uint64_t cycles_ = 0;
};

}  // namespace qmx::emu
