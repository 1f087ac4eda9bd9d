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

#include "cdb/cdb.h"
#include "command_table.h"
#include "debugger.h"
#include "expression.h"
#include "symbols.h"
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
    if (f->count < 1 || f->count > 0x10000 || (f->format != 'x' && f->format != 'i' && f->format != 's'))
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

// C expressions over a small program's symbols (a struct, arrays, pointers into each space,
// register and stack locals) and a target whose memory reads as a pattern: each either
// evaluates and formats, or is refused with a message; nothing reads outside the target.
void tryExpression(const std::string& line) {
    static qmx::debugger::ProgramSymbols symbols = [] {
        qmx::debugger::ProgramSymbols s;
        s.assign(qmx::cdb::parseString(
                     "M:f\n"
                     "F:G$main$0_0$0({2}DF,SV:S),C,0,0,0,0,0\n"
                     "T:Ff$pt[({0}S:S$x$0_0$0({2}SI:S),Z,0,0)({2}S:S$n$0_0$0({3}DA3d,SC:U),Z,0,0)({5}S:S$p$0_0$0({3}DG,SC:U),Z,0,0)]\n"
                     "S:G$o$0_0$0({8}STpt:S),E,0,0\n"
                     "S:G$a$0_0$0({24}DA3d,STpt:S),F,0,0\n"
                     "S:G$xp$0_0$0({2}DX,STpt:S),E,0,0\n"
                     "S:G$ip$0_0$0({1}DI,SL:U),E,0,0\n"
                     "S:G$cp$0_0$0({2}DC,SC:S),E,0,0\n"
                     "S:G$f$0_0$0({4}SF:S),E,0,0\n"
                     "S:Lf.main$r$1_0$1({2}SI:S),R,0,0,[r6,r7]\n"
                     "S:Lf.main$k$1_0$1({2}SI:S),B,1,-4\n"
                     "S:Lf.main$z$1_0$1({2}SI:S),R,0,0,[]\n"
                     "L:G$main$0$0:100\nL:XG$main$0$0:1FF\n"
                     "L:G$o$0_0$0:10\nL:G$a$0_0$0:0\nL:G$xp$0_0$0:18\nL:G$ip$0_0$0:1A\nL:G$cp$0_0$0:1B\nL:G$f$0_0$0:20\n",
                     "fuzz.cdb"),
                 ".", "fuzz.cdb");
        s.framePointer = 0x30;
        return s;
    }();
    const qmx::cdb::Function* scope = symbols.function("main");
    qmx::debugger::TargetAccess access;
    access.read = [](uint8_t space, uint32_t address, uint8_t* out, uint32_t count, std::string* error) {
        const uint32_t size = space == 0xFF || space == 0x01 ? 0x10000 : 0x100;
        if (count > 0x10000 || address >= size || address + count > size) {
            *error = "outside the space";
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>((address + i) * 37 + space);
        return true;
    };
    access.write = [](uint8_t, uint32_t, const uint8_t*, uint32_t, std::string*) { return true; };
    access.registerValue = [](const std::string& name) -> std::optional<uint32_t> {
        if (name == "pc") return 0x100;
        return std::nullopt;
    };
    qmx::debugger::Evaluator e(symbols, access, scope, 1);
    std::string error;
    const std::optional<qmx::debugger::Value> v = e.evaluate(line, &error);
    if (!v) {
        if (error.empty()) fail("expression refused without a message", line);
        return;
    }
    for (char format : {'\0', 'x', 'd', 'c', 't'}) {
        error.clear();
        if (!e.format(*v, format, &error) && error.empty()) fail("value not shown and no message", line);
    }
    error.clear();
    if (!e.assign(*v, 1, &error) && error.empty()) fail("assignment refused without a message", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const CommandTable& table = Debugger::commandTable();
    tryCommand(table, line);
    if (size < 200) tryExpression(line);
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
