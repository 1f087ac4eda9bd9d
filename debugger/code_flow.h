// What an 8051 instruction does to the flow of control, for line stepping and the stack walk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/opcode_table.h"

namespace qmx::debugger::code {

// LCALL or ACALL.
inline bool isCall(uint8_t opcode) { return opcode == 0x12 || (opcode & 0x1F) == 0x11; }

// The code address a jump or call at `pc` (bytes `b`) goes to.
inline std::optional<uint32_t> branchTarget(const uint8_t* b, uint32_t pc) {
    const emu::OpcodeInfo& op = emu::kOpcodeTable[b[0]];
    const std::string pattern = op.pattern ? op.pattern : "";
    if (pattern.find("%l") != std::string::npos) return (uint32_t(b[1]) << 8) | b[2];
    if (pattern.find("%a") != std::string::npos) return ((pc + 2) & 0xF800) | ((uint32_t(b[0]) & 0xE0) << 3) | b[1];
    if (pattern.find("%r") != std::string::npos)
        return (pc + op.length + static_cast<uint32_t>(static_cast<int8_t>(b[op.length - 1]))) & 0xFFFF;
    return std::nullopt;
}

}  // namespace qmx::debugger::code
