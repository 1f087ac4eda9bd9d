/*
 * Thin wrappers over the emulator core: instruction lengths come from its opcode table, and
 * instruction text from its formatter.
 */
#include "disassembler.h"

#include <cstdio>

#include "core/opcode_table.h"
#include "sfr.h"

namespace qmx::debugger {

int instructionLength(uint8_t opcode) { return emu::kOpcodeTable[opcode].length; }

std::string disassemble(const uint8_t* bytes, uint16_t address) { return emu::formatInstruction(bytes, address); }

}  // namespace qmx::debugger
