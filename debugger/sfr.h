// The special function registers and bit names of the 8051/8052, for `print`, `x` and `set`
// by name and for the disassembler's operands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qmx::debugger {

// Address 0x80-0xFF of a register name ("SCON", "acc"; case-insensitive), if it is one.
std::optional<uint8_t> sfrAddress(const std::string& name);
// Name of the register at `address`, or nullptr.
const char* sfrName(uint8_t address);

struct SfrBit {
    uint8_t byteAddress;  // the bit-addressable register holding it
    uint8_t bit;          // 0..7
};
// A bit name ("TI", "P1_0", "EA"; case-insensitive), if it is one.
std::optional<SfrBit> sfrBit(const std::string& name);

}  // namespace qmx::debugger
