/*
 * Holds the information space's bytes: a zero-filled configuration block whose length depends on
 * the variant, a clock count kept as a plain integer and turned into five bytes only when read or
 * written, and three identification texts padded with zeros. read tries each area in turn and
 * returns 0 for any other address. write checks the whole block before storing any byte, and a
 * block that touches the counter is decoded back into the count.
 */
#include "info_space.h"

namespace qmx::emu {

InfoSpace::InfoSpace(Variant variant) : variant_(variant), config_(configBlockLength(variant), 0) {
    setTexts(variant == Variant::Bond ? "P89LPC932A1" : "80C52",
             "QMX-51 virtual", variant == Variant::Bond ? "NV-BOND-0001" : "NV-STD-0001");
}

void InfoSpace::reset() {
    config_.assign(configBlockLength(variant_), 0);
    clocks_ = 0;
}

void InfoSpace::setTexts(std::string mcuType, std::string emulatorType, std::string emulatorId) {
    mcuType_ = std::move(mcuType);
    emulatorType_ = std::move(emulatorType);
    emulatorId_ = std::move(emulatorId);
}

unsigned InfoSpace::clocksPerCycle() const {
    // Only the Std variant honours the six-clock bit. Bond always counts twelve clocks per machine
    // cycle, so addMachineCycles(10) adds 120 there.
    if (variant_ == Variant::Std && (config_[0] & kSixClockBit)) return 6;
    return 12;
}

std::array<uint8_t, InfoSpace::kCounterLength> InfoSpace::encodeCounter(uint64_t clocks) {
    // Example: 100 clocks encode as b0 = 100 & 0x3F = 36, b1 = 100 >> 6 = 1, b2 to b4 = 0, and
    // decodeCounter gives 36 + (1 << 6) = 100. Five bytes hold bits 0-37, so larger counts lose
    // their upper bits.
    return {static_cast<uint8_t>(clocks & 0x3F), static_cast<uint8_t>(clocks >> 6),
            static_cast<uint8_t>(clocks >> 14), static_cast<uint8_t>(clocks >> 22),
            static_cast<uint8_t>(clocks >> 30)};
}

uint64_t InfoSpace::decodeCounter(const std::array<uint8_t, kCounterLength>& b) {
    return uint64_t(b[0] & 0x3F) + (uint64_t(b[1]) << 6) + (uint64_t(b[2]) << 14) +
           (uint64_t(b[3]) << 22) + (uint64_t(b[4]) << 30);
}

uint8_t InfoSpace::read(uint16_t address) const {
    if (inRange(address, kConfigAddress, config_.size())) return config_[address - kConfigAddress];
    if (inRange(address, kCounterAddress, kCounterLength))
        return encodeCounter(clocks_)[address - kCounterAddress];
    if (inRange(address, kMcuTypeAddress, kTextLength)) return textByte(mcuType_, address - kMcuTypeAddress);
    if (inRange(address, kEmulatorTypeAddress, kTextLength))
        return textByte(emulatorType_, address - kEmulatorTypeAddress);
    if (inRange(address, kEmulatorIdAddress, kTextLength))
        return textByte(emulatorId_, address - kEmulatorIdAddress);
    return 0;
}

bool InfoSpace::write(uint16_t address, const std::vector<uint8_t>& data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        uint32_t a = uint32_t(address) + i;
        if (a > 0xFFFF) return false;
        if (!inRange(uint16_t(a), kConfigAddress, config_.size()) && !inRange(uint16_t(a), kCounterAddress, kCounterLength))
            return false;
    }
    // Starting from the current encoding keeps the counter bytes that the block does not cover.
    // Writing only 0x21, for example, replaces bits 6-13 and leaves the rest as they were.
    auto counter = encodeCounter(clocks_);
    bool counterTouched = false;
    for (std::size_t i = 0; i < data.size(); ++i) {
        uint16_t a = uint16_t(address + i);
        if (inRange(a, kConfigAddress, config_.size())) {
            config_[a - kConfigAddress] = data[i];
        } else {
            // Every address here passed the first loop, so an address outside the configuration
            // block must be a counter byte.
            counter[a - kCounterAddress] = data[i];
            counterTouched = true;
        }
    }
    if (counterTouched) clocks_ = decodeCounter(counter);
    return true;
}

}  // namespace qmx::emu
