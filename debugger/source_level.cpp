// qmx-debug at the C level: locations (FUNC, FILE:LINE, LINE, *ADDR), stops shown as source
// lines, line stepping, finish, backtrace, list, the info topics about symbols, print,
// display and set var of C expressions.
//
// Line stepping runs the target instead of stepping it: temporary breakpoints go on every
// other line start of the function, on the return address found on the stack and (for
// `step`) on the functions the line calls, and one go runs to the first of them. Each single
// step costs a round trip on the serial line; one go costs a few, whatever the line does.
// Only when those breakpoints do not fit the emulator's real-time breakpoints is the line
// stepped one instruction at a time, running over calls to their return.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>

#include "core/opcode_table.h"
#include "debugger.h"
#include "disassembler.h"
#include "sfr.h"

namespace qmx::debugger {

namespace {

std::string trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

bool isCall(uint8_t opcode) { return opcode == 0x12 || (opcode & 0x1F) == 0x11; }

// The code address a jump or call goes to.
std::optional<uint32_t> branchTarget(const uint8_t* b, uint32_t pc) {
    const emu::OpcodeInfo& op = emu::kOpcodeTable[b[0]];
    const std::string pattern = op.pattern ? op.pattern : "";
    if (pattern.find("%l") != std::string::npos) return (uint32_t(b[1]) << 8) | b[2];
    if (pattern.find("%a") != std::string::npos) return ((pc + 2) & 0xF800) | ((uint32_t(b[0]) & 0xE0) << 3) | b[1];
    if (pattern.find("%r") != std::string::npos)
        return (pc + op.length + static_cast<uint32_t>(static_cast<int8_t>(b[op.length - 1]))) & 0xFFFF;
    return std::nullopt;
}

std::string fileOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string spaceText(uint8_t space, uint32_t address) {
    const Space* s = spaceByCode(space);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c:0x%0*X", s ? s->prefix : '?', s && s->size > 0x100 ? 4 : 2, address);
    return buf;
}

}  // namespace

// ---- Symbols -----------------------------------------------------------------------------------

bool Debugger::loadSymbols(const std::string& path, bool quiet) {
    const bool map = path.size() > 4 && path.compare(path.size() - 4, 4, ".map") == 0;
    try {
        cdb::DebugInfo info = map ? cdb::readMapFile(path) : cdb::readFile(path);
        // The linker's map fills in what the debug file lacks; reentrant functions' stack
        // locals need the frame pointer's address, which only the map has.
        const std::string base = path.substr(0, path.size() - 4);
        std::optional<uint32_t> framePointer;
        try {
            const cdb::DebugInfo mapInfo = map ? info : cdb::readMapFile(base + ".map");
            if (!map) cdb::fillFromMap(info, mapInfo);
            for (const cdb::Symbol& s : mapInfo.symbols)
                if (s.name == "bp" && s.address) framePointer = *s.address;
        } catch (const cdb::Error&) {
        }
        // A damaged record costs that record only: the first is named, the rest counted.
        if (!info.warnings.empty() && !quiet) {
            std::string text = "warning: " + info.warnings.front() + " (record skipped";
            if (info.warnings.size() > 1) text += "; " + std::to_string(info.warnings.size() - 1) + " more";
            console_.print(text + ")");
        }
        symbols_.assign(std::move(info), fileOf(path), path);
        if (framePointer) symbols_.framePointer = *framePointer;
    } catch (const cdb::Error& e) {
        if (!quiet) return fail(std::string(e.what()));
        return false;
    }
    if (!quiet) {
        size_t functions = 0;
        for (const cdb::Function& f : symbols_.info().functions) functions += f.start ? 1 : 0;
        std::string text = "Reading symbols from " + path + ": " + std::to_string(functions) + " functions";
        if (map)
            text += " and " + std::to_string(symbols_.info().symbols.size()) + " variables (no source lines: a linker map).";
        else
            text += ", " + std::to_string(symbols_.files().size()) + " source file" +
                    (symbols_.files().size() == 1 ? "" : "s") + ".";
        console_.print(text);
    }
    listFile_.clear();
    return true;
}

std::optional<std::vector<Debugger::Location>> Debugger::parseLocation(const std::string& text, std::string* error) {
    std::vector<Location> out;
    std::string t = trimmed(text);
    if (t.empty()) {
        *error = "A location is missing (FUNC, FILE:LINE, LINE or *ADDR).";
        return std::nullopt;
    }
    auto withLine = [&](uint32_t address) {
        Location l;
        l.address = address;
        if (std::optional<LineRange> r = symbols_.lineStartingAt(address)) {
            l.file = r->file;
            l.line = r->line;
        }
        return l;
    };
    if (t[0] == '*') {
        const std::string a = trimmed(t.substr(1));
        std::optional<uint32_t> n = parseNumber(a);
        if (!n) {
            std::optional<Address> addr = parseAddress(a, codeSpace(), error);
            if (!addr) {
                if (const cdb::Function* f = symbols_.function(a)) n = *f->start;
                else return std::nullopt;
            } else {
                if (addr->space->code != 0xFF) {
                    *error = "Breakpoints and run-to places are code addresses (c:).";
                    return std::nullopt;
                }
                n = addr->offset;
            }
        }
        if (*n > 0xFFFF) {
            *error = "Address " + a + " is outside code memory.";
            return std::nullopt;
        }
        out.push_back(withLine(*n));
        return out;
    }
    // A decimal number is a line when the program has lines, a code address otherwise.
    const bool decimal = std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    const size_t colon = t.rfind(':');
    const bool fileLine = colon != std::string::npos && colon > 1 && colon + 1 < t.size() &&
                          std::all_of(t.begin() + colon + 1, t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if ((decimal && symbols_.hasLines()) || fileLine) {
        std::string file = fileLine ? t.substr(0, colon) : std::string();
        const std::string number = fileLine ? t.substr(colon + 1) : t;
        std::optional<uint32_t> line = parseNumber(number);
        if (!line || *line == 0) {
            *error = "Bad line number \"" + number + "\".";
            return std::nullopt;
        }
        if (!file.empty()) {
            const std::vector<std::string> files = symbols_.files();
            // "hello.c" or a path ending in it.
            std::string found;
            for (const std::string& f : files)
                if (f == file || (file.size() > f.size() && file.compare(file.size() - f.size() - 1, std::string::npos, "/" + f) == 0))
                    found = f;
            if (found.empty()) {
                *error = "No source file named " + file + ".";
                return std::nullopt;
            }
            file = found;
        }
        uint32_t actual = 0;
        std::string actualFile;
        const std::vector<LineRange> ranges = symbols_.rangesOf(file, *line, &actual, &actualFile);
        if (ranges.empty()) {
            *error = "Line " + number + " of \"" + (file.empty() ? symbols_.defaultFile() : file) + "\" has no code after it.";
            return std::nullopt;
        }
        for (const LineRange& r : ranges) {
            Location l;
            l.address = r.start;
            l.file = actualFile;
            l.line = actual;
            out.push_back(l);
        }
        return out;
    }
    if (const cdb::Function* f = symbols_.function(t)) {
        out.push_back(withLine(*f->start));
        return out;
    }
    std::optional<Address> addr = parseAddress(t, codeSpace(), error);
    if (!addr) {
        const bool word = std::all_of(t.begin(), t.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
        if (word && !sfrAddress(t)) *error = "Function \"" + t + "\" not defined.";
        return std::nullopt;
    }
    if (addr->space->code != 0xFF) {
        *error = "Breakpoints and run-to places are code addresses (c:).";
        return std::nullopt;
    }
    out.push_back(withLine(addr->offset));
    return out;
}

// ---- Code and registers ----------------------------------------------------------------------

void Debugger::codeBytes(uint32_t address, uint8_t* out, uint32_t count) {
    bool all = image_.has_value();
    for (uint32_t i = 0; i < count && all; ++i) all = image_->covered[(address + i) & 0xFFFF];
    if (all) {
        for (uint32_t i = 0; i < count; ++i) out[i] = image_->data[(address + i) & 0xFFFF];
        return;
    }
    std::memset(out, 0, count);
    session_.read(0xFF000000u | (address & 0xFFFF), out, count);
}

std::string Debugger::disassembleAt(uint32_t pc, const uint8_t* bytes) {
    const int length = instructionLength(bytes[0]);
    std::string hex;
    for (int i = 0; i < 3; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, i < length ? "%02X " : "   ", bytes[i]);
        hex += b;
    }
    std::string text = disassemble(bytes, static_cast<uint16_t>(pc));
    if (std::optional<uint32_t> target = branchTarget(bytes, pc)) {
        const std::string name = symbols_.symbolize(*target);
        if (!name.empty()) text += " <" + name + ">";
    }
    char line[160];
    std::snprintf(line, sizeof line, "c:0x%04X:  %s  %s", pc, hex.c_str(), text.c_str());
    return line;
}

uint8_t Debugger::readSfr(uint8_t address) {
    uint8_t b = 0;
    session_.read(0xF0000000u | address, &b, 1);
    return b;
}

bool Debugger::readStack(uint32_t* sp, std::vector<uint8_t>* stack) {
    *sp = readSfr(0x81);
    stack->assign(*sp + 1, 0);
    return session_.read(0xF3000000u, stack->data(), *sp + 1) == 0;
}

std::optional<uint32_t> Debugger::returnAddress(const cdb::Function& f, uint32_t pc, uint32_t sp,
                                                const std::vector<uint8_t>& stack, uint32_t* slot) {
    if (!f.start || sp < 1 || sp >= stack.size()) return std::nullopt;
    if (f.isr) {
        // The interrupt pushed the return address, then the prologue pushed registers: count
        // the PUSHes (and the bank switch) it has run.
        uint32_t at = *f.start, pushes = 0;
        for (int n = 0; n < 24 && at < pc; ++n) {
            uint8_t b[3];
            codeBytes(at, b, 3);
            if (b[0] == 0xC0) ++pushes;
            else if (!(b[0] == 0x75 && b[1] == 0xD0)) break;  // MOV PSW,#bank
            at += static_cast<uint32_t>(instructionLength(b[0]));
        }
        if (sp < pushes + 1) return std::nullopt;
        const uint32_t high = sp - pushes;
        *slot = high;
        return stack[high - 1] | (uint32_t(stack[high]) << 8);
    }
    for (uint32_t high = sp; high >= 8; --high) {
        const uint32_t r = stack[high - 1] | (uint32_t(stack[high]) << 8);
        if (r < 3) continue;
        uint8_t b[3];
        codeBytes(r - 3, b, 3);
        bool calls = b[0] == 0x12 && ((uint32_t(b[1]) << 8) | b[2]) == *f.start;
        if (!calls) {
            codeBytes(r - 2, b, 2);
            calls = (b[0] & 0x1F) == 0x11 && branchTarget(b, r - 2) == *f.start;
        }
        if (calls) {
            *slot = high;
            return r;
        }
    }
    return std::nullopt;
}

int Debugger::realTimeBreakpointLimit() const {
    // The emulators stop by themselves at this many address breakpoints.
    return session_.variant() == "std" ? 29 : 30;
}

const Debugger::Breakpoint* Debugger::breakpointAt(uint32_t pc) const {
    for (const Breakpoint& b : breakpoints_)
        if (b.address.offset == pc && (b.host->node.flags & QMX_BP_ENABLED)) return &b;
    return nullptr;
}

bool Debugger::runToAny(const std::vector<uint32_t>& addresses, Session::RunOutcome* outcome) {
    std::set<uint32_t> wanted(addresses.begin(), addresses.end());
    int enabled = 0;
    for (const Breakpoint& b : breakpoints_) enabled += (b.host->node.flags & QMX_BP_ENABLED) ? 1 : 0;
    std::vector<uint32_t> added;
    std::vector<Breakpoint*> enabledForRun;
    for (uint32_t a : wanted) {
        auto user = std::find_if(breakpoints_.begin(), breakpoints_.end(), [&](const Breakpoint& b) { return b.address.offset == a; });
        if (user == breakpoints_.end()) added.push_back(a);
        else if (!(user->host->node.flags & QMX_BP_ENABLED)) enabledForRun.push_back(&*user);
    }
    if (wanted.empty() || enabled + added.size() + enabledForRun.size() > size_t(realTimeBreakpointLimit())) return false;
    for (uint32_t a : added) {
        hostkit::HostBreakpoint& host = session_.host().addBreakpoint(0xFF000000u | a, QMX_BP_EXECUTION, true, 1, "");
        AddressRecord record{};
        record.address = 0xFF000000u | a;
        session_.driver().AG_BreakFunc(5, 0, &record, &host.node);
        session_.driver().AG_BreakFunc(1, 0, &record, &host.node);
    }
    auto toggle = [&](Breakpoint* b, bool on) {
        BreakpointNode& node = b->host->node;
        node.flags = on ? (node.flags | QMX_BP_ENABLED) : (node.flags & ~QMX_BP_ENABLED);
        AddressRecord record{};
        record.address = b->address.target();
        session_.driver().AG_BreakFunc(4, 0, &record, &node);
    };
    for (Breakpoint* b : enabledForRun) toggle(b, true);
    *outcome = session_.run(4, 0, 0);
    for (Breakpoint* b : enabledForRun) toggle(b, false);
    for (uint32_t a : added) {
        for (hostkit::HostBreakpoint* host : session_.host().breakpoints())
            if (host->node.address == (0xFF000000u | a)) {
                AddressRecord record{};
                record.address = host->node.address;
                session_.driver().AG_BreakFunc(2, 0, &record, &host->node);
            }
        session_.host().removeBreakpoint(0xFF000000u | a);
    }
    return true;
}

bool Debugger::stepOverCallAt(uint32_t pc, Session::RunOutcome* outcome, bool* stepped) {
    uint8_t b[3];
    codeBytes(pc, b, 3);
    *stepped = false;
    if (!isCall(b[0])) return false;
    *outcome = session_.run(3, 0, 0xFF000000u | ((pc + uint32_t(instructionLength(b[0]))) & 0xFFFF));
    *stepped = true;
    return true;
}

bool Debugger::singleStepLine(bool into, Session::RunOutcome* outcome) {
    const uint32_t start = currentPc();
    const std::optional<LineRange> line = symbols_.lineAt(start);
    const cdb::Function* function = symbols_.functionAt(start);
    for (uint64_t steps = 0;; ++steps) {
        const uint32_t pc = currentPc();
        if (steps > 0) {
            const std::optional<LineRange> here = symbols_.lineStartingAt(pc);
            const bool sameLine = here && line && here->file == line->file && here->line == line->line &&
                                  symbols_.functionAt(pc) == function;
            if (here && !sameLine) return true;
            if (breakpointAt(pc)) return true;
        }
        uint8_t b[3];
        codeBytes(pc, b, 3);
        bool stepped = false;
        bool intoThis = false;
        if (into && isCall(b[0]))
            if (std::optional<uint32_t> t = branchTarget(b, pc))
                if (const cdb::Function* g = symbols_.functionAt(*t); g && *g->start == *t && symbols_.firstLineOf(*g))
                    intoThis = true;
        if (!intoThis) stepOverCallAt(pc, outcome, &stepped);
        if (!stepped) *outcome = session_.run(2, 1, 0);
        if (outcome->interrupted || outcome->failed || session_.linkLost()) return true;
    }
}

// ---- Stops -----------------------------------------------------------------------------------

Debugger::SourcePlace Debugger::sourcePlace(uint32_t pc, const Breakpoint* hit) const {
    if (hit && hit->line && hit->address.offset == pc) return {hit->file, hit->line, true};
    if (namedStop_ && namedStop_->line && namedStop_->address == pc) return {namedStop_->file, namedStop_->line, true};
    if (std::optional<LineRange> r = symbols_.lineAt(pc)) return {r->file, r->line, r->start == pc};
    return {};
}

std::string Debugger::frameText(uint32_t pc, const Breakpoint* hit) {
    const cdb::Function* f = symbols_.functionAt(pc);
    if (!f) return "c:" + hex4(pc);
    const SourcePlace place = sourcePlace(pc, hit);
    std::string text = (place.atStart ? std::string() : hex4(pc) + " in ") + f->name + " ()";
    if (place.line) text += " at " + place.file + ":" + std::to_string(place.line);
    return text;
}

void Debugger::showStopPlace(uint32_t pc, bool header, const std::string& prefix, const Breakpoint* hit) {
    const cdb::Function* f = symbols_.functionAt(pc);
    if (!f) {
        if (header) console_.print(prefix + "c:" + hex4(pc) + ".");
        showLocation(pc);
        return;
    }
    if (header) console_.print(prefix + frameText(pc, hit));
    const auto [file, line, atStart] = sourcePlace(pc, hit);
    if (line) {
        std::optional<std::string> text = symbols_.sourceLine(file, line);
        console_.print(std::to_string(line) + "\t" + (text ? *text : "in " + file));
        listFile_ = file;
        listNext_ = line > 5 ? line - 5 : 1;
    }
    if (!atStart) showLocation(pc);
}

Evaluator Debugger::evaluator() {
    TargetAccess access;
    access.read = [this](uint8_t space, uint32_t address, uint8_t* out, uint32_t count, std::string* error) {
        if (session_.running() && space != 0xFF) {
            *error = "The target is running: only code memory can be read.";
            return false;
        }
        if (space == 0xFF && image_) {
            bool all = true;
            for (uint32_t i = 0; i < count && all; ++i) all = image_->covered[(address + i) & 0xFFFF];
            if (all) {
                for (uint32_t i = 0; i < count; ++i) out[i] = image_->data[(address + i) & 0xFFFF];
                return true;
            }
        }
        const uint32_t status = session_.read((uint32_t(space) << 24) | (address & 0xFFFF), out, count);
        if (status != 0) {
            *error = "Cannot access memory at address " + spaceText(space, address) + ": " + memoryStatusText(status) + ".";
            return false;
        }
        return true;
    };
    access.write = [this](uint8_t space, uint32_t address, const uint8_t* in, uint32_t count, std::string* error) {
        if (session_.running()) {
            *error = "The target is running.";
            return false;
        }
        const uint32_t full = (uint32_t(space) << 24) | (address & 0xFFFF);
        const uint32_t status = space == 0xFF ? session_.writeCode(full, in, count) : session_.write(full, in, count);
        if (status != 0) {
            *error = "Cannot write " + spaceText(space, address) + ": " + memoryStatusText(status) + ".";
            return false;
        }
        registersDirty_ = true;
        return true;
    };
    access.registerValue = [this](const std::string& name) -> std::optional<uint32_t> {
        std::string n;
        for (char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (n == "pc") return currentPc();
        if (n == "sp") return readSfr(0x81);
        if (n == "a" || n == "acc") return readSfr(0xE0);
        if (n == "b") return readSfr(0xF0);
        if (n == "psw") return readSfr(0xD0);
        if (n == "dptr") return readSfr(0x82) | (uint32_t(readSfr(0x83)) << 8);
        if (n.size() == 2 && n[0] == 'r' && n[1] >= '0' && n[1] <= '7') {
            uint8_t v = 0;
            session_.read(0xF0000000u | ((readSfr(0xD0) & 0x18) + uint32_t(n[1] - '0')), &v, 1);
            return v;
        }
        return std::nullopt;
    };
    const bool idle = !session_.running();
    const uint32_t pc = idle ? currentPc() : 0;
    if (!symbols_.framePointer && idle)
        if (const cdb::Function* f = symbols_.functionAt(pc)) {
            // A reentrant function's prologue sets its frame pointer: MOV _bp,SP.
            uint32_t at = *f->start;
            for (int n = 0; n < 8 && at <= *f->end; ++n) {
                uint8_t b[3];
                codeBytes(at, b, 3);
                if (b[0] == 0x85 && b[1] == 0x81) {
                    symbols_.framePointer = b[2];
                    break;
                }
                at += static_cast<uint32_t>(instructionLength(b[0]));
            }
        }
    const int bank = idle && !symbols_.empty() ? (readSfr(0xD0) >> 3) & 3 : 0;
    return Evaluator(symbols_, access, idle ? symbols_.functionAt(pc) : nullptr, bank);
}

bool Debugger::printExpression(char format, const std::string& text) {
    Evaluator e = evaluator();
    std::string error;
    std::optional<Value> v = e.evaluate(text, &error);
    if (!v) return fail(error);
    std::optional<std::string> shown = e.format(*v, format, &error);
    if (!shown) return fail(error);
    console_.print("$" + std::to_string(++valueNumber_) + " = " + *shown);
    return true;
}

bool Debugger::setVariable(const std::string& text) {
    size_t eq = std::string::npos;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '=' && (i + 1 >= text.size() || text[i + 1] != '=') && (i == 0 || std::strchr("!<>=", text[i - 1]) == nullptr)) {
            eq = i;
            break;
        }
    if (eq == std::string::npos) return fail("Usage: set var EXPR = VALUE");
    Evaluator e = evaluator();
    std::string error;
    std::optional<Value> target = e.evaluate(trimmed(text.substr(0, eq)), &error);
    if (!target) return fail(error);
    std::optional<Value> value = e.evaluate(trimmed(text.substr(eq + 1)), &error);
    if (!value) return fail(error);
    std::optional<int64_t> n = e.integer(*value, &error);
    if (!n) return fail(error);
    if (!e.assign(*target, *n, &error)) return fail(error);
    registersDirty_ = true;
    return true;
}

void Debugger::showDisplays() {
    if (displays_.empty() || session_.running()) return;
    Evaluator e = evaluator();
    for (const Display& d : displays_) {
        std::string error;
        std::optional<Value> v = e.evaluate(d.expression, &error);
        std::optional<std::string> text = v ? e.format(*v, d.format, &error) : std::nullopt;
        const std::string label = std::to_string(d.number) + ": " + (d.format ? std::string("/") + d.format + " " : "") + d.expression;
        console_.print(label + " = " + (text ? *text : "<error: " + error + ">"));
    }
}

bool Debugger::cmdDisplay(const std::string& suffix, const std::string& rest) {
    char format = 0;
    if (!suffix.empty()) {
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
    if (!e.evaluate(rest, &error)) return fail(error);
    displays_.push_back({nextDisplay_++, rest, format});
    const std::vector<Display> all = displays_;
    displays_ = {displays_.back()};
    showDisplays();
    displays_ = all;
    return true;
}

bool Debugger::cmdUndisplay(const std::string& rest) {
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
        if (!n || *n == 0) return fail("Bad step count \"" + rest + "\".");
        count = *n;
    }
    Session::RunOutcome outcome;
    if (!over) {
        outcome = session_.run(2, count, 0);
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            bool stepped = false;
            stepOverCallAt(currentPc(), &outcome, &stepped);
            if (!stepped) outcome = session_.run(2, 1, 0);
            if (outcome.interrupted || outcome.failed || session_.linkLost() || (i + 1 < count && breakpointAt(currentPc()))) break;
        }
    }
    repeatLine_ = std::string(over ? "nexti " : "stepi ") + std::to_string(count);
    return reportStop(outcome, "step", StopKind::Instruction);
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
    if (!symbols_.hasLines()) {
        // No source lines: instructions, as before the program had symbols.
        if (!into) return cmdInstructionStep(rest, true);
        const Session::RunOutcome outcome = session_.run(2, count, 0);
        repeatLine_ = "step " + std::to_string(count);
        return reportStop(outcome, "step", StopKind::Instruction);
    }
    repeatLine_ = std::string(name) + (count > 1 ? " " + std::to_string(count) : "");
    const uint32_t startPc = currentPc();
    const cdb::Function* first = symbols_.functionAt(startPc);
    const std::optional<uint32_t> before = first ? first->start : std::nullopt;
    Session::RunOutcome outcome;
    const bool progress = count >= 10 && console_.outputIsTerminal();
    for (uint32_t i = 0; i < count; ++i) {
        if (progress) console_.partial(std::string(name) + " " + std::to_string(i + 1) + " of " + std::to_string(count) +
                                       " (Ctrl-C stops)", true);
        // A return lands in the middle of the caller's line: go on to the next line start.
        for (int leg = 0; leg < 8; ++leg) {
            const uint32_t pc = currentPc();
            const cdb::Function* f = symbols_.functionAt(pc);
            const std::optional<LineRange> line = symbols_.lineAt(pc);
            uint32_t sp = 0;
            std::vector<uint8_t> stack;
            std::optional<uint32_t> ret;
            if (f && readStack(&sp, &stack)) {
                uint32_t slot = 0;
                ret = returnAddress(*f, pc, sp, stack, &slot);
            }
            if (!f || !line) {
                if (leg == 0)
                    console_.print("Single stepping until exit from " + (f ? "function " + f->name : std::string("code")) +
                                   ",\nwhich has no line number information.");
                if (!ret || !runToAny({*ret}, &outcome)) outcome = session_.run(2, 1, 0);
            } else {
                std::vector<uint32_t> targets;
                std::vector<LineRange> own;
                for (uint32_t a : symbols_.lineStartsWithin(*f->start, *f->end)) {
                    std::optional<LineRange> r = symbols_.lineAt(a);
                    if (r && r->file == line->file && r->line == line->line) own.push_back(*r);
                    else targets.push_back(a);
                }
                if (ret) targets.push_back(*ret);
                if (into) {
                    for (const LineRange& r : own)
                        for (uint32_t at = r.start; at < r.end;) {
                            uint8_t b[3];
                            codeBytes(at, b, 3);
                            if (isCall(b[0]))
                                if (std::optional<uint32_t> t = branchTarget(b, at))
                                    if (const cdb::Function* g = symbols_.functionAt(*t); g && *g->start == *t && symbols_.firstLineOf(*g))
                                        targets.push_back(*t);
                            at += static_cast<uint32_t>(instructionLength(b[0]));
                        }
                }
                if (!runToAny(targets, &outcome)) singleStepLine(into, &outcome);
            }
            if (outcome.interrupted || outcome.failed || session_.linkLost()) break;
            const uint32_t now = currentPc();
            if (breakpointAt(now) || symbols_.lineStartingAt(now) || !symbols_.functionAt(now)) break;
        }
        if (outcome.interrupted || outcome.failed || session_.linkLost() || breakpointAt(currentPc())) break;
    }
    return reportStop(outcome, name, StopKind::Line, before);
}

bool Debugger::cmdFinish(const std::string& rest) {
    if (!needIdle("finish")) return false;
    if (!rest.empty()) return fail("Usage: finish");
    const uint32_t pc = currentPc();
    const cdb::Function* f = symbols_.functionAt(pc);
    if (!f) return fail("\"finish\" needs the PC inside a known function (it is at c:" + hex4(pc) + ").");
    uint32_t sp = 0, slot = 0;
    std::vector<uint8_t> stack;
    if (!readStack(&sp, &stack)) return fail("Cannot read the stack.");
    const std::optional<uint32_t> ret = returnAddress(*f, pc, sp, stack, &slot);
    if (!ret) return fail("No return address of " + f->name + " found on the stack: \"finish\" cannot tell where it returns.");
    console_.print("Run till exit from #0  " + frameText(pc, nullptr));
    Session::RunOutcome outcome;
    if (!runToAny({*ret}, &outcome)) outcome = session_.run(3, 0, 0xFF000000u | *ret);
    const bool returned = !outcome.interrupted && !outcome.failed && !session_.linkLost() && currentPc() == *ret && !breakpointAt(*ret);
    if (!reportStop(outcome, "finish", StopKind::Finish)) return false;
    if (returned && f->type.chain.size() > 1 && f->type.chain[1].kind != cdb::TypeElement::Void) {
        // SDCC returns a value in DPL, DPH, B and A, from its least significant byte on.
        Value v;
        v.type = f->type;
        v.from = 1;
        v.module = f->module;
        const uint8_t regs[4] = {0x82, 0x83, 0xF0, 0xE0};
        const uint32_t size = std::min<uint32_t>(4, cdb::sizeFrom(f->type, 1, symbols_.info().structs, f->module));
        uint64_t u = 0;
        for (uint32_t i = 0; i < size; ++i) u |= uint64_t(readSfr(regs[i])) << (8 * i);
        int64_t n = static_cast<int64_t>(u);
        if (!f->type.isUnsigned && size && size < 8 && (u >> (8 * size - 1)) & 1) n = static_cast<int64_t>(u | (~0ull << (8 * size)));
        v.literal = n;
        std::string error;
        Evaluator e = evaluator();
        if (std::optional<std::string> text = e.format(v, 0, &error))
            console_.print("Value returned is $" + std::to_string(++valueNumber_) + " = " + *text);
    }
    return true;
}

bool Debugger::cmdAdvance(const std::string& rest, const char* name) {
    if (!needIdle(name)) return false;
    if (rest.empty()) return fail(std::string("Usage: ") + name + " LOCATION");
    std::string error;
    std::optional<std::vector<Location>> places = parseLocation(rest, &error);
    if (!places) return fail(error);
    std::vector<uint32_t> targets;
    for (const Location& l : *places) targets.push_back(l.address);
    const uint32_t pc = currentPc();
    const cdb::Function* f = symbols_.functionAt(pc);
    if (f) {
        uint32_t sp = 0, slot = 0;
        std::vector<uint8_t> stack;
        if (readStack(&sp, &stack))
            if (std::optional<uint32_t> ret = returnAddress(*f, pc, sp, stack, &slot)) targets.push_back(*ret);
    }
    Session::RunOutcome outcome;
    if (!runToAny(targets, &outcome)) outcome = session_.run(3, 0, 0xFF000000u | targets.front());
    // A stop at the place the user named is shown as the line named, not as another line that
    // starts at the same address.
    namedStop_ = places->front();
    const bool ok = reportStop(outcome, name, StopKind::Run, f ? f->start : std::nullopt);
    namedStop_.reset();
    return ok;
}

bool Debugger::cmdBacktrace(const std::string& rest) {
    if (!rest.empty()) return fail("Usage: backtrace");
    if (session_.running()) return fail("The target is running.");
    uint32_t pc = currentPc();
    uint32_t sp = 0;
    std::vector<uint8_t> stack;
    if (!readStack(&sp, &stack)) return fail("Cannot read the stack.");
    const cdb::Function* f = symbols_.functionAt(pc);
    if (!f) {
        console_.print("#0  c:" + hex4(pc) + " in ?? ()");
        return true;
    }
    console_.print("#0  " + frameText(pc, nullptr));
    uint32_t top = sp;
    for (int level = 1; level < 32 && f; ++level) {
        uint32_t slot = 0;
        const std::optional<uint32_t> ret = returnAddress(*f, pc, top, stack, &slot);
        if (!ret || slot < 2) break;
        pc = *ret;
        top = slot - 2;
        f = symbols_.functionAt(pc);
        std::string text = "#" + std::to_string(level) + "  " + hex4(pc) + " in ";
        if (!f) {
            console_.print(text + "?? ()");
            break;
        }
        std::string where = frameText(pc, nullptr);
        if (where.rfind(hex4(pc) + " in ", 0) == 0) where = where.substr(hex4(pc).size() + 4);
        console_.print(text + where);
    }
    return true;
}

// ---- Source ----------------------------------------------------------------------------------

bool Debugger::cmdList(const std::string& rest) {
    if (!symbols_.hasLines()) return fail("No symbol table is loaded: list needs the program's debug file (.cdb).");
    std::string file;
    uint32_t first = 0;
    if (rest.empty()) {
        if (!listFile_.empty() && listNext_) {
            file = listFile_;
            first = listNext_;
        } else {
            std::optional<LineRange> here = session_.running() ? std::nullopt : symbols_.lineAt(currentPc());
            if (!here)
                if (const cdb::Function* m = symbols_.function("main")) here = symbols_.firstLineOf(*m);
            if (!here) return fail("No line to list around.");
            file = here->file;
            first = here->line > 5 ? here->line - 5 : 1;
        }
    } else {
        std::string error;
        const std::string t = trimmed(rest);
        const size_t colon = t.rfind(':');
        const bool decimal = std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        uint32_t center = 0;
        if (decimal || (colon != std::string::npos && colon + 1 < t.size() &&
                        std::all_of(t.begin() + colon + 1, t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))) {
            // A line is listed even when it has no code.
            file = decimal ? (listFile_.empty() ? symbols_.defaultFile() : listFile_) : t.substr(0, colon);
            std::optional<uint32_t> n = parseNumber(decimal ? t : t.substr(colon + 1));
            if (!n || *n == 0) return fail("Bad line number in \"" + t + "\".");
            center = *n;
            bool known = false;
            for (const std::string& f : symbols_.files()) known = known || f == file;
            if (!known) return fail("No source file named " + file + ".");
        } else {
            std::optional<std::vector<Location>> places = parseLocation(t, &error);
            if (!places) return fail(error);
            std::optional<LineRange> r = symbols_.lineAt(places->front().address);
            if (!r) return fail("No line number information for " + t + ".");
            file = r->file;
            center = places->front().line ? places->front().line : r->line;
        }
        first = center > 5 ? center - 5 : 1;
    }
    const size_t lines = symbols_.sourceLineCount(file);
    if (lines == 0) return fail(file + ": No such file or directory (looked beside " + symbols_.origin() + ").");
    if (first > lines) return fail("Line number " + std::to_string(first) + " out of range; \"" + file + "\" has " +
                                   std::to_string(lines) + " lines.");
    for (uint32_t l = first; l < first + 10 && l <= lines; ++l)
        console_.print(std::to_string(l) + "\t" + *symbols_.sourceLine(file, l));
    listFile_ = file;
    listNext_ = first + 10;
    if (commandDepth_ == 0) repeatLine_ = "list";
    return true;
}

bool Debugger::infoLine(const std::string& rest) {
    if (!symbols_.hasLines()) return fail("No line number information: the program has no debug file (.cdb).");
    uint32_t address = 0;
    uint32_t asked = 0;
    std::string askedFile;
    if (rest.empty()) {
        address = currentPc();
    } else {
        std::string error;
        std::optional<std::vector<Location>> places = parseLocation(rest, &error);
        if (!places) return fail(error);
        address = places->front().address;
        const std::string t = trimmed(rest);
        const size_t colon = t.rfind(':');
        std::optional<uint32_t> n = parseNumber(colon == std::string::npos ? t : t.substr(colon + 1));
        if (n && (colon == std::string::npos || !std::isdigit(static_cast<unsigned char>(t[0])) ||
                  std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))) {
            asked = *n;
            askedFile = places->front().file;
        }
    }
    auto sym = [&](uint32_t a) {
        const std::string s = symbols_.symbolize(a);
        return hex4(a) + (s.empty() ? "" : " <" + s + ">");
    };
    std::optional<LineRange> r = symbols_.lineAt(address);
    if (!r) {
        console_.print("No line number information available for address " + sym(address));
        return true;
    }
    if (asked && asked != r->line && askedFile == r->file) {
        // A line whose code starts where another line's does (a function's opening line and its
        // first statement) holds that code as much as the other one.
        const bool sharesTheStart = std::any_of(
            symbols_.info().lines.begin(), symbols_.info().lines.end(),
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
    if (address->space->code == 0xFF) {
        const cdb::Function* f = symbols_.functionAt(address->offset);
        if (!f) {
            console_.print("No symbol matches " + rest + ".");
            return true;
        }
        const uint32_t off = address->offset - *f->start;
        console_.print(f->name + (off ? " + " + std::to_string(off) : "") + " in code memory");
        return true;
    }
    for (const cdb::Symbol& s : symbols_.info().symbols) {
        if (!s.address || hostSpaceOf(s.space) != address->space->code || s.space == cdb::Space::Sfr) continue;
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
    const cdb::Function* scope = session_.running() ? nullptr : symbols_.functionAt(currentPc());
    if (const cdb::Symbol* s = symbols_.variable(name, scope)) {
        std::string text = "Symbol \"" + name + "\" is ";
        switch (s->space) {
        case cdb::Space::Register:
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
            if (!s->address || !hostSpaceOf(s->space)) text += "without an address.";
            else text += "static storage at address " + spaceText(hostSpaceOf(s->space), *s->address) + ".";
            break;
        }
        console_.print(text);
        return true;
    }
    if (const cdb::Function* f = symbols_.function(name)) {
        console_.print("Symbol \"" + name + "\" is a function at address c:" + hex4(*f->start) + ".");
        return true;
    }
    return fail("No symbol \"" + name + "\" in current context.");
}

bool Debugger::infoFunctions(const std::string& rest) {
    std::regex pattern;
    try {
        pattern = std::regex(rest.empty() ? std::string(".") : trimmed(rest));
    } catch (const std::regex_error&) {
        return fail("Invalid regular expression \"" + rest + "\".");
    }
    console_.print(rest.empty() ? "All defined functions:" : "All functions matching regular expression \"" + trimmed(rest) + "\":");
    std::map<std::string, std::vector<std::pair<uint32_t, std::string>>> byFile;
    std::vector<std::pair<uint32_t, std::string>> plain;
    for (const cdb::Function& f : symbols_.info().functions) {
        if (!f.start || !std::regex_search(f.name, pattern)) continue;
        std::optional<LineRange> first = symbols_.firstLineOf(f);
        if (!first || symbols_.info().fromMap) {
            plain.push_back({*f.start, f.name});
            continue;
        }
        std::string decl = (f.scope == cdb::Scope::File ? "static " : "") + cdb::typeName(f.type, 1) + " " + f.name + "()";
        if (f.isr) decl += " __interrupt(" + std::to_string(f.isrNumber) + ")";
        if (f.isr && f.bank) decl += " __using(" + std::to_string(f.bank) + ")";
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
    for (const cdb::Symbol& s : symbols_.info().symbols) {
        if (s.scope == cdb::Scope::Local && !(s.address && s.space != cdb::Space::Register)) continue;  // automatic
        if (s.space == cdb::Space::Sfr || s.space == cdb::Space::Sbit) continue;  // the SFRs: print SCON
        if (s.name.rfind("__str_", 0) == 0) continue;  // string literals
        if (!std::regex_search(s.name, pattern)) continue;
        if (symbols_.info().fromMap) {
            plain.push_back({s.address.value_or(0), spaceText(hostSpaceOf(s.space), s.address.value_or(0)) + "  " + s.name});
            continue;
        }
        const std::string where = s.scope == cdb::Scope::File ? "static " : "";
        std::string decl = where + cdb::typeName(s.type, 0, s.name) + ";";
        if (s.scope == cdb::Scope::Local) decl += "  /* in " + s.function + " */";
        byModule[s.module.empty() ? symbols_.defaultFile() : s.module + ".c"].push_back(decl);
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
    auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(), [&](const Breakpoint& b) { return n && b.number == int(*n); });
    if (it == breakpoints_.end()) return fail("No breakpoint number " + words[0] + ".");
    if (!count || *count >= 0x7FFFFFFF) return fail("Bad count \"" + words[1] + "\".");
    it->host->node.remainingCount = static_cast<int32_t>(*count + 1);
    it->armedCount = static_cast<int32_t>(*count + 1);
    AddressRecord record{};
    record.address = it->address.target();
    session_.driver().AG_BreakFunc(4, 0, &record, &it->host->node);
    if (*count == 0)
        console_.print("Will stop next time breakpoint " + words[0] + " is reached.");
    else
        console_.print("Will ignore next " + std::to_string(*count) + " crossing" + (*count == 1 ? "" : "s") +
                       " of breakpoint " + words[0] + ".");
    return true;
}

}  // namespace qmx::debugger
