// The opcode table against the MCS-51 datasheet's opcode map: every opcode's mnemonic and
// operands in the datasheet's notation, its length from its operands, and its machine cycles.
#include "core/opcode_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using qmx::emu::kOpcodeTable;

namespace {

// The datasheet's opcode map, row by row (high nibble), columns 0-F. "Rn" and "@Ri" columns
// are written out in full. 0xA5 is reserved.
const char* const kDatasheet[256] = {
    "NOP", "AJMP addr11", "LJMP addr16", "RR A", "INC A", "INC direct", "INC @R0", "INC @R1",
    "INC R0", "INC R1", "INC R2", "INC R3", "INC R4", "INC R5", "INC R6", "INC R7",
    "JBC bit,rel", "ACALL addr11", "LCALL addr16", "RRC A", "DEC A", "DEC direct", "DEC @R0", "DEC @R1",
    "DEC R0", "DEC R1", "DEC R2", "DEC R3", "DEC R4", "DEC R5", "DEC R6", "DEC R7",
    "JB bit,rel", "AJMP addr11", "RET", "RL A", "ADD A,#data", "ADD A,direct", "ADD A,@R0", "ADD A,@R1",
    "ADD A,R0", "ADD A,R1", "ADD A,R2", "ADD A,R3", "ADD A,R4", "ADD A,R5", "ADD A,R6", "ADD A,R7",
    "JNB bit,rel", "ACALL addr11", "RETI", "RLC A", "ADDC A,#data", "ADDC A,direct", "ADDC A,@R0", "ADDC A,@R1",
    "ADDC A,R0", "ADDC A,R1", "ADDC A,R2", "ADDC A,R3", "ADDC A,R4", "ADDC A,R5", "ADDC A,R6", "ADDC A,R7",
    "JC rel", "AJMP addr11", "ORL direct,A", "ORL direct,#data", "ORL A,#data", "ORL A,direct", "ORL A,@R0", "ORL A,@R1",
    "ORL A,R0", "ORL A,R1", "ORL A,R2", "ORL A,R3", "ORL A,R4", "ORL A,R5", "ORL A,R6", "ORL A,R7",
    "JNC rel", "ACALL addr11", "ANL direct,A", "ANL direct,#data", "ANL A,#data", "ANL A,direct", "ANL A,@R0", "ANL A,@R1",
    "ANL A,R0", "ANL A,R1", "ANL A,R2", "ANL A,R3", "ANL A,R4", "ANL A,R5", "ANL A,R6", "ANL A,R7",
    "JZ rel", "AJMP addr11", "XRL direct,A", "XRL direct,#data", "XRL A,#data", "XRL A,direct", "XRL A,@R0", "XRL A,@R1",
    "XRL A,R0", "XRL A,R1", "XRL A,R2", "XRL A,R3", "XRL A,R4", "XRL A,R5", "XRL A,R6", "XRL A,R7",
    "JNZ rel", "ACALL addr11", "ORL C,bit", "JMP @A+DPTR", "MOV A,#data", "MOV direct,#data", "MOV @R0,#data", "MOV @R1,#data",
    "MOV R0,#data", "MOV R1,#data", "MOV R2,#data", "MOV R3,#data", "MOV R4,#data", "MOV R5,#data", "MOV R6,#data", "MOV R7,#data",
    "SJMP rel", "AJMP addr11", "ANL C,bit", "MOVC A,@A+PC", "DIV AB", "MOV direct,direct", "MOV direct,@R0", "MOV direct,@R1",
    "MOV direct,R0", "MOV direct,R1", "MOV direct,R2", "MOV direct,R3", "MOV direct,R4", "MOV direct,R5", "MOV direct,R6", "MOV direct,R7",
    "MOV DPTR,#data16", "ACALL addr11", "MOV bit,C", "MOVC A,@A+DPTR", "SUBB A,#data", "SUBB A,direct", "SUBB A,@R0", "SUBB A,@R1",
    "SUBB A,R0", "SUBB A,R1", "SUBB A,R2", "SUBB A,R3", "SUBB A,R4", "SUBB A,R5", "SUBB A,R6", "SUBB A,R7",
    "ORL C,/bit", "AJMP addr11", "MOV C,bit", "INC DPTR", "MUL AB", nullptr, "MOV @R0,direct", "MOV @R1,direct",
    "MOV R0,direct", "MOV R1,direct", "MOV R2,direct", "MOV R3,direct", "MOV R4,direct", "MOV R5,direct", "MOV R6,direct", "MOV R7,direct",
    "ANL C,/bit", "ACALL addr11", "CPL bit", "CPL C", "CJNE A,#data,rel", "CJNE A,direct,rel", "CJNE @R0,#data,rel", "CJNE @R1,#data,rel",
    "CJNE R0,#data,rel", "CJNE R1,#data,rel", "CJNE R2,#data,rel", "CJNE R3,#data,rel", "CJNE R4,#data,rel", "CJNE R5,#data,rel", "CJNE R6,#data,rel", "CJNE R7,#data,rel",
    "PUSH direct", "AJMP addr11", "CLR bit", "CLR C", "SWAP A", "XCH A,direct", "XCH A,@R0", "XCH A,@R1",
    "XCH A,R0", "XCH A,R1", "XCH A,R2", "XCH A,R3", "XCH A,R4", "XCH A,R5", "XCH A,R6", "XCH A,R7",
    "POP direct", "ACALL addr11", "SETB bit", "SETB C", "DA A", "DJNZ direct,rel", "XCHD A,@R0", "XCHD A,@R1",
    "DJNZ R0,rel", "DJNZ R1,rel", "DJNZ R2,rel", "DJNZ R3,rel", "DJNZ R4,rel", "DJNZ R5,rel", "DJNZ R6,rel", "DJNZ R7,rel",
    "MOVX A,@DPTR", "AJMP addr11", "MOVX A,@R0", "MOVX A,@R1", "CLR A", "MOV A,direct", "MOV A,@R0", "MOV A,@R1",
    "MOV A,R0", "MOV A,R1", "MOV A,R2", "MOV A,R3", "MOV A,R4", "MOV A,R5", "MOV A,R6", "MOV A,R7",
    "MOVX @DPTR,A", "ACALL addr11", "MOVX @R0,A", "MOVX @R1,A", "CPL A", "MOV direct,A", "MOV @R0,A", "MOV @R1,A",
    "MOV R0,A", "MOV R1,A", "MOV R2,A", "MOV R3,A", "MOV R4,A", "MOV R5,A", "MOV R6,A", "MOV R7,A",
};

// The table's pattern in the datasheet's notation.
std::string datasheetForm(const char* pattern) {
    // Builds the datasheet string one character at a time; text outside a % escape is copied as it
    // stands, so a pattern such as "ADD A,%i" becomes "ADD A,#data".
    std::string out;
    for (const char* p = pattern; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        // The letter after each % names an operand kind. Both d and D print as direct, so the two
        // operands of MOV direct,direct read alike. An unrecognised letter is kept with its %, so
        // it can never equal a datasheet entry and the test reports the mismatch.
        switch (*++p) {
        case 'd': case 'D': out += "direct"; break;
        case 'b': out += "bit"; break;
        case 'i': out += "#data"; break;
        case 'I': out += "#data16"; break;
        case 'r': out += "rel"; break;
        case 'a': out += "addr11"; break;
        case 'l': out += "addr16"; break;
        default: out += '%'; out += *p; break;
        }
    }
    // MOV direct,direct is printed destination first from the third byte: same notation.
    return out;
}

// rfind from position 0 can only match at the start, so this is a prefix test that never scans the
// rest of s.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Operand bytes each operand kind occupies.
int lengthOf(const std::string& m) {
    // Starts at one for the opcode byte. Each operand then adds its bytes: two for #data16 and
    // addr16, one for the rest. For example, CJNE A,#data,rel gives 1 + 1 + 1 = 3.
    int n = 1;
    for (const char* kind : {"direct", "#data16", "#data", "bit", "rel", "addr11", "addr16"}) {
        std::size_t at = 0;
        while ((at = m.find(kind, at)) != std::string::npos) {
            // #data is a prefix of #data16, so a #data match that is really #data16 is skipped
            // here and counted only under #data16. MOV DPTR,#data16 thus comes to 3, not 4.
            const bool data16 = std::strcmp(kind, "#data") == 0 && m.compare(at, 7, "#data16") == 0;
            if (!data16) n += std::strcmp(kind, "#data16") == 0 || std::strcmp(kind, "addr16") == 0 ? 2 : 1;
            // Moving past each match lets a kind that appears twice count twice: MOV direct,direct
            // is 1 + 1 + 1 = 3.
            at += std::strlen(kind);
        }
    }
    return n;
}

// Machine cycles as the datasheet's instruction table gives them.
int cyclesOf(const std::string& m) {
    // Only multiply and divide take four cycles.
    if (m == "MUL AB" || m == "DIV AB") return 4;
    // These are prefix matches, so RET also covers RETI and ORL C covers both ORL C,bit and ORL
    // C,/bit. The trailing space on "JB " keeps it to JB bit,rel, and the first entry that matches
    // decides.
    for (const char* two : {"AJMP", "LJMP", "ACALL", "LCALL", "RET", "JBC", "JB ", "JNB", "JC", "JNC",
                            "JZ", "JNZ", "SJMP", "JMP", "MOVC", "MOVX", "CJNE", "DJNZ", "PUSH", "POP",
                            "INC DPTR", "MOV DPTR", "ORL C", "ANL C", "MOV bit,C"})
        if (startsWith(m, two)) return 2;
    // Logical operations into a direct address take two cycles only with an immediate source; ORL
    // direct,A stays at one.
    for (const char* logic : {"ORL direct,#", "ANL direct,#", "XRL direct,#"})
        if (startsWith(m, logic)) return 2;
    // Every MOV into a direct address takes two cycles except from A, so MOV direct,#data, MOV
    // direct,R3 and MOV direct,direct all return 2 here.
    if (startsWith(m, "MOV direct,") && m != "MOV direct,A") return 2;
    // Loading a register or @Ri from a direct address takes two cycles. MOV R0,#data and MOV @R1,A
    // contain no ",direct" and fall through to one.
    if ((startsWith(m, "MOV R") || startsWith(m, "MOV @R")) && m.find(",direct") != std::string::npos) return 2;
    // Everything else, such as ADD A,direct or MOV C,bit, is one cycle.
    return 1;
}

TEST(OpcodeMap, EveryOpcodeMatchesTheDatasheet) {
    for (int op = 0; op < 256; ++op) {
        // Tags every failure in this iteration with the opcode in hex, since one loop checks all
        // 256 entries.
        SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << op);
        const auto& info = kOpcodeTable[op];
        // A null datasheet entry marks the reserved slot; the table must hold its reserved opcode
        // there with one byte and one cycle.
        if (!kDatasheet[op]) {  // reserved: a one-byte, one-cycle no-op here
            EXPECT_EQ(op, qmx::emu::kReservedOpcode);
            EXPECT_EQ(info.length, 1);
            EXPECT_EQ(info.cycles, 1);
            continue;
        }
        const std::string m = kDatasheet[op];
        // Pattern, length and cycles are each compared with values derived from the datasheet
        // string alone, so one wrong field cannot hide behind another.
        EXPECT_EQ(datasheetForm(info.pattern), m);
        EXPECT_EQ(int(info.length), lengthOf(m));
        EXPECT_EQ(int(info.cycles), cyclesOf(m));
    }
}

// What a debugger's disassembly shows for the columns that read registers.
TEST(OpcodeMap, RegisterColumnsDisassembleInFull) {
    // The one-byte opcodes here ignore the bytes that follow, so their text must name the register
    // itself; only 0x85 reads its operand bytes.
    struct { uint8_t op; const char* text; } cases[] = {
        {0x66, "XRL A,@R0"}, {0x6B, "XRL A,R3"}, {0xC7, "XCH A,@R1"}, {0xCB, "XCH A,R3"},
        {0xD6, "XCHD A,@R0"}, {0xD7, "XCHD A,@R1"}, {0x85, "MOV P1,0x30"},
    };
    for (auto c : cases) {
        // For 0x85 the source comes from the second byte and the destination from the third, so
        // 0x30 then 0x90 prints as MOV P1,0x30.
        const uint8_t bytes[3] = {c.op, 0x30, 0x90};
        EXPECT_EQ(qmx::emu::formatInstruction(bytes, 0x100), c.text);
    }
}

}  // namespace
