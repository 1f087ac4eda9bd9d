#include "disassembler.h"

#include <cstdio>

#include "core/opcode_table.h"
#include "sfr.h"

namespace qmx::debugger {

int instructionLength(uint8_t opcode) { return emu::kOpcodeTable[opcode].length; }

std::string disassemble(const uint8_t* bytes, uint16_t address) {
    const uint8_t op = bytes[0];
    const emu::OpcodeInfo& info = emu::kOpcodeTable[op];
    const uint16_t next = static_cast<uint16_t>(address + info.length);
    auto direct = [](uint8_t a) {
        if (const char* name = a >= 0x80 ? sfrName(a) : nullptr) return std::string(name);
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%02X", a);
        return std::string(buf);
    };
    std::string out;
    int cursor = 1;
    char buf[16];
    for (const char* p = info.pattern; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        switch (*++p) {
        case 'd': out += direct(bytes[cursor++]); break;
        case 'D': out += direct(bytes[2]); break;
        case 'b': {
            const uint8_t b = bytes[cursor++];
            const uint8_t byte = b < 0x80 ? static_cast<uint8_t>(0x20 + (b >> 3)) : static_cast<uint8_t>(b & 0xF8);
            out += direct(byte) + "." + static_cast<char>('0' + (b & 7));
            break;
        }
        case 'i': std::snprintf(buf, sizeof buf, "#0x%02X", bytes[cursor++]); out += buf; break;
        case 'I':
            std::snprintf(buf, sizeof buf, "#0x%04X", bytes[cursor] << 8 | bytes[cursor + 1]);
            cursor += 2;
            out += buf;
            break;
        case 'r':
            std::snprintf(buf, sizeof buf, "0x%04X",
                          static_cast<uint16_t>(next + static_cast<int8_t>(bytes[cursor++])));
            out += buf;
            break;
        case 'a':
            std::snprintf(buf, sizeof buf, "0x%04X", (next & 0xF800) | ((op & 0xE0) << 3) | bytes[cursor++]);
            out += buf;
            break;
        case 'l':
            std::snprintf(buf, sizeof buf, "0x%04X", bytes[cursor] << 8 | bytes[cursor + 1]);
            cursor += 2;
            out += buf;
            break;
        default: out += *p; break;
        }
    }
    return out;
}

}  // namespace qmx::debugger
