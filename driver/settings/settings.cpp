/*
 * Turns the option string into TargetSettings and back. Parsing resets port, baud rate and option
 * bits to their defaults, while config bytes keep their values unless given. Each '-' is read with
 * a letter and a decimal number: S, B and O set the three fields, any other letter sets every
 * config byte of the variant with that letter, and a letter without a number is skipped.
 * Formatting writes everything in a form the parser reads back.
 */
#include "settings/settings.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "variants/variant.h"

namespace qmx {

namespace {

// Converts a signed decimal number the way "%d" does: leading white space, an optional sign,
// digits up to the first non-digit. A value beyond 32 bits keeps its low 32 bits (two's
// complement), a defined result where sscanf's would be undefined.
bool scanDecimal(const char* text, int32_t& value) {
    const char* p = text;
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    uint32_t magnitude = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) magnitude = magnitude * 10u + static_cast<uint32_t>(*p - '0');
    // Negation is done unsigned: "-5" gives 0xFFFFFFFB, which is -5 once copied into the signed
    // value.
    if (negative) magnitude = 0u - magnitude;
    std::memcpy(&value, &magnitude, sizeof value);
    return true;
}

}  // namespace

void ParseOptionString(const Variant& variant, TargetSettings& settings, const char* text) {
    settings.port = kDefaultPort;
    settings.baudRate = kDefaultBaudRate;
    settings.optionBits = kDefaultOptionBits;
    if (!text) return;

    for (const char* p = std::strchr(text, '-'); p && p[1] != '\0'; p = std::strchr(p, '-')) {
        // In "-O-5", O takes -5. The scan then finds that sign as a '-' whose letter 5 has no
        // number, so it is skipped.
        const char letter = *++p;  // the scan for the next '-' starts at the letter itself
        int32_t value = 0;
        if (!scanDecimal(p + 1, value)) continue;
        switch (letter) {
            case 'S': settings.port = value; break;
            case 'B': settings.baudRate = value; break;
            case 'O': settings.optionBits = static_cast<uint32_t>(value); break;
            default:
                for (const ConfigByteOption& option : variant.configOptions)
                    if (option.letter == letter) settings.configBlock[option.blockIndex] = static_cast<uint8_t>(value);
        }
    }
}

std::string FormatOptionString(const Variant& variant, const TargetSettings& settings) {
    char buffer[kOptionStringCapacity];
    FormatOptionString(variant, settings, buffer, sizeof buffer);
    return buffer;
}

void FormatOptionString(const Variant& variant, const TargetSettings& settings, char* buffer, std::size_t capacity) {
    if (!buffer || capacity == 0) return;
    int n = std::snprintf(buffer, capacity, "-S%d -B%d -O%d", settings.port, settings.baudRate,
                          static_cast<int32_t>(settings.optionBits));
    for (const ConfigByteOption& option : variant.configOptions) {
        // Once the text fills the buffer, the remaining options are left out; snprintf keeps the
        // buffer terminated.
        if (n < 0 || static_cast<std::size_t>(n) >= capacity) break;
        n += std::snprintf(buffer + n, capacity - n, " -%c%u", option.letter,
                           static_cast<unsigned>(settings.configBlock[option.blockIndex]));
    }
}

uint8_t auxOptions(const Variant& variant, const TargetSettings& settings) {
    return settings.configBlock[variant.auxOptionsIndex];
}

}  // namespace qmx
