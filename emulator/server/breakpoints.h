// Address breakpoints of the emulator: a fixed capacity, as in the hardware, and a bitmap so
// that the run loop's check before every instruction costs one lookup. The core's run loop reads
// the bitmap directly (words()).
#pragma once

#include <cstdint>
#include <vector>

namespace qmx::emu {

class BreakpointTable {
public:
    enum class SetResult { Added, AlreadySet, Full };

    explicit BreakpointTable(unsigned capacity = 30) : capacity_(capacity) {}

    SetResult set(uint16_t address) {
        if (isSet(address)) return SetResult::AlreadySet;
        if (count_ >= capacity_) return SetResult::Full;
        map_[address >> 6] |= uint64_t(1) << (address & 63);
        ++count_;
        return SetResult::Added;
    }
    void clear() {
        for (auto& w : map_) w = 0;
        count_ = 0;
    }
    bool isSet(uint16_t address) const { return (map_[address >> 6] >> (address & 63)) & 1; }
    // Bit a % 64 of word a / 64 is set for a breakpoint at a; nullptr when none is set.
    const uint64_t* words() const { return count_ ? map_ : nullptr; }
    unsigned count() const { return count_; }
    unsigned capacity() const { return capacity_; }
    std::vector<uint16_t> addresses() const {
        std::vector<uint16_t> out;
        for (uint32_t a = 0; a < 0x10000 && out.size() < count_; ++a)
            if (isSet(uint16_t(a))) out.push_back(uint16_t(a));
        return out;
    }

private:
    uint64_t map_[0x10000 / 64] = {};
    unsigned count_ = 0;
    unsigned capacity_;
};

}  // namespace qmx::emu
