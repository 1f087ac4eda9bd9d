// qmx-debug at the C level: stops shown as source lines, line stepping, finish, backtrace,
// list, the info topics about symbols, print, display and set var of C expressions. The
// engine does the work; these commands parse what the user typed and print what it found.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>

#include "code_flow.h"
#include "debugger.h"
#include "disassembler.h"
#include "sfr.h"

namespace qmx::debugger {

namespace {

// The address is written after the space's prefix letter, padded to 4 hex digits when the space is
// larger than 256 bytes and to 2 otherwise. Given address 0x12, a large space gives
// "<prefix>:0x0012", while an unknown space code gives "?:0x12".
std::string spaceText(uint8_t space, uint32_t address) {
    const Space* s = spaceByCode(space);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c:0x%0*X", s ? s->prefix : '?', s && s->size > 0x100 ? 4 : 2, address);
    return buf;
}

}  // namespace

// ---- Symbols -----------------------------------------------------------------------------------

bool Debugger::loadSymbols(const std::string& path, bool quiet) {
    Result<Engine::SymbolSummary> read = engine_.loadSymbols(path);
    // In quiet mode a failure returns false without reporting the error through fail, and a
    // success prints neither the warning nor the summary.
    if (!read) return quiet ? false : fail(read.error);
    if (!quiet) {
        if (!read->warning.empty()) console_.print(read->warning);
        console_.print(read->text);
    }
    // Forget the file being listed, so that the next bare `list` starts from the new symbols
    // rather than continuing the old file.
    listFile_.clear();
    return true;
}

// ---- Code and registers ----------------------------------------------------------------------

std::string Debugger::disassembleAt(uint32_t pc, const uint8_t* bytes) {
    // bytes must point at three readable bytes, because all three are passed to snprintf even when
    // the instruction is shorter. Bytes past the instruction's length print as three spaces, so
    // the mnemonic column lines up.
    const int length = instructionLength(bytes[0]);
    std::string hex;
    for (int i = 0; i < 3; ++i) {
        char b[4];
        // Example: a 2-byte instruction gives "75 81 " followed by "   ", always 9 characters.
        std::snprintf(b, sizeof b, i < length ? "%02X " : "   ", bytes[i]);
        hex += b;
    }
    std::string text = disassemble(bytes, static_cast<uint16_t>(pc));
    // Only branches with a computable target get a symbol, and it is appended as " <name>" only
    // when the symbol table knows a name for that target.
    if (std::optional<uint32_t> target = code::branchTarget(bytes, pc)) {
        const std::string name = symbols().symbolize(*target);
        if (!name.empty()) text += " <" + name + ">";
    }
    char line[160];
    // Lines longer than the 160-byte buffer are cut off by snprintf.
    std::snprintf(line, sizeof line, "c:0x%04X:  %s  %s", pc, hex.c_str(), text.c_str());
    return line;
}

// ---- Stops -----------------------------------------------------------------------------------

std::string Debugger::frameText(uint32_t pc, const SourcePlace& place, const std::string& arguments) {
    // Returns "c:" plus the address when pc lies in no known function. Otherwise it returns "name
    // (args)", preceded by "hex4(pc) in " unless the stop is at the start of a line, and followed
    // by " at file:line" when a line is known.
    const cdb::Function* f = engine_.symbols().functionAt(pc);
    if (!f) return "c:" + hex4(pc);
    std::string text = (place.atStart ? std::string() : hex4(pc) + " in ") + f->name + " (" + arguments + ")";
    if (place.line) text += " at " + place.file + ":" + std::to_string(place.line);
    return text;
}

void Debugger::showStopPlace(uint32_t pc, const SourcePlace& place, bool header, const std::string& prefix) {
    const ProgramSymbols& symbols = engine_.symbols();
    // Outside any function with debug info there is no source to show, so the header and the
    // instruction are all that is printed.
    if (!symbols.functionAt(pc)) {
        if (header) console_.print(prefix + "c:" + hex4(pc) + ".");
        showLocation(pc);
        return;
    }
    // The arguments are those of frame 0, the function that holds pc.
    if (header) console_.print(prefix + frameText(pc, place, argumentList(engine_.arguments(0))));
    if (place.line) {
        std::optional<std::string> text = symbols.sourceLine(place.file, place.line);
        console_.print(std::to_string(place.line) + "\t" + (text ? *text : "in " + place.file));
        listFile_ = place.file;
        listNext_ = place.line > 5 ? place.line - 5 : 1;
    }
    // A stop in the middle of a line also shows the instruction, because the source line alone
    // does not say where inside it execution is.
    if (!place.atStart) showLocation(pc);
}

bool Debugger::printExpression(char format, const std::string& text) {
    Result<VariableView> v = engine_.evaluate(text, format, frame_);
    if (!v) return fail(v.error);
    // The counter is bumped only on success, so a failed print does not use up a $N number.
    console_.print("$" + std::to_string(++valueNumber_) + " = " + v->text);
    return true;
}

bool Debugger::setVariable(const std::string& text) {
    // Finds the first '=' that is not part of "==", "!=", "<=" or ">=". In "a[i==1] = 3", both
    // characters of "==" are skipped, the left side becomes "a[i==1]" and the right side becomes
    // "3".
    size_t eq = std::string::npos;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '=' && (i + 1 >= text.size() || text[i + 1] != '=') && (i == 0 || std::strchr("!<>=", text[i - 1]) == nullptr)) {
            eq = i;
            break;
        }
    if (eq == std::string::npos) return fail("Usage: set var EXPR = VALUE");
    Result<VariableView> set = engine_.assign(trimmed(text.substr(0, eq)), trimmed(text.substr(eq + 1)), 0, frame_);
    // Set before the result is checked, so even a failed assignment marks the registers to be read
    // again.
    registersDirty_ = true;
    if (!set) return fail(set.error);
    return true;
}

void Debugger::showDisplays() {
    // Displays are not evaluated while the target runs. Each one is evaluated without frame_, and
    // a failing expression prints "<error: ...>" in its place instead of stopping the others.
    if (displays_.empty() || session_.running()) return;
    for (const Display& d : displays_) {
        Result<VariableView> v = engine_.evaluate(d.expression, d.format);
        const std::string label = std::to_string(d.number) + ": " + (d.format ? std::string("/") + d.format + " " : "") + d.expression;
        console_.print(label + " = " + (v ? v->text : "<error: " + v.error + ">"));
    }
}

bool Debugger::cmdDisplay(const std::string& suffix, const std::string& rest) {
    char format = 0;
    if (!suffix.empty()) {
        // The suffix must be exactly "/" plus one of x, d, t or c; "/xx" or "/s" is rejected.
        if (suffix.size() != 2 || std::string("xdtc").find(suffix[1]) == std::string::npos)
            return fail("Bad format \"" + suffix + "\" (use /x, /d, /c or /t).");
        format = suffix[1];
    }
    if (rest.empty()) {
        showDisplays();
        return true;
    }
    Evaluator e = evaluator();
    std::string error;
    // The expression is evaluated once here, so an expression that cannot be evaluated is never
    // stored and no display number is used up for it.
    if (!e.evaluate(rest, &error)) return fail(error);
    displays_.push_back({nextDisplay_++, rest, format});
    // displays_ is swapped for a list holding only the new display so that showDisplays prints
    // just that one, and the full list is then put back.
    const std::vector<Display> all = displays_;
    displays_ = {displays_.back()};
    showDisplays();
    displays_ = all;
    return true;
}

bool Debugger::cmdUndisplay(const std::string& rest) {
    // With no arguments every display is dropped. Otherwise each number is removed on its own:
    // unknown or non-numeric words are reported and the rest are still removed, and any such word
    // makes the result false. A number given twice is reported the second time.
    const std::vector<std::string> words = splitWords(rest);
    if (words.empty()) {
        displays_.clear();
        return true;
    }
    bool ok = true;
    for (const std::string& w : words) {
        std::optional<uint32_t> n = parseNumber(w);
        auto it = std::find_if(displays_.begin(), displays_.end(), [&](const Display& d) { return n && d.number == int(*n); });
        if (it == displays_.end()) {
            console_.error("No display number " + w + ".");
            ok = false;
            continue;
        }
        displays_.erase(it);
    }
    return ok;
}

bool Debugger::infoDisplay() {
    if (displays_.empty()) {
        console_.print("There are no auto-display expressions now.");
        return true;
    }
    console_.print("Auto-display expressions now in effect:");
    console_.print("Num Enb Expression");
    // The Enb column is always "y", because nothing here disables a display.
    for (const Display& d : displays_)
        console_.print(std::to_string(d.number) + ":   y  " + (d.format ? std::string("/") + d.format + " " : "") + d.expression);
    return true;
}

// ---- Running by lines ------------------------------------------------------------------------

bool Debugger::cmdInstructionStep(const std::string& rest, bool over) {
    if (!needIdle(over ? "nexti" : "stepi")) return false;
    uint32_t count = 1;
    if (!rest.empty()) {
        std::optional<uint32_t> n = parseNumber(rest);
        // A count of zero or one that does not parse is rejected before anything runs.
        if (!n || *n == 0) return fail("Bad step count \"" + rest + "\".");
        count = *n;
    }
    // The explicit count is recorded so that an empty line repeats the same step, even when the
    // user typed no count.
    repeatLine_ = std::string(over ? "nexti " : "stepi ") + std::to_string(count);
    return reportStop(engine_.resume(over ? RunKind::NextInstruction : RunKind::StepInstruction, count), "step", true);
}

bool Debugger::cmdLineStep(const std::string& rest, bool into) {
    const char* name = into ? "step" : "next";
    if (!needIdle(name)) return false;
    uint32_t count = 1;
    if (!rest.empty()) {
        std::optional<uint32_t> n = parseNumber(rest);
        if (!n || *n == 0) return fail("Bad step count \"" + rest + "\".");
        count = *n;
    }
    if (!engine_.symbols().hasLines()) {
        // No source lines: instructions, as before the program had symbols.
        repeatLine_ = std::string(into ? "step " : "nexti ") + std::to_string(count);
        return reportStop(engine_.resume(into ? RunKind::StepInstruction : RunKind::NextInstruction, count), "step", true);
    }
    // A count of 1 is left out, so that an empty line repeats "next" rather than "next 1".
    repeatLine_ = std::string(name) + (count > 1 ? " " + std::to_string(count) : "");
    return reportStop(engine_.resume(into ? RunKind::Step : RunKind::Next, count), name);
}

bool Debugger::cmdFinish(const std::string& rest) {
    if (!needIdle("finish")) return false;
    if (!rest.empty()) return fail("Usage: finish");
    const uint32_t pc = currentPc();
    // The "Run till exit" header is printed only when pc is inside a known function; finish runs
    // either way.
    if (engine_.symbols().functionAt(pc))
        console_.print("Run till exit from #0  " + frameText(pc, engine_.placeOf(pc), argumentList(engine_.arguments(0))));
    const Result<Stop> stop = engine_.resume(RunKind::Finish);
    if (!reportStop(stop, "finish")) return false;
    // A $N number is used up only when the stop carries a returned value.
    if (stop->returned) console_.print("Value returned is $" + std::to_string(++valueNumber_) + " = " + stop->returned->text);
    return true;
}

bool Debugger::cmdAdvance(const std::string& rest, const char* name) {
    if (!needIdle(name)) return false;
    if (rest.empty()) return fail(std::string("Usage: ") + name + " LOCATION");
    // The location the user typed is handed to the engine as an Until run with a count of 1.
    return reportStop(engine_.resume(RunKind::Until, 1, rest), name);
}

bool Debugger::cmdBacktrace(const std::string& rest) {
    if (!rest.empty()) return fail("Usage: backtrace");
    Result<std::vector<Frame>> frames = engine_.frames();
    if (!frames) return fail(frames.error);
    for (const Frame& f : *frames) {
        std::string text = "#" + std::to_string(f.level) + "  ";
        if (f.function.empty()) {
            console_.print(text + (f.level == 0 ? "c:" + hex4(f.pc) + " in ?? ()" : hex4(f.pc) + " in ?? ()"));
            break;
        }
        std::string where = frameText(f.pc, f.place, argumentList(f.arguments));
        if (f.level > 0) {
            // frameText puts "ADDR in " in front only when the frame is not at the start of a
            // line. Outer frames always show the address, so that prefix is cut off first to avoid
            // printing it twice, as in "#1  ADDR in main () at m.c:9".
            if (where.rfind(hex4(f.pc) + " in ", 0) == 0) where = where.substr(hex4(f.pc).size() + 4);
            text += hex4(f.pc) + " in ";
        }
        console_.print(text + where);
    }
    return true;
}

// ---- Source ----------------------------------------------------------------------------------

bool Debugger::cmdList(const std::string& rest) {
    if (!symbols().hasLines()) return fail("No symbol table is loaded: list needs the program's debug file (.cdb).");
    std::string file;
    uint32_t first = 0;
    if (rest.empty()) {
        // A bare `list` continues where the last listing or stop left off, while that state
        // exists.
        if (!listFile_.empty() && listNext_) {
            file = listFile_;
            first = listNext_;
        } else {
            // Otherwise it lists around the current line, which is only looked up while the target
            // is stopped, and falls back to the first line of main.
            std::optional<LineRange> here = session_.running() ? std::nullopt : symbols().lineAt(currentPc());
            if (!here)
                if (const cdb::Function* m = symbols().function("main")) here = symbols().firstLineOf(*m);
            if (!here) return fail("No line to list around.");
            file = here->file;
            first = here->line > 5 ? here->line - 5 : 1;
        }
    } else {
        std::string error;
        const std::string t = trimmed(rest);
        const size_t colon = t.rfind(':');
        // Either all digits (a line in the file being listed, or in the default file) or FILE:N
        // with digits after the last colon. Anything else, such as a function name, goes to
        // engine_.resolve.
        const bool decimal = std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        uint32_t center = 0;
        if (decimal || (colon != std::string::npos && colon + 1 < t.size() &&
                        std::all_of(t.begin() + colon + 1, t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))) {
            // A line is listed even when it has no code.
            file = decimal ? (listFile_.empty() ? symbols().defaultFile() : listFile_) : t.substr(0, colon);
            std::optional<uint32_t> n = parseNumber(decimal ? t : t.substr(colon + 1));
            if (!n || *n == 0) return fail("Bad line number in \"" + t + "\".");
            center = *n;
            bool known = false;
            // A line number alone cannot be checked against the code, so the file must at least be
            // one the symbols name.
            for (const std::string& f : symbols().files()) known = known || f == file;
            if (!known) return fail("No source file named " + file + ".");
        } else {
            Result<std::vector<Location>> places = engine_.resolve(t);
            if (!places) return fail(places.error);
            std::optional<LineRange> r = symbols().lineAt(places->front().address);
            if (!r) return fail("No line number information for " + t + ".");
            file = r->file;
            // The line named by the location is preferred over the line that holds its address.
            center = places->front().line ? places->front().line : r->line;
        }
        first = center > 5 ? center - 5 : 1;
    }
    const size_t lines = symbols().sourceLineCount(file);
    if (lines == 0) return fail(file + ": No such file or directory (looked beside " + symbols().origin() + ").");
    if (first > lines) return fail("Line number " + std::to_string(first) + " out of range; \"" + file + "\" has " +
                                   std::to_string(lines) + " lines.");
    for (uint32_t l = first; l < first + 10 && l <= lines; ++l)
        console_.print(std::to_string(l) + "\t" + *symbols().sourceLine(file, l));
    listFile_ = file;
    listNext_ = first + 10;
    // Only a command typed at the top level makes an empty line mean "list"; commands run at
    // greater commandDepth_ leave repeatLine_ alone.
    if (commandDepth_ == 0) repeatLine_ = "list";
    return true;
}

bool Debugger::infoLine(const std::string& rest) {
    if (!symbols().hasLines()) return fail("No line number information: the program has no debug file (.cdb).");
    uint32_t address = 0;
    uint32_t asked = 0;
    std::string askedFile;
    if (rest.empty()) {
        address = currentPc();
    } else {
        std::string error;
        Result<std::vector<Location>> places = engine_.resolve(rest);
        if (!places) return fail(places.error);
        address = places->front().address;
        const std::string t = trimmed(rest);
        const size_t colon = t.rfind(':');
        // The number after the last colon, or the whole argument when it has no colon, is kept as
        // the line the user asked for, together with the file of the resolved location. It is kept
        // only when the argument has no colon, or does not start with a digit, or is all digits.
        std::optional<uint32_t> n = parseNumber(colon == std::string::npos ? t : t.substr(colon + 1));
        if (n && (colon == std::string::npos || !std::isdigit(static_cast<unsigned char>(t[0])) ||
                  std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))) {
            asked = *n;
            askedFile = places->front().file;
        }
    }
    auto sym = [&](uint32_t a) {
        const std::string s = symbols().symbolize(a);
        return hex4(a) + (s.empty() ? "" : " <" + s + ">");
    };
    std::optional<LineRange> r = symbols().lineAt(address);
    if (!r) {
        console_.print("No line number information available for address " + sym(address));
        return true;
    }
    // Checked only when the asked line differs from the line that holds the address but is in the
    // same file.
    if (asked && asked != r->line && askedFile == r->file) {
        // A line whose code starts where another line's does (a function's opening line and its
        // first statement) holds that code as much as the other one.
        const bool sharesTheStart = std::any_of(
            symbols().info().lines.begin(), symbols().info().lines.end(),
            [&](const cdb::LineRecord& rec) { return rec.file == r->file && rec.line == asked && rec.address == r->start; });
        if (!sharesTheStart) {
            console_.print("Line " + std::to_string(asked) + " of \"" + r->file + "\" is at address " + sym(r->start) +
                           " but contains no code.");
            return true;
        }
        r->line = asked;
    }
    console_.print("Line " + std::to_string(r->line) + " of \"" + r->file + "\" starts at address " + sym(r->start) +
                   " and ends at " + sym(r->end) + ".");
    return true;
}

bool Debugger::infoSymbol(const std::string& rest) {
    if (rest.empty()) return fail("Usage: info symbol ADDR");
    std::string error;
    std::optional<Address> address = parseAddress(trimmed(rest), codeSpace(), &error);
    if (!address) return fail(error);
    // This branch reports "in code memory" and looks up the function that contains the address;
    // every other space goes through the data symbols below.
    if (address->space->code == 0xFF) {
        const cdb::Function* f = symbols().functionAt(address->offset);
        if (!f) {
            console_.print("No symbol matches " + rest + ".");
            return true;
        }
        const uint32_t off = address->offset - *f->start;
        console_.print(f->name + (off ? " + " + std::to_string(off) : "") + " in code memory");
        return true;
    }
    for (const cdb::Symbol& s : symbols().info().symbols) {
        // Symbols without an address, symbols in another space and SFRs never match.
        if (!s.address || hostSpaceOf(s.space) != address->space->code || s.space == cdb::Space::Sfr) continue;
        // A size of zero is counted as 1, so a symbol still matches its own address. Given a
        // 4-byte symbol at 0x30, address 0x32 prints "name + 2 in <space> memory".
        const uint32_t size = std::max<uint32_t>(1, s.type.size);
        if (address->offset >= *s.address && address->offset < *s.address + size) {
            const uint32_t off = address->offset - *s.address;
            console_.print(s.name + (off ? " + " + std::to_string(off) : "") + " in " + address->space->name + " memory");
            return true;
        }
    }
    console_.print("No symbol matches " + rest + ".");
    return true;
}

bool Debugger::infoAddress(const std::string& rest) {
    const std::string name = trimmed(rest);
    if (name.empty()) return fail("Usage: info address SYMBOL");
    // Locals of the function at pc are found only while the target is stopped; while it runs, only
    // names visible outside any function resolve. Variables are looked up before functions.
    const cdb::Function* scope = session_.running() ? nullptr : symbols().functionAt(currentPc());
    if (const cdb::Symbol* s = symbols().variable(name, scope)) {
        std::string text = "Symbol \"" + name + "\" is ";
        switch (s->space) {
        case cdb::Space::Register:
            // A register variable with no registers recorded is reported as optimized out.
            if (s->registers.empty()) {
                text += "optimized out.";
            } else {
                text += "a variable in register";
                text += s->registers.size() > 1 ? "s " : " ";
                for (size_t i = 0; i < s->registers.size(); ++i) text += (i ? ", " : "") + s->registers[i];
                text += " of the bank PSW.RS selects.";
            }
            break;
        case cdb::Space::InternalStack:
            text += "a variable at offset " + std::to_string(s->stackOffset) + " from the frame pointer _bp (idata).";
            break;
        case cdb::Space::Sbit:
            text += "a bit at bit address " + hex2(s->address.value_or(0)) + ".";
            break;
        default:
            // Any other space is printed through spaceText when it has an address and maps to a
            // host space.
            if (!s->address || !hostSpaceOf(s->space)) text += "without an address.";
            else text += "static storage at address " + spaceText(hostSpaceOf(s->space), *s->address) + ".";
            break;
        }
        console_.print(text);
        return true;
    }
    if (const cdb::Function* f = symbols().function(name)) {
        console_.print("Symbol \"" + name + "\" is a function at address c:" + hex4(*f->start) + ".");
        return true;
    }
    return fail("No symbol \"" + name + "\" in current context.");
}

bool Debugger::infoFunctions(const std::string& rest) {
    std::regex pattern;
    try {
        // With no argument the pattern is ".", which matches every non-empty name.
        pattern = std::regex(rest.empty() ? std::string(".") : trimmed(rest));
    } catch (const std::regex_error&) {
        return fail("Invalid regular expression \"" + rest + "\".");
    }
    console_.print(rest.empty() ? "All defined functions:" : "All functions matching regular expression \"" + trimmed(rest) + "\":");
    std::map<std::string, std::vector<std::pair<uint32_t, std::string>>> byFile;
    std::vector<std::pair<uint32_t, std::string>> plain;
    for (const cdb::Function& f : symbols().info().functions) {
        if (!f.start || !std::regex_search(f.name, pattern)) continue;
        std::optional<LineRange> first = symbols().firstLineOf(f);
        // Functions without a first line, and every function when the symbols come from a map
        // file, go to the address-sorted "Non-debugging symbols" list.
        if (!first || symbols().info().fromMap) {
            plain.push_back({*f.start, f.name});
            continue;
        }
        std::string decl = (f.scope == cdb::Scope::File ? "static " : "") + cdb::typeName(f.type, 1) + " " + f.name + "()";
        if (f.isr) decl += " __interrupt(" + std::to_string(f.isrNumber) + ")";
        if (f.isr && f.bank) decl += " __using(" + std::to_string(f.bank) + ")";
        // Each entry is keyed by its line number, so the sort below orders each file by line. The
        // std::map keeps the files in name order.
        byFile[first->file].push_back({first->line, std::to_string(first->line) + ":\t" + decl + ";"});
    }
    for (auto& [file, entries] : byFile) {
        std::sort(entries.begin(), entries.end());
        console_.print("");
        console_.print("File " + file + ":");
        for (const auto& e : entries) console_.print(e.second);
    }
    if (!plain.empty()) {
        std::sort(plain.begin(), plain.end());
        console_.print("");
        console_.print("Non-debugging symbols:");
        for (const auto& [address, name] : plain) console_.print(hex4(address) + "  " + name);
    }
    return true;
}

bool Debugger::infoVariables(const std::string& rest) {
    std::regex pattern;
    try {
        pattern = std::regex(rest.empty() ? std::string(".") : trimmed(rest));
    } catch (const std::regex_error&) {
        return fail("Invalid regular expression \"" + rest + "\".");
    }
    console_.print(rest.empty() ? "All defined variables:" : "All variables matching regular expression \"" + trimmed(rest) + "\":");
    std::map<std::string, std::vector<std::string>> byModule;
    std::vector<std::pair<uint32_t, std::string>> plain;
    for (const cdb::Symbol& s : symbols().info().symbols) {
        if (s.scope == cdb::Scope::Local && !(s.address && s.space != cdb::Space::Register)) continue;  // automatic
        if (s.space == cdb::Space::Sfr || s.space == cdb::Space::Sbit) continue;  // the SFRs: print SCON
        if (s.name.rfind("__str_", 0) == 0) continue;  // string literals
        if (!std::regex_search(s.name, pattern)) continue;
        // Symbols read from a map file have no types, so they are listed by address with their
        // space prefix instead of as declarations.
        if (symbols().info().fromMap) {
            plain.push_back({s.address.value_or(0), spaceText(hostSpaceOf(s.space), s.address.value_or(0)) + "  " + s.name});
            continue;
        }
        const std::string where = s.scope == cdb::Scope::File ? "static " : "";
        std::string decl = where + cdb::typeName(s.type, 0, s.name) + ";";
        if (s.scope == cdb::Scope::Local) decl += "  /* in " + s.function + " */";
        // Variables are grouped by module plus ".c", or under the default file when the module is
        // empty, and keep their symbol-table order inside each file.
        byModule[s.module.empty() ? symbols().defaultFile() : s.module + ".c"].push_back(decl);
    }
    for (const auto& [file, decls] : byModule) {
        console_.print("");
        console_.print("File " + file + ":");
        for (const std::string& d : decls) console_.print("\t" + d);
    }
    if (!plain.empty()) {
        std::sort(plain.begin(), plain.end());
        console_.print("");
        console_.print("Non-debugging symbols:");
        for (const auto& p : plain) console_.print(p.second);
    }
    return true;
}

bool Debugger::cmdIgnore(const std::string& rest) {
    if (!needIdle("ignore")) return false;
    const std::vector<std::string> words = splitWords(rest);
    if (words.size() != 2) return fail("Usage: ignore N COUNT");
    std::optional<uint32_t> n = parseNumber(words[0]);
    std::optional<uint32_t> count = parseNumber(words[1]);
    // The breakpoint must exist before the count is looked at, so a bad number is reported even
    // when the count is also bad.
    if (!n || !engine_.breakpoint(static_cast<int>(*n))) return fail("No breakpoint number " + words[0] + ".");
    // Counts of 0x7FFFFFFF or more are rejected.
    if (!count || *count >= 0x7FFFFFFF) return fail("Bad count \"" + words[1] + "\".");
    engine_.setIgnoreCount(static_cast<int>(*n), *count);
    // A count of 0 cancels any ignoring. "ignore 2 1" prints "Will ignore next 1 crossing of
    // breakpoint 2."
    if (*count == 0)
        console_.print("Will stop next time breakpoint " + words[0] + " is reached.");
    else
        console_.print("Will ignore next " + std::to_string(*count) + " crossing" + (*count == 1 ? "" : "s") +
                       " of breakpoint " + words[0] + ".");
    return true;
}

}  // namespace qmx::debugger
