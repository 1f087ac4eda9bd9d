// The target's cycle count as the emulator last reported it, and the count when the last go or
// single step began. The register window shows both (total and last run) in QmxStd.
#pragma once

#include <cstdint>

namespace qmx {

struct CycleCounter {
    uint64_t current = 0;  // last count read from the emulator
    uint64_t start = 0;    // `current` when the last go or step began
    bool fresh = false;    // `current` was read since the last go, step or reset

    // A go or step begins: its cycles are counted from the last value read.
    void beginRun() {
        start = current;
        fresh = false;
    }
    // The target was reset.
    void reset() {
        fresh = false;
        current = 0;
        start = 0;
    }
    // Cycles of the last go or step (unsigned difference).
    uint64_t lastRun() const { return current - start; }
};

// The emulator reports the count in five bytes of 6, 8, 8, 8 and 8 significant bits,
// least significant first: b0 + b1*2^6 + b2*2^14 + b3*2^22 + b4*2^30.
inline uint64_t decodeCycleCount(const uint8_t b[5]) {
    return static_cast<uint64_t>(b[0]) + (static_cast<uint64_t>(b[1]) << 6) + (static_cast<uint64_t>(b[2]) << 14) +
           (static_cast<uint64_t>(b[3]) << 22) + (static_cast<uint64_t>(b[4]) << 30);
}

}  // namespace qmx
