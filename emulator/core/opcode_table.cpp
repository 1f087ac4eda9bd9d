#include "opcode_table.h"

#include <cstdio>

namespace qmx::emu {

// {length, machine cycles, mnemonic pattern}, indexed by opcode.
const OpcodeInfo kOpcodeTable[256] = {
    {1, 1, "NOP"},  // 0x00
    {2, 2, "AJMP %a"},  // 0x01
    {3, 2, "LJMP %l"},  // 0x02
    {1, 1, "RR A"},  // 0x03
    {1, 1, "INC A"},  // 0x04
    {2, 1, "INC %d"},  // 0x05
    {1, 1, "INC @R0"},  // 0x06
    {1, 1, "INC @R1"},  // 0x07
    {1, 1, "INC R0"},  // 0x08
    {1, 1, "INC R1"},  // 0x09
    {1, 1, "INC R2"},  // 0x0A
    {1, 1, "INC R3"},  // 0x0B
    {1, 1, "INC R4"},  // 0x0C
    {1, 1, "INC R5"},  // 0x0D
    {1, 1, "INC R6"},  // 0x0E
    {1, 1, "INC R7"},  // 0x0F
    {3, 2, "JBC %b,%r"},  // 0x10
    {2, 2, "ACALL %a"},  // 0x11
    {3, 2, "LCALL %l"},  // 0x12
    {1, 1, "RRC A"},  // 0x13
    {1, 1, "DEC A"},  // 0x14
    {2, 1, "DEC %d"},  // 0x15
    {1, 1, "DEC @R0"},  // 0x16
    {1, 1, "DEC @R1"},  // 0x17
    {1, 1, "DEC R0"},  // 0x18
    {1, 1, "DEC R1"},  // 0x19
    {1, 1, "DEC R2"},  // 0x1A
    {1, 1, "DEC R3"},  // 0x1B
    {1, 1, "DEC R4"},  // 0x1C
    {1, 1, "DEC R5"},  // 0x1D
    {1, 1, "DEC R6"},  // 0x1E
    {1, 1, "DEC R7"},  // 0x1F
    {3, 2, "JB %b,%r"},  // 0x20
    {2, 2, "AJMP %a"},  // 0x21
    {1, 2, "RET"},  // 0x22
    {1, 1, "RL A"},  // 0x23
    {2, 1, "ADD A,%i"},  // 0x24
    {2, 1, "ADD A,%d"},  // 0x25
    {1, 1, "ADD A,@R0"},  // 0x26
    {1, 1, "ADD A,@R1"},  // 0x27
    {1, 1, "ADD A,R0"},  // 0x28
    {1, 1, "ADD A,R1"},  // 0x29
    {1, 1, "ADD A,R2"},  // 0x2A
    {1, 1, "ADD A,R3"},  // 0x2B
    {1, 1, "ADD A,R4"},  // 0x2C
    {1, 1, "ADD A,R5"},  // 0x2D
    {1, 1, "ADD A,R6"},  // 0x2E
    {1, 1, "ADD A,R7"},  // 0x2F
    {3, 2, "JNB %b,%r"},  // 0x30
    {2, 2, "ACALL %a"},  // 0x31
    {1, 2, "RETI"},  // 0x32
    {1, 1, "RLC A"},  // 0x33
    {2, 1, "ADDC A,%i"},  // 0x34
    {2, 1, "ADDC A,%d"},  // 0x35
    {1, 1, "ADDC A,@R0"},  // 0x36
    {1, 1, "ADDC A,@R1"},  // 0x37
    {1, 1, "ADDC A,R0"},  // 0x38
    {1, 1, "ADDC A,R1"},  // 0x39
    {1, 1, "ADDC A,R2"},  // 0x3A
    {1, 1, "ADDC A,R3"},  // 0x3B
    {1, 1, "ADDC A,R4"},  // 0x3C
    {1, 1, "ADDC A,R5"},  // 0x3D
    {1, 1, "ADDC A,R6"},  // 0x3E
    {1, 1, "ADDC A,R7"},  // 0x3F
    {2, 2, "JC %r"},  // 0x40
    {2, 2, "AJMP %a"},  // 0x41
    {2, 1, "ORL %d,A"},  // 0x42
    {3, 2, "ORL %d,%i"},  // 0x43
    {2, 1, "ORL A,%i"},  // 0x44
    {2, 1, "ORL A,%d"},  // 0x45
    {1, 1, "ORL A,@R0"},  // 0x46
    {1, 1, "ORL A,@R1"},  // 0x47
    {1, 1, "ORL A,R0"},  // 0x48
    {1, 1, "ORL A,R1"},  // 0x49
    {1, 1, "ORL A,R2"},  // 0x4A
    {1, 1, "ORL A,R3"},  // 0x4B
    {1, 1, "ORL A,R4"},  // 0x4C
    {1, 1, "ORL A,R5"},  // 0x4D
    {1, 1, "ORL A,R6"},  // 0x4E
    {1, 1, "ORL A,R7"},  // 0x4F
    {2, 2, "JNC %r"},  // 0x50
    {2, 2, "ACALL %a"},  // 0x51
    {2, 1, "ANL %d,A"},  // 0x52
    {3, 2, "ANL %d,%i"},  // 0x53
    {2, 1, "ANL A,%i"},  // 0x54
    {2, 1, "ANL A,%d"},  // 0x55
    {1, 1, "ANL A,@R0"},  // 0x56
    {1, 1, "ANL A,@R1"},  // 0x57
    {1, 1, "ANL A,R0"},  // 0x58
    {1, 1, "ANL A,R1"},  // 0x59
    {1, 1, "ANL A,R2"},  // 0x5A
    {1, 1, "ANL A,R3"},  // 0x5B
    {1, 1, "ANL A,R4"},  // 0x5C
    {1, 1, "ANL A,R5"},  // 0x5D
    {1, 1, "ANL A,R6"},  // 0x5E
    {1, 1, "ANL A,R7"},  // 0x5F
    {2, 2, "JZ %r"},  // 0x60
    {2, 2, "AJMP %a"},  // 0x61
    {2, 1, "XRL %d,A"},  // 0x62
    {3, 2, "XRL %d,%i"},  // 0x63
    {2, 1, "XRL A,%i"},  // 0x64
    {2, 1, "XRL A,%d"},  // 0x65
    {1, 1, "XRL A,@R0"},  // 0x66
    {1, 1, "XRL A,@R1"},  // 0x67
    {1, 1, "XRL A,R0"},  // 0x68
    {1, 1, "XRL A,R1"},  // 0x69
    {1, 1, "XRL A,R2"},  // 0x6A
    {1, 1, "XRL A,R3"},  // 0x6B
    {1, 1, "XRL A,R4"},  // 0x6C
    {1, 1, "XRL A,R5"},  // 0x6D
    {1, 1, "XRL A,R6"},  // 0x6E
    {1, 1, "XRL A,R7"},  // 0x6F
    {2, 2, "JNZ %r"},  // 0x70
    {2, 2, "ACALL %a"},  // 0x71
    {2, 2, "ORL C,%b"},  // 0x72
    {1, 2, "JMP @A+DPTR"},  // 0x73
    {2, 1, "MOV A,%i"},  // 0x74
    {3, 2, "MOV %d,%i"},  // 0x75
    {2, 1, "MOV @R0,%i"},  // 0x76
    {2, 1, "MOV @R1,%i"},  // 0x77
    {2, 1, "MOV R0,%i"},  // 0x78
    {2, 1, "MOV R1,%i"},  // 0x79
    {2, 1, "MOV R2,%i"},  // 0x7A
    {2, 1, "MOV R3,%i"},  // 0x7B
    {2, 1, "MOV R4,%i"},  // 0x7C
    {2, 1, "MOV R5,%i"},  // 0x7D
    {2, 1, "MOV R6,%i"},  // 0x7E
    {2, 1, "MOV R7,%i"},  // 0x7F
    {2, 2, "SJMP %r"},  // 0x80
    {2, 2, "AJMP %a"},  // 0x81
    {2, 2, "ANL C,%b"},  // 0x82
    {1, 2, "MOVC A,@A+PC"},  // 0x83
    {1, 4, "DIV AB"},  // 0x84
    {3, 2, "MOV %D,%d"},  // 0x85
    {2, 2, "MOV %d,@R0"},  // 0x86
    {2, 2, "MOV %d,@R1"},  // 0x87
    {2, 2, "MOV %d,R0"},  // 0x88
    {2, 2, "MOV %d,R1"},  // 0x89
    {2, 2, "MOV %d,R2"},  // 0x8A
    {2, 2, "MOV %d,R3"},  // 0x8B
    {2, 2, "MOV %d,R4"},  // 0x8C
    {2, 2, "MOV %d,R5"},  // 0x8D
    {2, 2, "MOV %d,R6"},  // 0x8E
    {2, 2, "MOV %d,R7"},  // 0x8F
    {3, 2, "MOV DPTR,%I"},  // 0x90
    {2, 2, "ACALL %a"},  // 0x91
    {2, 2, "MOV %b,C"},  // 0x92
    {1, 2, "MOVC A,@A+DPTR"},  // 0x93
    {2, 1, "SUBB A,%i"},  // 0x94
    {2, 1, "SUBB A,%d"},  // 0x95
    {1, 1, "SUBB A,@R0"},  // 0x96
    {1, 1, "SUBB A,@R1"},  // 0x97
    {1, 1, "SUBB A,R0"},  // 0x98
    {1, 1, "SUBB A,R1"},  // 0x99
    {1, 1, "SUBB A,R2"},  // 0x9A
    {1, 1, "SUBB A,R3"},  // 0x9B
    {1, 1, "SUBB A,R4"},  // 0x9C
    {1, 1, "SUBB A,R5"},  // 0x9D
    {1, 1, "SUBB A,R6"},  // 0x9E
    {1, 1, "SUBB A,R7"},  // 0x9F
    {2, 2, "ORL C,/%b"},  // 0xA0
    {2, 2, "AJMP %a"},  // 0xA1
    {2, 1, "MOV C,%b"},  // 0xA2
    {1, 2, "INC DPTR"},  // 0xA3
    {1, 4, "MUL AB"},  // 0xA4
    {1, 1, "DB 0xA5"},  // 0xA5
    {2, 2, "MOV @R0,%d"},  // 0xA6
    {2, 2, "MOV @R1,%d"},  // 0xA7
    {2, 2, "MOV R0,%d"},  // 0xA8
    {2, 2, "MOV R1,%d"},  // 0xA9
    {2, 2, "MOV R2,%d"},  // 0xAA
    {2, 2, "MOV R3,%d"},  // 0xAB
    {2, 2, "MOV R4,%d"},  // 0xAC
    {2, 2, "MOV R5,%d"},  // 0xAD
    {2, 2, "MOV R6,%d"},  // 0xAE
    {2, 2, "MOV R7,%d"},  // 0xAF
    {2, 2, "ANL C,/%b"},  // 0xB0
    {2, 2, "ACALL %a"},  // 0xB1
    {2, 1, "CPL %b"},  // 0xB2
    {1, 1, "CPL C"},  // 0xB3
    {3, 2, "CJNE A,%i,%r"},  // 0xB4
    {3, 2, "CJNE A,%d,%r"},  // 0xB5
    {3, 2, "CJNE @R0,%i,%r"},  // 0xB6
    {3, 2, "CJNE @R1,%i,%r"},  // 0xB7
    {3, 2, "CJNE R0,%i,%r"},  // 0xB8
    {3, 2, "CJNE R1,%i,%r"},  // 0xB9
    {3, 2, "CJNE R2,%i,%r"},  // 0xBA
    {3, 2, "CJNE R3,%i,%r"},  // 0xBB
    {3, 2, "CJNE R4,%i,%r"},  // 0xBC
    {3, 2, "CJNE R5,%i,%r"},  // 0xBD
    {3, 2, "CJNE R6,%i,%r"},  // 0xBE
    {3, 2, "CJNE R7,%i,%r"},  // 0xBF
    {2, 2, "PUSH %d"},  // 0xC0
    {2, 2, "AJMP %a"},  // 0xC1
    {2, 1, "CLR %b"},  // 0xC2
    {1, 1, "CLR C"},  // 0xC3
    {1, 1, "SWAP A"},  // 0xC4
    {2, 1, "XCH A,%d"},  // 0xC5
    {1, 1, "XCH A,@R0"},  // 0xC6
    {1, 1, "XCH A,@R1"},  // 0xC7
    {1, 1, "XCH A,R0"},  // 0xC8
    {1, 1, "XCH A,R1"},  // 0xC9
    {1, 1, "XCH A,R2"},  // 0xCA
    {1, 1, "XCH A,R3"},  // 0xCB
    {1, 1, "XCH A,R4"},  // 0xCC
    {1, 1, "XCH A,R5"},  // 0xCD
    {1, 1, "XCH A,R6"},  // 0xCE
    {1, 1, "XCH A,R7"},  // 0xCF
    {2, 2, "POP %d"},  // 0xD0
    {2, 2, "ACALL %a"},  // 0xD1
    {2, 1, "SETB %b"},  // 0xD2
    {1, 1, "SETB C"},  // 0xD3
    {1, 1, "DA A"},  // 0xD4
    {3, 2, "DJNZ %d,%r"},  // 0xD5
    {1, 1, "XCHD A,@R0"},  // 0xD6
    {1, 1, "XCHD A,@R1"},  // 0xD7
    {2, 2, "DJNZ R0,%r"},  // 0xD8
    {2, 2, "DJNZ R1,%r"},  // 0xD9
    {2, 2, "DJNZ R2,%r"},  // 0xDA
    {2, 2, "DJNZ R3,%r"},  // 0xDB
    {2, 2, "DJNZ R4,%r"},  // 0xDC
    {2, 2, "DJNZ R5,%r"},  // 0xDD
    {2, 2, "DJNZ R6,%r"},  // 0xDE
    {2, 2, "DJNZ R7,%r"},  // 0xDF
    {1, 2, "MOVX A,@DPTR"},  // 0xE0
    {2, 2, "AJMP %a"},  // 0xE1
    {1, 2, "MOVX A,@R0"},  // 0xE2
    {1, 2, "MOVX A,@R1"},  // 0xE3
    {1, 1, "CLR A"},  // 0xE4
    {2, 1, "MOV A,%d"},  // 0xE5
    {1, 1, "MOV A,@R0"},  // 0xE6
    {1, 1, "MOV A,@R1"},  // 0xE7
    {1, 1, "MOV A,R0"},  // 0xE8
    {1, 1, "MOV A,R1"},  // 0xE9
    {1, 1, "MOV A,R2"},  // 0xEA
    {1, 1, "MOV A,R3"},  // 0xEB
    {1, 1, "MOV A,R4"},  // 0xEC
    {1, 1, "MOV A,R5"},  // 0xED
    {1, 1, "MOV A,R6"},  // 0xEE
    {1, 1, "MOV A,R7"},  // 0xEF
    {1, 2, "MOVX @DPTR,A"},  // 0xF0
    {2, 2, "ACALL %a"},  // 0xF1
    {1, 2, "MOVX @R0,A"},  // 0xF2
    {1, 2, "MOVX @R1,A"},  // 0xF3
    {1, 1, "CPL A"},  // 0xF4
    {2, 1, "MOV %d,A"},  // 0xF5
    {1, 1, "MOV @R0,A"},  // 0xF6
    {1, 1, "MOV @R1,A"},  // 0xF7
    {1, 1, "MOV R0,A"},  // 0xF8
    {1, 1, "MOV R1,A"},  // 0xF9
    {1, 1, "MOV R2,A"},  // 0xFA
    {1, 1, "MOV R3,A"},  // 0xFB
    {1, 1, "MOV R4,A"},  // 0xFC
    {1, 1, "MOV R5,A"},  // 0xFD
    {1, 1, "MOV R6,A"},  // 0xFE
    {1, 1, "MOV R7,A"},  // 0xFF
};

const char* sfrName(uint8_t address) {
    switch (address) {
    case 0x80: return "P0"; case 0x81: return "SP"; case 0x82: return "DPL"; case 0x83: return "DPH";
    case 0x87: return "PCON"; case 0x88: return "TCON"; case 0x89: return "TMOD";
    case 0x8A: return "TL0"; case 0x8B: return "TL1"; case 0x8C: return "TH0"; case 0x8D: return "TH1";
    case 0x90: return "P1"; case 0x98: return "SCON"; case 0x99: return "SBUF"; case 0xA0: return "P2";
    case 0xA8: return "IE"; case 0xB0: return "P3"; case 0xB8: return "IP"; case 0xC8: return "T2CON";
    case 0xCA: return "RCAP2L"; case 0xCB: return "RCAP2H"; case 0xCC: return "TL2";
    case 0xCD: return "TH2"; case 0xD0: return "PSW"; case 0xE0: return "ACC"; case 0xF0: return "B";
    default: return nullptr;
    }
}

std::string formatInstruction(const uint8_t* bytes, uint16_t address) {
    const uint8_t op = bytes[0];
    const OpcodeInfo& info = kOpcodeTable[op];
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

}  // namespace qmx::emu
