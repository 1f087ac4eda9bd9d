// Parsing of the values a user types: numbers (C-style hex or decimal), target addresses with a
// memory-space prefix ("c:0x1234", "x:256", "d:SCON"), and the x/N format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qmx::debugger {

// The memory spaces a user can name, with their prefix letter and host space code.
struct Space {
    char prefix;       // 'c', 'd', 'i', 'x', 'p'
    uint8_t code;      // host space code (0xFF CODE, 0xF0 DATA, 0xF3 IDATA, 0x01 XDATA, 0xFE PDATA)
    uint32_t size;     // bytes the space holds (for wrapping the offset)
    const char* name;  // "code", "data", ...
};

const Space& codeSpace();
const Space* spaceByPrefix(char prefix);
const Space* spaceByCode(uint8_t code);

// "0x1F", "0X1f", "31", "0" (no octal: a leading zero is decimal). Nothing else.
std::optional<uint32_t> parseNumber(const std::string& text);

struct Address {
    const Space* space = nullptr;
    uint32_t offset = 0;
    uint32_t target() const { return (uint32_t(space->code) << 24) | (offset & 0xFFFF); }
    std::string text() const;  // "c:0x00A5"
};

// A target address: "SPACE:VALUE" with VALUE a number or (in d: and i:) a register name; a
// bare register name means d:; a bare number means `defaultSpace`. Error text in `error`.
std::optional<Address> parseAddress(const std::string& text, const Space& defaultSpace, std::string* error);

// "x/16", "x/4i", "x/xb": count and format letter ('x' bytes in hex, 'i' instructions).
struct ExamineFormat {
    uint32_t count = 1;
    char format = 'x';
};
// Parses what follows "x" (empty or "/..."); nullopt with `error` on a bad format.
std::optional<ExamineFormat> parseExamineFormat(const std::string& suffix, std::string* error);

// Splits a command line into words; double quotes group words and are removed.
std::vector<std::string> splitWords(const std::string& line);

std::string hex2(uint32_t v);  // "0x5A"
std::string trimmed(const std::string& s);  // without the blanks at either end
std::string hex4(uint32_t v);  // "0x00A5"

}  // namespace qmx::debugger
