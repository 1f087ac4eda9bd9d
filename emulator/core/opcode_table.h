// One table describing all 256 MCS-51 opcodes: length in bytes, machine cycles and the
// mnemonic pattern. The core, the disassembler and the tests all read it.
#pragma once

#include <cstdint>
#include <string>

namespace qmx::emu {

struct OpcodeInfo {
    uint8_t length;   // 1..3 bytes
    uint8_t cycles;   // machine cycles: 1, 2 or 4
    // Mnemonic pattern. Operand placeholders, filled from the bytes after the opcode in order:
    //   %d  direct address (byte)          %b  bit address (byte)
    //   %i  immediate byte (#0x..)         %I  immediate 16-bit (#0x....)
    //   %r  relative jump target           %a  11-bit absolute target (AJMP/ACALL)
    //   %l  16-bit address (LJMP/LCALL)
    //   %D  direct address taken from the third byte without consuming it: MOV dir,dir is
    //       encoded source first, destination second, and printed destination first
    const char* pattern;
};

extern const OpcodeInfo kOpcodeTable[256];

// Name of the 8052 special function register at direct address 0x80-0xFF, or nullptr.
const char* sfrName(uint8_t address);

// The instruction whose bytes start at `bytes` (as many as its length), placed at `address`,
// as assembler text ("MOV A,#0x12"); direct addresses of SFRs print by name.
std::string formatInstruction(const uint8_t* bytes, uint16_t address);

// Opcode 0xA5 is not defined by the MCS-51; this core runs it as a one-byte, one-cycle no-op.
constexpr uint8_t kReservedOpcode = 0xA5;

}  // namespace qmx::emu
