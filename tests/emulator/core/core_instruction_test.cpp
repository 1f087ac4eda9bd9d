// Instruction cases for the 8051 core: code bytes and initial state in, registers, flags,
// memories, PC and machine cycles out. One table, one checker.
#include "core/cpu8051.h"
#include "core/opcode_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using qmx::emu::Cpu8051;

namespace {

// Direct cells go through setDirect and direct, and Iram cells through setIram and iram. Above
// 0x7F the two differ: direct 0x90 is P1, while IRAM 0x90 is upper RAM, as
// mov_direct_sfr_not_upper_ram and inc_at_ri_upper_ram check.
enum Space { Direct, Iram, Xdata, Code };
struct Cell {
    Space space;
    uint16_t address;
    uint8_t value;
};
// Each one-letter builder names the space its cell lives in, which keeps table rows short.
Cell D(uint16_t a, uint8_t v) { return {Direct, a, v}; }
Cell I(uint16_t a, uint8_t v) { return {Iram, a, v}; }
Cell X(uint16_t a, uint8_t v) { return {Xdata, a, v}; }
Cell C(uint16_t a, uint8_t v) { return {Code, a, v}; }

// SFRs and PSW values used below.
constexpr uint8_t ACC = 0xE0, B = 0xF0, PSW = 0xD0, SP = 0x81, DPL = 0x82, DPH = 0x83,
                  P1 = 0x90, P2 = 0xA0;
// PSW masks: CY is bit 7, AC bit 6, OV bit 2, and P bit 0, the parity of ACC.
constexpr uint8_t CY = 0x80, AC = 0x40, OV = 0x04, P = 0x01;

// Code goes at 0x0100 so relative jumps can land below it too. jc_taken_backwards goes from 0x0102
// with offset -128 to 0x0082.
constexpr uint16_t kOrigin = 0x0100;

// after lists only the cells a case checks, and nothing else is compared. A listed PSW is compared
// as a whole byte, so P must be set whenever ACC has odd parity. cycles sums all steps, so
// lcall_ret counts LCALL's 2 cycles plus RET's 2.
struct Case {
    const char* name;
    std::vector<uint8_t> code;  // placed at kOrigin, PC starts there
    std::vector<Cell> before;
    std::vector<Cell> after;
    uint16_t pc;                // PC after the instruction(s)
    int cycles;                 // machine cycles in total
    int steps = 1;
};

// add_signed_overflow turns 0x7F + 1 into 0x80, which sets OV for the sign flip, AC for the
// low-nibble carry F + 1, and P for the single set bit. mul_overflow: 0x50 * 0xA0 = 0x3200, so A
// becomes 0x00 and B 0x32, with OV set and CY cleared. div: 251 = 18 * 13 + 17, and 13 = 1101b has
// odd parity. da_after_bcd_add: 0x19 + 0x28 = 0x41 with AC set from 9 + 8, so DA adds 6 to give
// 0x47.
const Case kCases[] = {
    // --- ADD / ADDC / SUBB: CY, AC, OV and parity ---------------------------------------
    {"add_signed_overflow", {0x24, 0x01}, {D(ACC, 0x7F)}, {D(ACC, 0x80), D(PSW, AC | OV | P)}, 0x102, 1},
    {"add_carry_out", {0x24, 0x01}, {D(ACC, 0xFF)}, {D(ACC, 0x00), D(PSW, CY | AC)}, 0x102, 1},
    {"add_both_negative", {0x25, 0x30}, {D(ACC, 0x80), D(0x30, 0x80)}, {D(ACC, 0x00), D(PSW, CY | OV)}, 0x102, 1},
    {"add_clears_old_flags", {0x28}, {D(ACC, 0x01), D(PSW, CY | AC | OV), I(0x00, 0x02)}, {D(ACC, 0x03), D(PSW, 0)}, 0x101, 1},
    {"addc_uses_carry", {0x34, 0x01}, {D(ACC, 0x0E), D(PSW, CY)}, {D(ACC, 0x10), D(PSW, AC | P)}, 0x102, 1},
    {"addc_at_ri", {0x37}, {D(ACC, 0xF0), D(PSW, CY), I(0x01, 0x40), I(0x40, 0x0F)}, {D(ACC, 0x00), D(PSW, CY | AC)}, 0x101, 1},
    {"subb_signed_overflow", {0x94, 0x01}, {D(ACC, 0x80)}, {D(ACC, 0x7F), D(PSW, AC | OV | P)}, 0x102, 1},
    {"subb_borrow_in_and_out", {0x94, 0x01}, {D(ACC, 0x00), D(PSW, CY)}, {D(ACC, 0xFE), D(PSW, CY | AC | P)}, 0x102, 1},
    {"subb_no_flags", {0x95, 0x30}, {D(ACC, 0x50), D(0x30, 0x20)}, {D(ACC, 0x30), D(PSW, 0)}, 0x102, 1},
    {"subb_negative_minus_positive", {0x9A}, {D(ACC, 0x10), I(0x02, 0x90)}, {D(ACC, 0x80), D(PSW, CY | OV | P)}, 0x101, 1},
    // --- DA A, MUL, DIV -----------------------------------------------------------------
    {"da_both_nibbles", {0xD4}, {D(ACC, 0x9A)}, {D(ACC, 0x00), D(PSW, CY)}, 0x101, 1},
    {"da_after_bcd_add", {0x24, 0x28, 0xD4}, {D(ACC, 0x19)}, {D(ACC, 0x47), D(PSW, AC)}, 0x103, 2, 2},
    {"da_keeps_carry", {0x24, 0x99, 0xD4}, {D(ACC, 0x99)}, {D(ACC, 0x98), D(PSW, CY | AC | OV | P)}, 0x103, 2, 2},
    {"mul_overflow", {0xA4}, {D(ACC, 0x50), D(B, 0xA0), D(PSW, CY)}, {D(ACC, 0x00), D(B, 0x32), D(PSW, OV)}, 0x101, 4},
    {"mul_fits", {0xA4}, {D(ACC, 0x0C), D(B, 0x0B), D(PSW, CY | OV)}, {D(ACC, 0x84), D(B, 0x00), D(PSW, 0)}, 0x101, 4},
    {"div", {0x84}, {D(ACC, 251), D(B, 18), D(PSW, CY | OV)}, {D(ACC, 13), D(B, 17), D(PSW, P)}, 0x101, 4},
    {"div_by_zero_sets_ov", {0x84}, {D(ACC, 0x20), D(B, 0), D(PSW, CY)}, {D(PSW, OV | P)}, 0x101, 4},
    // --- increments, rotates, logic -------------------------------------------------------
    {"inc_dptr_wraps", {0xA3}, {D(DPL, 0xFF), D(DPH, 0xFF)}, {D(DPL, 0), D(DPH, 0)}, 0x101, 2},
    {"dec_direct_wraps", {0x15, 0x40}, {D(0x40, 0)}, {D(0x40, 0xFF)}, 0x102, 1},
    {"inc_at_ri_upper_ram", {0x06}, {I(0x00, 0x90), I(0x90, 0x41), D(P1, 0x77)}, {I(0x90, 0x42), D(P1, 0x77)}, 0x101, 1},
    {"rlc", {0x33}, {D(ACC, 0x81)}, {D(ACC, 0x02), D(PSW, CY | P)}, 0x101, 1},
    {"rrc", {0x13}, {D(ACC, 0x02), D(PSW, CY)}, {D(ACC, 0x81), D(PSW, 0)}, 0x101, 1},
    {"rl_rr_swap", {0x23, 0x03, 0x03, 0xC4}, {D(ACC, 0x81)}, {D(ACC, 0x0C), D(PSW, 0)}, 0x104, 4, 4},
    {"anl_direct_imm_port_latch", {0x53, P1, 0x0F}, {D(P1, 0x5A)}, {D(P1, 0x0A)}, 0x103, 2},
    {"xrl_a_direct", {0x65, 0x30}, {D(ACC, 0xFF), D(0x30, 0x0F)}, {D(ACC, 0xF0), D(PSW, 0)}, 0x102, 1},
    {"orl_direct_a", {0x42, 0x30}, {D(ACC, 0x80), D(0x30, 0x01)}, {D(0x30, 0x81)}, 0x102, 1},
    {"cpl_a_clr_a", {0xF4, 0xE4}, {D(ACC, 0x0F)}, {D(ACC, 0)}, 0x102, 2, 2},
    {"parity_follows_acc", {0x74, 0x07}, {}, {D(ACC, 0x07), D(PSW, P)}, 0x102, 1},
    // --- moves, banks, stack ------------------------------------------------------------
    {"mov_dir_dir_source_first", {0x85, 0x30, 0x40}, {D(0x30, 0x11), D(0x40, 0x22)}, {D(0x40, 0x11), D(0x30, 0x11)}, 0x103, 2},
    {"mov_rn_bank2", {0x7B, 0x5C}, {D(PSW, 0x10)}, {I(0x13, 0x5C), I(0x03, 0x00)}, 0x102, 1},
    {"mov_a_rn_bank3", {0xEF}, {D(PSW, 0x18), I(0x1F, 0x3C)}, {D(ACC, 0x3C)}, 0x101, 1},
    {"mov_at_ri_direct", {0xA7, 0x30}, {I(0x01, 0x50), D(0x30, 0x99)}, {I(0x50, 0x99)}, 0x102, 2},
    {"mov_direct_sfr_not_upper_ram", {0xF5, 0x90}, {D(ACC, 0x12), I(0x90, 0x00)}, {D(P1, 0x12), I(0x90, 0x00)}, 0x102, 1},
    {"xch_a_rn", {0xCA}, {D(ACC, 0x12), I(0x02, 0x34)}, {D(ACC, 0x34), I(0x02, 0x12)}, 0x101, 1},
    {"xchd", {0xD6}, {D(ACC, 0x12), I(0x00, 0x40), I(0x40, 0x34)}, {D(ACC, 0x14), I(0x40, 0x32)}, 0x101, 1},
    {"push_pop", {0xC0, ACC, 0xD0, 0x30}, {D(ACC, 0x5A)}, {D(0x30, 0x5A), I(0x08, 0x5A), D(SP, 0x07)}, 0x104, 4, 2},
    // The datasheet's order: SP is incremented, then the operand is read and stored.
    {"push_sp_pushes_incremented_sp", {0xC0, SP}, {}, {I(0x08, 0x08), D(SP, 0x08)}, 0x102, 2},
    {"push_above_0x7f_is_ram", {0xC0, 0x30}, {D(SP, 0x8F), D(0x30, 0xAB)}, {I(0x90, 0xAB), D(SP, 0x90), D(P1, 0xFF)}, 0x102, 2},
    {"movx_at_ri_pages_through_p2", {0xF2}, {D(P2, 0x12), I(0x00, 0x34), D(ACC, 0x77)}, {X(0x1234, 0x77), X(0x0034, 0)}, 0x101, 2},
    {"movx_a_at_r1", {0xE3}, {D(P2, 0xAB), I(0x01, 0xCD), X(0xABCD, 0x66)}, {D(ACC, 0x66)}, 0x101, 2},
    {"movx_dptr", {0x90, 0x80, 0x01, 0xE0, 0x04, 0xF0}, {X(0x8001, 0x41)}, {X(0x8001, 0x42), D(DPH, 0x80), D(DPL, 0x01)}, 0x106, 7, 4},
    {"movc_a_pc", {0x83}, {D(ACC, 0x04), C(0x105, 0xEE)}, {D(ACC, 0xEE)}, 0x101, 2},
    {"movc_a_dptr_wraps_past_ffff", {0x93}, {D(ACC, 0x20), D(DPH, 0xFF), D(DPL, 0xF0), C(0x0010, 0x77)}, {D(ACC, 0x77)}, 0x101, 2},
    {"setb_rs0_selects_bank1", {0xD2, 0xD3, 0x78, 0x5A}, {}, {I(0x08, 0x5A), I(0x00, 0x00), D(PSW, 0x08)}, 0x104, 2, 2},
    {"parity_survives_a_psw_write", {0x75, PSW, 0x00}, {D(ACC, 0x01)}, {D(PSW, P)}, 0x103, 2},
    {"movc_a_dptr", {0x93}, {D(ACC, 0x10), D(DPH, 0x20), D(DPL, 0xF0), C(0x2100, 0x3C)}, {D(ACC, 0x3C)}, 0x101, 2},
    // --- bits ------------------------------------------------------------------------------
    {"setb_ram_bit", {0xD2, 0x03}, {}, {I(0x20, 0x08)}, 0x102, 1},
    {"clr_sfr_bit_p1_7", {0xC2, 0x97}, {}, {D(P1, 0x7F)}, 0x102, 1},
    {"cpl_bit", {0xB2, 0x7F}, {I(0x2F, 0x00)}, {I(0x2F, 0x80)}, 0x102, 1},
    {"mov_c_acc7", {0xA2, 0xE7}, {D(ACC, 0x80)}, {D(PSW, CY | P)}, 0x102, 1},
    {"mov_bit_c", {0x92, 0x00}, {D(PSW, CY), I(0x20, 0x00)}, {I(0x20, 0x01)}, 0x102, 2},
    {"anl_c_not_bit", {0xB0, 0x08}, {D(PSW, CY), I(0x21, 0x00)}, {D(PSW, CY)}, 0x102, 2},
    {"orl_c_bit", {0x72, 0x08}, {I(0x21, 0x01)}, {D(PSW, CY)}, 0x102, 2},
    {"jbc_taken_clears", {0x10, 0x05, 0x10}, {I(0x20, 0x20)}, {I(0x20, 0x00)}, 0x113, 2},
    {"jnb_not_taken", {0x30, 0x05, 0x10}, {I(0x20, 0x20)}, {}, 0x103, 2},
    {"jb_on_psw_parity", {0x20, 0xD0, 0xFD}, {D(ACC, 0x01)}, {}, 0x100, 2},
    // --- jumps, calls, returns ------------------------------------------------------------
    {"sjmp_back", {0x80, 0xFE}, {}, {}, 0x100, 2},
    {"ljmp", {0x02, 0x12, 0x34}, {}, {}, 0x1234, 2},
    {"ajmp_in_page", {0xE1, 0x23}, {}, {}, 0x0723, 2},
    {"acall_pushes_return", {0x71, 0x00}, {}, {D(SP, 0x09), I(0x08, 0x02), I(0x09, 0x01)}, 0x0300, 2},
    {"lcall_ret", {0x12, 0x02, 0x00}, {C(0x200, 0x22)}, {D(SP, 0x07), I(0x08, 0x03), I(0x09, 0x01)}, 0x103, 4, 2},
    {"jmp_a_dptr", {0x73}, {D(ACC, 0x02), D(DPH, 0x40), D(DPL, 0xFF)}, {}, 0x4101, 2},
    {"jz_taken", {0x60, 0x10}, {}, {}, 0x112, 2},
    {"jnz_not_taken", {0x70, 0x10}, {}, {}, 0x102, 2},
    {"jc_taken_backwards", {0x40, 0x80}, {D(PSW, CY)}, {}, 0x0082, 2},
    {"cjne_less_sets_cy", {0xB4, 0x20, 0x04}, {D(ACC, 0x10)}, {D(PSW, CY | P)}, 0x107, 2},
    {"cjne_equal_clears_cy", {0xB5, 0x30, 0x04}, {D(ACC, 0x10), D(0x30, 0x10), D(PSW, CY)}, {D(PSW, P)}, 0x103, 2},
    {"cjne_at_ri", {0xB6, 0x05, 0x04}, {I(0x00, 0x40), I(0x40, 0x09)}, {D(PSW, 0)}, 0x107, 2},
    {"djnz_rn_loops", {0xDD, 0xFE}, {I(0x05, 0x02)}, {I(0x05, 0x01)}, 0x100, 2},
    {"djnz_direct_falls_through", {0xD5, 0x30, 0xFD}, {D(0x30, 0x01)}, {D(0x30, 0x00)}, 0x103, 2},
    {"reserved_a5_is_a_nop", {0xA5}, {D(ACC, 0x33)}, {D(ACC, 0x33)}, 0x101, 1},
};

class InstructionCase : public ::testing::TestWithParam<Case> {};

// Each case runs on a fresh core. Code bytes go in first and the before cells after them, so a C
// cell can add data for MOVC or overwrite code. PC is set last.
TEST_P(InstructionCase, GivesExpectedStateAndCycles) {
    const Case& c = GetParam();
    Cpu8051 cpu;
    for (size_t i = 0; i < c.code.size(); ++i) cpu.setCode(uint16_t(kOrigin + i), c.code[i]);
    auto put = [&](const Cell& cell) {
        switch (cell.space) {
        case Direct: cpu.setDirect(uint8_t(cell.address), cell.value); break;
        case Iram: cpu.setIram(uint8_t(cell.address), cell.value); break;
        case Xdata: cpu.setXdata(cell.address, cell.value); break;
        case Code: cpu.setCode(cell.address, cell.value); break;
        }
    };
    for (const Cell& cell : c.before) put(cell);
    cpu.setPc(kOrigin);
    int cycles = 0;
    for (int i = 0; i < c.steps; ++i) cycles += cpu.step();
    EXPECT_EQ(cpu.pc(), c.pc);
    EXPECT_EQ(cycles, c.cycles);
    // The running counter must equal the summed step results. That holds only if a new core counts
    // from zero and the setters add no cycles.
    EXPECT_EQ(cpu.machineCycles(), uint64_t(c.cycles));
    for (const Cell& cell : c.after) {
        uint8_t got = 0;
        const char* space = "";
        switch (cell.space) {
        case Direct: got = cpu.direct(uint8_t(cell.address)); space = "direct"; break;
        case Iram: got = cpu.iram(uint8_t(cell.address)); space = "iram"; break;
        case Xdata: got = cpu.xdata(cell.address); space = "xdata"; break;
        case Code: got = cpu.code(cell.address); space = "code"; break;
        }
        // The int casts make gtest print numbers rather than raw chars. The space and hex address
        // identify the failing cell.
        EXPECT_EQ(int(got), int(cell.value)) << space << " 0x" << std::hex << cell.address;
    }
}

// Each instance is named after its case, so names must be unique and use only letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Core, InstructionCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The table's length must match what execution consumes: run every opcode that does not
// branch, with zero operands, and see PC advance by exactly the table's length.
TEST(OpcodeTable, LengthMatchesExecutionForStraightLineOpcodes) {
    // Every opcode, reserved ones included, must have a length of 1 to 3 and a cycle count of 1, 2
    // or 4, before any execution is checked.
    for (int op = 0; op < 256; ++op) {
        const auto& info = qmx::emu::kOpcodeTable[op];
        ASSERT_GE(info.length, 1);
        ASSERT_LE(info.length, 3);
        ASSERT_TRUE(info.cycles == 1 || info.cycles == 2 || info.cycles == 4) << op;
        const std::string m = info.pattern;
        // These opcodes are skipped because their PC does not simply advance by the length. Low
        // nibble 1 is the AJMP/ACALL column (0x01, 0x11 through 0xF1). Any pattern containing J
        // covers LJMP, SJMP, JMP @A+DPTR and the conditional jumps. RET, RETI, LCALL, CJNE and
        // DJNZ jump or return.
        const bool branches = (op & 0x0F) == 0x01 || m.find('J') != std::string::npos ||
                              m.rfind("RET", 0) == 0 || m.rfind("LCALL", 0) == 0 ||
                              m.rfind("CJNE", 0) == 0 || m.rfind("DJNZ", 0) == 0;
        if (branches) continue;
        // A new core per opcode keeps one opcode's effects on SP, PSW or RAM from changing the
        // next opcode's run. The operand bytes stay as the new core holds them, which gives the
        // zero operands the test relies on.
        Cpu8051 cpu;
        cpu.setCode(kOrigin, uint8_t(op));
        cpu.setPc(kOrigin);
        // step's return value is the cycle count, and it must equal the table's entry.
        EXPECT_EQ(cpu.step(), info.cycles) << m;
        EXPECT_EQ(cpu.pc(), kOrigin + info.length) << m;
    }
}

// Bit 0xE7 is ACC.7 because bits from 0x80 up belong to the SFR at the address with the low three
// bits cleared. Bit 0x0B is 0x21.3, byte 0x20 + 11 / 8 and bit 11 % 8. JB at 0x100 is 3 bytes long
// with offset 3, so it reaches 0x106. ACALL takes address bits from its opcode: 0x31 >> 5 = 1
// gives 0x0123. Reserved 0xA5 prints as DB.
TEST(Disassembler, UsesTheTableOperandsAndNames) {
    // One core serves every case, and each case writes only its own bytes. A shorter case
    // therefore leaves a longer case's trailing bytes behind, past the end of what its own decode
    // reads.
    Cpu8051 cpu;
    const struct {
        std::vector<uint8_t> bytes;
        const char* text;
        int length;
    } cases[] = {
        {{0x74, 0x12}, "MOV A,#0x12", 2},
        {{0x85, 0x30, 0xE0}, "MOV ACC,0x30", 3},
        {{0x90, 0x12, 0x34}, "MOV DPTR,#0x1234", 3},
        {{0x80, 0xFE}, "SJMP 0x0100", 2},
        {{0x20, 0xE7, 0x03}, "JB ACC.7,0x0106", 3},
        {{0xD2, 0x0B}, "SETB 0x21.3", 2},
        {{0x31, 0x23}, "ACALL 0x0123", 2},
        {{0x12, 0xAB, 0xCD}, "LCALL 0xABCD", 3},
        {{0xB6, 0x05, 0x00}, "CJNE @R0,#0x05,0x0103", 3},
        {{0xA5}, "DB 0xA5", 1},
    };
    for (const auto& c : cases) {
        for (size_t i = 0; i < c.bytes.size(); ++i)
            cpu.setCode(uint16_t(kOrigin + i), c.bytes[i]);
        // disassemble reports the instruction's byte count through this out-parameter.
        int length = 0;
        EXPECT_EQ(cpu.disassemble(kOrigin, &length), c.text);
        EXPECT_EQ(length, c.length) << c.text;
    }
}

}  // namespace
