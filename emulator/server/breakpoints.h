// Address breakpoints of the emulator: a fixed capacity, as in the hardware, and a bitmap so
// that the run loop's check before every instruction costs one lookup.
#pragma once

#include <bitset>
#include <cstdint>
#include <vector>

namespace qmx::emu {

class BreakpointTable {
public:
    enum class SetResult { Added, AlreadySet, Full };

    explicit BreakpointTable(unsigned capacity = 30) : capacity_(capacity) {}

    SetResult set(uint16_t address) {
        if (map_.test(address)) return SetResult::AlreadySet;
        if (count_ >= capacity_) return SetResult::Full;
        map_.set(address);
        ++count_;
        return SetResult::Added;
    }
    void clear() {
        map_.reset();
        count_ = 0;
    }
    bool isSet(uint16_t address) const { return map_.test(address); }
    unsigned count() const { return count_; }
    unsigned capacity() const { return capacity_; }
    std::vector<uint16_t> addresses() const {
        std::vector<uint16_t> out;
        for (uint32_t a = 0; a < 0x10000 && out.size() < count_; ++a)
            if (map_.test(a)) out.push_back(uint16_t(a));
        return out;
    }

private:
    std::bitset<0x10000> map_;
    unsigned count_ = 0;
    unsigned capacity_;
};

}  // namespace qmx::emu
