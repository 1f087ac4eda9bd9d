// What a user types at the debugger's prompt: the line is split into words and each word is
// tried as a number, an address, an x/ format and a command name.
//
// Checked beyond "never crashes": a number or address that parses prints back to text that
// parses to the same value, an address stays inside its space, an examine count stays in
// 1..65536, and a command word resolves to one of the table's names or to an error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command_table.h"
#include "debugger.h"
#include "sfr.h"
#include "values.h"

namespace {

using namespace qmx::debugger;

[[noreturn]] void fail(const char* what, const std::string& word) {
    std::fprintf(stderr, "debugger: %s for \"%s\"\n", what, word.c_str());
    std::abort();
}

void tryNumber(const std::string& word) {
    const std::optional<uint32_t> n = parseNumber(word);
    if (!n) return;
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", *n);
    if (parseNumber(text) != n) fail("hex form parses differently", word);
    if (parseNumber(std::to_string(*n)) != n) fail("decimal form parses differently", word);
}

void tryAddress(const std::string& word) {
    for (char prefix : {'c', 'd', 'x'}) {
        std::string error;
        const std::optional<Address> a = parseAddress(word, *spaceByPrefix(prefix), &error);
        if (!a) {
            if (error.empty()) fail("address refused without a message", word);
            continue;
        }
        if (!a->space || a->offset >= a->space->size) fail("address outside its space", word);
        const std::optional<Address> again = parseAddress(a->text(), codeSpace(), nullptr);
        if (!again || again->space != a->space || again->offset != a->offset)
            fail("printed address parses differently", word);
    }
}

void tryFormat(const std::string& word) {
    std::string error;
    const std::optional<ExamineFormat> f = parseExamineFormat(word, &error);
    if (!f) {
        if (error.empty()) fail("format refused without a message", word);
        return;
    }
    if (f->count < 1 || f->count > 0x10000 || (f->format != 'x' && f->format != 'i'))
        fail("format out of range", word);
}

void tryCommand(const CommandTable& table, const std::string& word) {
    std::string error;
    const std::string name = table.resolve(word, &error);
    if (name.empty()) {
        if (error.empty()) fail("command refused without a message", word);
        return;
    }
    bool known = false;
    for (const CommandName& c : table.names()) known = known || c.name == name;
    if (!known) fail("resolved to an unknown command", word);
    if (table.resolve(name, nullptr) != name) fail("a full name does not resolve to itself", word);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const CommandTable& table = Debugger::commandTable();
    tryCommand(table, line);
    for (const std::string& word : splitWords(line)) {
        tryNumber(word);
        tryAddress(word);
        tryFormat(word);
        if (word.size() > 1 && word[0] == 'x') tryFormat(word.substr(1));
        tryCommand(table, word);
        (void)sfrAddress(word);
        (void)sfrBit(word);
    }
    return 0;
}
