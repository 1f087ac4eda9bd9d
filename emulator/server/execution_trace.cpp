#include "execution_trace.h"

namespace qmx::emu {

ExecutionTrace::ExecutionTrace(const CodeMap& map)
    : map_(map), cells_(0x10000), entries_(map.functions().size(), 0), callSites_(0x10000) {
    frames_.reserve(256);
}

void ExecutionTrace::enterCall(uint16_t site, uint16_t target, uint8_t sp, uint64_t cycles) {
    frames_.push_back({site, false, sp, cycles, interruptCycles_});
    callSites_[site].callee = map_.functionAt(target);
}

void ExecutionTrace::enterInterrupt(uint8_t sp, uint64_t cycles) {
    frames_.push_back({0, true, sp, cycles, interruptCycles_});
}

void ExecutionTrace::leave(uint8_t spBefore, uint64_t cycles) {
    // Frames above the returning one were left without a return of their own.
    while (!frames_.empty() && frames_.back().sp > spBefore) {
        close(frames_.back(), cycles);
        frames_.pop_back();
    }
    if (!frames_.empty() && frames_.back().sp == spBefore) {
        close(frames_.back(), cycles);
        frames_.pop_back();
    }
}

void ExecutionTrace::finish(uint64_t cycles) {
    while (!frames_.empty()) {
        close(frames_.back(), cycles);
        frames_.pop_back();
    }
    cycles_ = cycles;
}

void ExecutionTrace::close(const Frame& frame, uint64_t cycles) {
    const uint64_t inclusive = cycles - frame.start - (interruptCycles_ - frame.interruptCyclesBefore);
    if (frame.interrupt) {
        interruptCycles_ += inclusive;
    } else {
        CallSite& site = callSites_[frame.site];
        ++site.calls;
        site.inclusive += inclusive;
    }
}

}  // namespace qmx::emu
