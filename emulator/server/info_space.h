// The emulator's information space (space code 7): the configuration block the driver writes
// at every connection, the oscillator-clock counter and three identification texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "variant.h"

namespace qmx::emu {

class InfoSpace {
public:
    static constexpr uint16_t kConfigAddress = 0x00;
    static constexpr uint16_t kCounterAddress = 0x20;
    static constexpr std::size_t kCounterLength = 5;
    static constexpr uint16_t kMcuTypeAddress = 0xA0;
    static constexpr uint16_t kEmulatorTypeAddress = 0xC0;
    static constexpr uint16_t kEmulatorIdAddress = 0xE0;
    static constexpr std::size_t kTextLength = 15;
    // Bit of the QmxStd auxiliary options byte that selects six oscillator clocks per machine
    // cycle instead of twelve.
    static constexpr uint8_t kSixClockBit = 0x04;

    explicit InfoSpace(Variant variant);

    // Back to power-on contents: configuration zeroed, counter 0.
    void reset();

    uint8_t read(uint16_t address) const;
    // False (and nothing written) when any byte of the block falls outside the writable
    // areas: the configuration block and the counter.
    bool write(uint16_t address, const std::vector<uint8_t>& data);

    const std::vector<uint8_t>& config() const { return config_; }

    // Oscillator clocks counted since power-on (or since the driver last wrote the counter).
    uint64_t clocks() const { return clocks_; }
    void setClocks(uint64_t clocks) { clocks_ = clocks; }
    // Adds the clocks of `machineCycles` cycles at the current clock rate.
    void addMachineCycles(uint64_t machineCycles) { clocks_ += machineCycles * clocksPerCycle(); }
    unsigned clocksPerCycle() const;

    // The counter's wire encoding: b0 holds bits 0-5, b1..b4 the next 8 bits each.
    static std::array<uint8_t, kCounterLength> encodeCounter(uint64_t clocks);
    static uint64_t decodeCounter(const std::array<uint8_t, kCounterLength>& bytes);

    void setTexts(std::string mcuType, std::string emulatorType, std::string emulatorId);

private:
    static bool inRange(uint16_t address, uint16_t start, std::size_t length) {
        return address >= start && address < start + length;
    }
    static uint8_t textByte(const std::string& text, std::size_t index) {
        return index < text.size() ? static_cast<uint8_t>(text[index]) : 0;
    }

    Variant variant_;
    std::vector<uint8_t> config_;
    uint64_t clocks_ = 0;
    std::string mcuType_, emulatorType_, emulatorId_;
};

}  // namespace qmx::emu
