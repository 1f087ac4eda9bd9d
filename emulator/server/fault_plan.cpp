/*
 * Parses fault-option values: one unsigned number, or two joined by a colon, each part a whole
 * number.
 */
#include "fault_plan.h"

#include <cerrno>
#include <cstdlib>

namespace qmx::emu {

bool parseFaultNumber(const std::string& text, uint64_t& value) {
    // Signs are refused because strtoull would accept them, and it would wrap a minus to a huge
    // value.
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 reads decimal, hex and octal: "16", "0x10" and "020" all give 16.
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    value = v;
    return true;
}

bool parseFaultPair(const std::string& text, uint64_t& first, std::optional<uint64_t>& second) {
    auto colon = text.find(':');
    if (colon == std::string::npos) {
        second.reset();
        return parseFaultNumber(text, first);
    }
    uint64_t s = 0;
    if (!parseFaultNumber(text.substr(0, colon), first) || !parseFaultNumber(text.substr(colon + 1), s))
        return false;
    second = s;
    return true;
}

}  // namespace qmx::emu
