// The two emulator models the virtual emulator can stand in for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmx::emu {

enum class Variant {
    Bond,  // LPC93X bondout emulator: 20-byte configuration block, system space 0x15
    Std,   // classic 8051 emulator: one auxiliary options byte, six-clock option
};

inline const char* variantName(Variant v) { return v == Variant::Bond ? "bond" : "std"; }

// Length of the configuration block at information-space address 0.
inline std::size_t configBlockLength(Variant v) { return v == Variant::Bond ? 20 : 1; }

}  // namespace qmx::emu
