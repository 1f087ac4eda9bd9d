// Disassembly of 8051 code bytes read from the target (for x/Ni and the stop location).
#pragma once

#include <cstdint>
#include <string>

namespace qmx::debugger {

// Length in bytes (1..3) of the instruction whose opcode is `opcode`.
int instructionLength(uint8_t opcode);

// The instruction at `address` whose bytes start at `bytes` (at least instructionLength()
// of them): "LCALL 0x0062", "MOV SCON,#0x50".
std::string disassemble(const uint8_t* bytes, uint16_t address);

}  // namespace qmx::debugger
