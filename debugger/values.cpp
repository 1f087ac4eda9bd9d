/*
 * Turns text the user types into numbers, memory-space addresses and examine formats, and supplies
 * small string helpers for the command layer. A fixed table of spaces is the one source of prefix
 * letters, host codes and sizes. parseAddress uses parseNumber, that table and the SFR name lookup
 * in turn. Failures come back as nullopt, with an optional message.
 */
#include "values.h"

#include <cctype>
#include <cstdio>

#include "sfr.h"

namespace qmx::debugger {

namespace {

// Order matters: codeSpace() hands out entry 0. The sizes bound offsets in parseAddress and pick
// the hex width in Address::text.
constexpr Space kSpaces[] = {
    {'c', 0xFF, 0x10000, "code"},
    {'d', 0xF0, 0x100, "data"},
    {'i', 0xF3, 0x100, "idata"},
    {'x', 0x01, 0x10000, "xdata"},
    {'p', 0xFE, 0x100, "pdata"},
};

}  // namespace

const Space& codeSpace() { return kSpaces[0]; }

const Space* spaceByPrefix(char prefix) {
    // Prefix letters match in either case, so "X:" names xdata.
    prefix = static_cast<char>(std::tolower(static_cast<unsigned char>(prefix)));
    for (const Space& s : kSpaces)
        if (s.prefix == prefix) return &s;
    return nullptr;
}

const Space* spaceByCode(uint8_t code) {
    for (const Space& s : kSpaces)
        if (s.code == code) return &s;
    return nullptr;
}

std::optional<uint32_t> parseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    size_t i = 0;
    int base = 10;
    // "0x" needs at least one digit after it; a bare "0x" falls through to the decimal loop and
    // fails on 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    for (; i < text.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        // The check runs after each digit, so the value never exceeds 0xFFFFFFFF*16+15 and the
        // uint64_t cannot wrap. "4294967296" gives nullopt.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::string Address::text() const {
    char buf[16];
    // Spaces above 256 bytes get four hex digits, as in c:0x00A5; smaller ones get two, as in
    // d:0x20.
    std::snprintf(buf, sizeof buf, space->size > 0x100 ? "%c:0x%04X" : "%c:0x%02X", space->prefix, offset);
    return buf;
}

std::optional<Address> parseAddress(const std::string& text, const Space& defaultSpace, std::string* error) {
    Address address;
    std::string value = text;
    // A colon as the second character marks a space prefix, so "x:256" is xdata offset 256.
    if (text.size() >= 2 && text[1] == ':') {
        address.space = spaceByPrefix(text[0]);
        if (!address.space) {
            if (error) *error = "Unknown memory space \"" + text.substr(0, 2) + "\" (use c: d: i: x: p:).";
            return std::nullopt;
        }
        value = text.substr(2);
    }
    std::optional<uint32_t> number = parseNumber(value);
    if (!number) {
        std::optional<uint8_t> sfr = sfrAddress(value);
        // A register name is accepted only with no prefix or with the data space's code, and the
        // address then always lands in data space: "SCON" and "d:SCON" both work.
        const bool dataSpace = !address.space || address.space->code == 0xF0;
        if (sfr && dataSpace) {
            address.space = spaceByPrefix('d');
            number = *sfr;
        } else {
            if (error) *error = "Bad address \"" + text + "\".";
            return std::nullopt;
        }
    }
    if (!address.space) address.space = &defaultSpace;
    // The offset must fit the chosen space: "d:0x100" is rejected, while "x:0xFFFF" is accepted.
    if (*number >= address.space->size) {
        if (error) *error = "Address " + text + " is outside " + address.space->name + " memory.";
        return std::nullopt;
    }
    address.offset = *number;
    return address;
}

std::optional<ExamineFormat> parseExamineFormat(const std::string& suffix, std::string* error) {
    ExamineFormat format;
    if (suffix.empty()) return format;
    if (suffix[0] != '/' || suffix.size() == 1) {
        if (error) *error = "Bad format \"" + suffix + "\" (use x/N, x/Nx, x/Ni or x/s).";
        return std::nullopt;
    }
    // A count must come right after the slash. "/x4" reads no count and then rejects '4' as a
    // format letter.
    size_t i = 1;
    std::string digits;
    while (i < suffix.size() && std::isdigit(static_cast<unsigned char>(suffix[i]))) digits += suffix[i++];
    if (!digits.empty()) {
        std::optional<uint32_t> n = parseNumber(digits);
        // The count must be between 1 and 0x10000.
        if (!n || *n == 0 || *n > 0x10000) {
            if (error) *error = "Bad count \"" + digits + "\".";
            return std::nullopt;
        }
        format.count = *n;
    }
    for (; i < suffix.size(); ++i) {
        const char c = suffix[i];
        // Several letters may follow, and the last of x, i and s wins: "/4xi" gives count 4 and
        // format 'i'.
        if (c == 'x' || c == 'i' || c == 's')
            format.format = c;
        else if (c != 'b') {  // 'b' (bytes) is the only unit
            if (error) *error = std::string("Unknown format letter '") + c + "' (use x, i or s).";
            return std::nullopt;
        }
    }
    return format;
}

std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : line) {
        // A quote toggles quoting and marks a word even when nothing else follows, so "" yields an
        // empty word, and `a "b c"d` splits into "a" and "b cd". Without a closing quote, the rest
        // of the line becomes one word.
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

std::string hex2(uint32_t v) {
    char buf[16];
    // 16 bytes hold the widest result, "0xFFFFFFFF" plus its terminator.
    std::snprintf(buf, sizeof buf, "0x%02X", v);
    return buf;
}

std::string hex4(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

std::string trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

}  // namespace qmx::debugger
