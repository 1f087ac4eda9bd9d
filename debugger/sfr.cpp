/*
 * Resolves the register and bit names a user types into 8051 addresses, and turns addresses back
 * into names. sfrAddress tries every address from 0x80 to 0xFF and asks emu::sfrName for each
 * name; "A" is taken as 0xE0 without that scan. sfrBit looks first in a fixed table of named bits
 * and then accepts port pins written Pn_m. Matching ignores case because the input is upper-cased
 * first.
 */
#include "sfr.h"

#include <cctype>
#include <cstdio>

#include "core/opcode_table.h"

namespace qmx::debugger {

namespace {

struct NamedBit {
    const char* name;
    uint8_t byteAddress;
    uint8_t bit;
};

// Searched in order and the first match wins. Every name must be upper-case, because the input it
// is compared with has been upper-cased. Port pins are not listed here; sfrBit builds them
// arithmetically.
constexpr NamedBit kBits[] = {
    {"IT0", 0x88, 0}, {"IE0", 0x88, 1}, {"IT1", 0x88, 2}, {"IE1", 0x88, 3}, {"TR0", 0x88, 4}, {"TF0", 0x88, 5},
    {"TR1", 0x88, 6}, {"TF1", 0x88, 7}, {"RI", 0x98, 0},  {"TI", 0x98, 1},  {"RB8", 0x98, 2}, {"TB8", 0x98, 3},
    {"REN", 0x98, 4}, {"SM2", 0x98, 5}, {"SM1", 0x98, 6}, {"SM0", 0x98, 7}, {"EX0", 0xA8, 0}, {"ET0", 0xA8, 1},
    {"EX1", 0xA8, 2}, {"ET1", 0xA8, 3}, {"ES", 0xA8, 4},  {"ET2", 0xA8, 5}, {"EA", 0xA8, 7},  {"PX0", 0xB8, 0},
    {"PT0", 0xB8, 1}, {"PX1", 0xB8, 2}, {"PT1", 0xB8, 3}, {"PS", 0xB8, 4},  {"PT2", 0xB8, 5}, {"P", 0xD0, 0},
    {"F1", 0xD0, 1},  {"OV", 0xD0, 2},  {"RS0", 0xD0, 3}, {"RS1", 0xD0, 4}, {"F0", 0xD0, 5},  {"AC", 0xD0, 6},
    {"CY", 0xD0, 7},  {"CP_RL2", 0xC8, 0}, {"C_T2", 0xC8, 1}, {"TR2", 0xC8, 2}, {"EXEN2", 0xC8, 3},
    {"TCLK", 0xC8, 4}, {"RCLK", 0xC8, 5}, {"EXF2", 0xC8, 6}, {"TF2", 0xC8, 7},
};

std::string upper(const std::string& s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::optional<uint8_t> sfrAddress(const std::string& name) {
    const std::string u = upper(name);
    if (u == "A") return 0xE0;
    // The counter is unsigned rather than uint8_t so that `address <= 0xFF` can become false; a
    // uint8_t would wrap to 0 and the loop would never end.
    for (unsigned address = 0x80; address <= 0xFF; ++address)
        if (const char* name = emu::sfrName(static_cast<uint8_t>(address)); name && u == name)
            return static_cast<uint8_t>(address);
    return std::nullopt;
}

const char* sfrName(uint8_t address) { return emu::sfrName(address); }

std::optional<SfrBit> sfrBit(const std::string& name) {
    const std::string u = upper(name);
    for (const NamedBit& b : kBits)
        if (u == b.name) return SfrBit{b.byteAddress, b.bit};
    // Port pins P0_0 .. P3_7.
    if (u.size() == 4 && u[0] == 'P' && u[2] == '_' && u[1] >= '0' && u[1] <= '3' && u[3] >= '0' && u[3] <= '7')
        return SfrBit{static_cast<uint8_t>(0x80 + 0x10 * (u[1] - '0')), static_cast<uint8_t>(u[3] - '0')};
    return std::nullopt;
}

}  // namespace qmx::debugger
