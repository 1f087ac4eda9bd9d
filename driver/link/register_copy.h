// The driver's copy of the 8051 core registers, in the layout of the host's register record
// (42 bytes; the register window keeps a private image of the whole record).
#pragma once

#include <cstdint>

namespace qmx {

#pragma pack(push, 1)
struct RegisterCopy {
    uint8_t r[8] = {};      //  0: R0-R7 of the bank that PSW bits 3-4 select
    uint32_t pc = 0;        //  8: 0xFF000000 | the 16-bit program counter
    uint8_t sp = 0;         // 12
    uint8_t psw = 0;        // 13
    uint8_t b = 0;          // 14
    uint8_t acc = 0;        // 15
    uint8_t dpl = 0;        // 16
    uint8_t dph = 0;        // 17
    uint8_t rest[24] = {};  // 18: the rest of the host's record, not used by the driver
};
#pragma pack(pop)
static_assert(sizeof(RegisterCopy) == 42, "RegisterCopy has the host record's size");

// Base address of the register bank that `psw` selects (0x00, 0x08, 0x10 or 0x18).
constexpr uint8_t registerBankBase(uint8_t psw) { return static_cast<uint8_t>(psw & 0x18); }

}  // namespace qmx
