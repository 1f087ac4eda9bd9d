// The engine's program, places, breakpoints and run commands. Frames and values are in
// engine_values.cpp.
//
// Line stepping runs the target instead of stepping it: temporary breakpoints go on every
// other line start of the function, on the return address found on the stack and (for
// `step`) on the functions the line calls, and one go runs to the first of them. Each single
// step costs a round trip on the serial line; one go costs a few, whatever the line does.
// Only when those breakpoints do not fit the emulator's real-time breakpoints is the line
// stepped one instruction at a time, running over calls to their return.
#include "engine.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "core/opcode_table.h"
#include "code_flow.h"
#include "disassembler.h"
#include "hex_loader.h"
#include "sfr.h"

namespace qmx::debugger {

namespace {

// The directory part of a path: a bare name gives "." and "/x" gives an empty string.
std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Space code 0xFF in the top byte marks a code-memory address, in the same (space << 24) | offset
// layout the reads below build by hand.
constexpr uint32_t kCode = 0xFF000000u;

// A breakpoint's condition is checked for its grammar and its names when it is set; its value
// only counts at the stop. The names are those seen from the breakpoint's function, wherever
// the PC is now, and the target is not read: every byte reads as 0.
bool conditionNamesKnown(const ProgramSymbols& symbols, uint32_t address, const std::string& condition,
                         std::string* error) {
    TargetAccess zeros;
    // Every read succeeds with zeros, so a condition such as "a / b" may fail on b == 0 here; only
    // the names count.
    zeros.read = [](uint8_t, uint32_t, uint8_t* out, uint32_t count, std::string*) {
        std::memset(out, 0, count);
        return true;
    };
    zeros.write = [](uint8_t, uint32_t, const uint8_t*, uint32_t, std::string* why) {
        *why = "not written";
        return false;
    };
    // Registers read as 0 as well, so conditions that name registers also evaluate without
    // touching the target.
    zeros.registerValue = [](const std::string&) -> std::optional<uint32_t> { return 0; };
    Evaluator e(symbols, zeros, symbols.functionAt(address), 0);
    // Only an unknown-name error rejects the condition; any other failure, such as a division by
    // zero from the zeroed bytes, is left for the stop to judge.
    return e.evaluate(condition, error) || error->find("No symbol") == std::string::npos;
}

}  // namespace

// A breakpoint without a host record is never enabled; otherwise the driver node's enabled flag
// decides.
bool Breakpoint::enabled() const { return host && (host->node.flags & QMX_BP_ENABLED); }
int32_t Breakpoint::remainingCount() const { return host ? host->node.remainingCount : 0; }

// Spaces larger than 256 bytes get four hex digits and the others two, so code address 0x62 prints
// as c:0x0062; an unknown space code prints '?' as its prefix.
std::string MemoryRef::text() const {
    const Space* s = spaceByCode(space);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c:0x%0*X", s ? s->prefix : '?', s && s->size > 0x100 ? 4 : 2, address);
    return buf;
}

Engine::Engine(Session& session, Console& console) : session_(session), console_(console) {
    // QmxBond cannot run code of an interrupt routine: before a go from one, its driver asks
    // whether to step out of the routine first. That is the only way to run on, so the engine
    // always says yes; a continue then goes on running from where the routine returned.
    session_.answerQuestion = [this](const std::string& text, const std::string&, uint32_t style) -> std::optional<int> {
        // Any other question, or one that does not mention an ISR, gets no answer here (nullopt).
        if ((style & QMX_MB_TYPEMASK) != QMX_MB_YESNOCANCEL || text.find("ISR") == std::string::npos) return std::nullopt;
        // runUntil reads this flag after each run to tell a stop at an interrupt routine's return
        // from a real stop.
        questionAnswered_ = true;
        return QMX_IDYES;
    };
}

// ---- Program --------------------------------------------------------------------------------

Result<Engine::LoadSummary> Engine::load(const std::string& name) {
    const std::string path = resolveProgram(name);
    ihex::Image image;
    std::string error;
    // A file that cannot be read fails the load before anything is sent to the emulator.
    if (!readProgram(path, image, &error)) return Result<LoadSummary>::fail(error);
    const LoadResult result = loadProgram(session_, console_, image, path);
    // This runs before the result is checked, so even a failed load forgets the bytes written
    // earlier.
    session_.forgetWrittenCode();  // the program's own bytes are checked against its image
    if (!result.ok) return Result<LoadSummary>::fail(result.message);
    LoadSummary summary;
    summary.loaded = result.message;
    // The 64K image is kept for codeBytes and for the read-back check after a reconnection.
    image_ = ihex::to64K(image, path);
    programName_ = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    // The current connection count is recorded as already checked, so
    // checkProgramAfterReconnection only compares after a later reconnection.
    checkedConnections_ = session_.connections();
    // The program's symbols beside it: SDCC's debug file, else the linker's map.
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    // The extension is dropped only when the last dot comes after the last slash:
    // "build/hello.ihx" gives "build/hello", while "dir.v1/hello" stays whole.
    const std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? path.substr(0, dot) : path;
    symbols_.clear();
    std::string symbolFile;
    // A readable .cdb file is preferred over the .map; with neither, the program loads with no
    // symbols.
    if (access((base + ".cdb").c_str(), R_OK) == 0) symbolFile = base + ".cdb";
    else if (access((base + ".map").c_str(), R_OK) == 0) symbolFile = base + ".map";
    if (!symbolFile.empty()) {
        Result<SymbolSummary> s = loadSymbols(symbolFile);
        if (s) {
            summary.symbols = s->text;
            summary.warning = s->warning;
        } else {
            // A symbol file that fails to load becomes a warning; the program itself stays loaded.
            summary.warning = s.error;
        }
    }
    // The target is reset after a load, and the cached handles and frame PCs are dropped because
    // they describe the previous state.
    session_.reset();
    handles_.clear();
    framePcs_.clear();
    return {summary, {}};
}

Result<Engine::SymbolSummary> Engine::loadSymbols(const std::string& path) {
    // The file kind is told only by a ".map" suffix; any other name is read as a debug file.
    const bool map = path.size() > 4 && path.compare(path.size() - 4, 4, ".map") == 0;
    SymbolSummary summary;
    try {
        cdb::DebugInfo info = map ? cdb::readMapFile(path) : cdb::readFile(path);
        // The linker's map fills in what the debug file lacks; reentrant functions' stack
        // locals need the frame pointer's address, which only the map has.
        const std::string base = path.substr(0, path.size() - 4);
        std::optional<uint32_t> framePointer;
        // A missing or damaged map costs only what it would add; the error is swallowed, and the
        // debug file's symbols are kept as they are.
        try {
            // When the file read is itself a map, its contents are reused instead of being read a
            // second time.
            const cdb::DebugInfo mapInfo = map ? info : cdb::readMapFile(base + ".map");
            if (!map) cdb::fillFromMap(info, mapInfo);
            // If the map has several symbols named "bp" with addresses, the last one wins.
            for (const cdb::Symbol& s : mapInfo.symbols)
                if (s.name == "bp" && s.address) framePointer = *s.address;
        } catch (const cdb::Error&) {
        }
        // A damaged record costs that record only: the first is named, the rest counted.
        if (!info.warnings.empty()) {
            // With three warnings, for example, this reads "warning: <first> (record skipped; 2
            // more)".
            summary.warning = "warning: " + info.warnings.front() + " (record skipped";
            if (info.warnings.size() > 1) summary.warning += "; " + std::to_string(info.warnings.size() - 1) + " more";
            summary.warning += ")";
        }
        symbols_.assign(std::move(info), directoryOf(path), path);
        // The frame pointer is set after assign, so the assigned debug info cannot overwrite it.
        if (framePointer) symbols_.framePointer = *framePointer;
    } catch (const cdb::Error& e) {
        // A debug file that cannot be read fails the whole call before assign, so symbols_ is not
        // replaced.
        return Result<SymbolSummary>::fail(e.what());
    }
    size_t functions = 0;
    // Only functions that have a start address are counted.
    for (const cdb::Function& f : symbols_.info().functions) functions += f.start ? 1 : 0;
    summary.text = "Reading symbols from " + path + ": " + std::to_string(functions) + " functions";
    if (map)
        summary.text += " and " + std::to_string(symbols_.info().symbols.size()) + " variables (no source lines: a linker map).";
    else
        summary.text += ", " + std::to_string(symbols_.files().size()) + " source file" + (symbols_.files().size() == 1 ? "" : "s") + ".";
    // Frames and handles computed with the old symbols are dropped.
    handles_.clear();
    framePcs_.clear();
    return {summary, {}};
}

// The driver cannot tell an emulator that restarted from a glitch on the line; the code memory
// can. After every reconnection the loaded program's bytes are read back and compared.
std::vector<std::string> Engine::checkProgramAfterReconnection() {
    std::vector<std::string> notices;
    // Nothing is checked while the target is disconnected or running; the same connection is then
    // checked on a later call.
    if (!session_.connected() || session_.running()) return notices;
    const int connections = session_.connections();
    if (connections == checkedConnections_) return notices;
    // The count is updated before the comparison, so each connection is checked at most once, even
    // when a read fails part way.
    checkedConnections_ = connections;
    // An emulator that restarts with its program kept (a board whose code memory is flash)
    // passes the program check below; what was written in this session shows the restart.
    if (session_.writtenBytesLost()) notices.push_back("The emulator restarted: memory written in this session was lost");
    if (!image_) return notices;
    const ihex::Image64K& image = *image_;
    uint8_t bytes[256];
    // Code memory is checked in 256-byte blocks, and only blocks that hold at least one byte of
    // the image are read.
    for (uint32_t start = 0; start < 0x10000; start += sizeof bytes) {
        bool any = false;
        for (uint32_t a = start; a < start + sizeof bytes; ++a) any = any || image.covered[a];
        if (!any) continue;
        // If a read fails, the check gives up without a notice about the program.
        if (session_.read(kCode | start, bytes, sizeof bytes) != 0) return notices;  // the read says why itself
        for (uint32_t a = start; a < start + sizeof bytes; ++a) {
            // Bytes the image does not cover are ignored, and the first mismatch ends the check
            // with a single notice.
            if (image.covered[a] && bytes[a - start] != image.data[a]) {
                notices.push_back("The emulator's code memory no longer holds " + programName_ + ": load it again");
                return notices;
            }
        }
    }
    return notices;
}

// ---- Places ---------------------------------------------------------------------------------

uint32_t Engine::pc() {
    // The session's PC is used when it has one; otherwise the host's current PC is masked to 16
    // bits.
    if (std::optional<uint32_t> pc = session_.pc()) return *pc;
    return session_.host().currentPc() & 0xFFFF;
}

Result<std::vector<Location>> Engine::resolve(const std::string& text) {
    using R = Result<std::vector<Location>>;
    std::vector<Location> out;
    std::string t = trimmed(text);
    if (t.empty()) return R::fail("A location is missing (FUNC, FILE:LINE, LINE or *ADDR).");
    // A file and line are attached only when a line starts exactly at the address, not merely when
    // the address lies inside one.
    auto withLine = [&](uint32_t address) {
        Location l;
        l.address = address;
        if (std::optional<LineRange> r = symbols_.lineStartingAt(address)) {
            l.file = r->file;
            l.line = r->line;
        }
        return l;
    };
    std::string error;
    // After '*' the text may be a number, an address with a space prefix, or a function name,
    // which gives its start address.
    if (t[0] == '*') {
        const std::string a = trimmed(t.substr(1));
        std::optional<uint32_t> n = parseNumber(a);
        if (!n) {
            std::optional<Address> addr = parseAddress(a, codeSpace(), &error);
            if (!addr) {
                if (const cdb::Function* f = symbols_.function(a)) n = *f->start;
                else return R::fail(error);
            } else {
                // An address in a space other than code is refused, since breakpoints and run-to
                // places need code addresses.
                if (addr->space->code != 0xFF) return R::fail("Breakpoints and run-to places are code addresses (c:).");
                n = addr->offset;
            }
        }
        // For example, "*0x12345" is refused here, because only 16-bit code addresses exist.
        if (*n > 0xFFFF) return R::fail("Address " + a + " is outside code memory.");
        out.push_back(withLine(*n));
        return {out, {}};
    }
    // A decimal number is a line when the program has lines, a code address otherwise.
    auto digits = [](const std::string& s, size_t from) {
        return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from), s.end(),
                           [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    };
    const bool decimal = digits(t, 0);
    const size_t colon = t.rfind(':');
    // The colon must come after at least two characters, so a one-letter space prefix such as
    // "c:98" is parsed as an address and not as file:line.
    const bool fileLine = colon != std::string::npos && colon > 1 && colon + 1 < t.size() && digits(t, colon + 1);
    // Without line information, a bare decimal number is read as a function name or an address
    // further down.
    if ((decimal && symbols_.hasLines()) || fileLine) {
        std::string file = fileLine ? t.substr(0, colon) : std::string();
        const std::string number = fileLine ? t.substr(colon + 1) : t;
        std::optional<uint32_t> line = parseNumber(number);
        if (!line || *line == 0) return R::fail("Bad line number \"" + number + "\".");
        if (!file.empty()) {
            // "hello.c" or a path ending in it.
            std::string found;
            // "src/hello.c" matches the known file "hello.c"; when several known files match, the
            // last one wins.
            for (const std::string& f : symbols_.files())
                if (f == file || (file.size() > f.size() && file.compare(file.size() - f.size() - 1, std::string::npos, "/" + f) == 0))
                    found = f;
            if (found.empty()) return R::fail("No source file named " + file + ".");
            file = found;
        }
        uint32_t actual = 0;
        std::string actualFile;
        // rangesOf reports the line and file it actually used, which need not be the line that was
        // asked for, and those are recorded in the locations.
        const std::vector<LineRange> ranges = symbols_.rangesOf(file, *line, &actual, &actualFile);
        if (ranges.empty())
            return R::fail("Line " + number + " of \"" + (file.empty() ? symbols_.defaultFile() : file) + "\" has no code after it.");
        // A line can have several separate code ranges, and each range becomes its own location.
        for (const LineRange& r : ranges) out.push_back({r.start, actualFile, actual});
        return {out, {}};
    }
    if (const cdb::Function* f = symbols_.function(t)) {
        // After the prologue, where the parameters hold the caller's values.
        if (std::optional<LineRange> body = symbols_.bodyStart(*f)) out.push_back({body->start, body->file, body->line});
        else out.push_back(withLine(*f->start));
        return {out, {}};
    }
    std::optional<Address> addr = parseAddress(t, codeSpace(), &error);
    if (!addr) {
        // A bare word that is not an SFR name gets the gdb-style "not defined" message instead of
        // the address parser's error.
        const bool word = std::all_of(t.begin(), t.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
        if (word && !sfrAddress(t)) error = "Function \"" + t + "\" not defined.";
        return R::fail(error);
    }
    if (addr->space->code != 0xFF) return R::fail("Breakpoints and run-to places are code addresses (c:).");
    out.push_back(withLine(addr->offset));
    return {out, {}};
}

SourcePlace Engine::placeOf(uint32_t pc, const Breakpoint* hit) const {
    // A breakpoint's own recorded line wins at its address, then the line named by "until", so a
    // line that shares an address is not shown instead.
    if (hit && hit->line && hit->address == pc) return {hit->file, hit->line, true};
    if (namedStop_ && namedStop_->line && namedStop_->address == pc) return {namedStop_->file, namedStop_->line, true};
    std::optional<LineRange> r = symbols_.lineAt(pc);
    if (!r) return {};
    // The third field is true only when the PC is exactly at the start of its line.
    return {r->file, r->line, r->start == pc};
}

// ---- Breakpoints ----------------------------------------------------------------------------

Result<int> Engine::setBreakpoint(const BreakpointSpec& spec) {
    Location where;
    // With no location, the breakpoint goes at the current PC and takes the line that contains it,
    // even from the middle of that line.
    if (spec.location.empty()) {
        where.address = pc();
        if (std::optional<LineRange> l = symbols_.lineAt(where.address)) {
            where.file = l->file;
            where.line = l->line;
        }
    } else {
        // When a location resolves to several addresses, only the first one gets the breakpoint.
        Result<std::vector<Location>> places = resolve(spec.location);
        if (!places) return Result<int>::fail(places.error);
        where = places->front();
    }
    if (!spec.condition.empty()) {
        std::string error;
        if (!conditionNamesKnown(symbols_, where.address, spec.condition, &error)) return Result<int>::fail(error);
    }
    const Address address{&codeSpace(), where.address};
    // Only one breakpoint is allowed per address, so breakpointAt and passesBreakpoint find at
    // most one breakpoint at any PC.
    for (const Breakpoint& b : breakpoints_)
        if (b.address == where.address)
            return Result<int>::fail("Breakpoint " + std::to_string(b.id) + " is already at " + address.text() + ".");
    // The host record is created first, and it carries the ignore count and the command the driver
    // sees.
    hostkit::HostBreakpoint& host = session_.host().addBreakpoint(address.target(), QMX_BP_EXECUTION, true, spec.count, spec.command);
    // If the driver refuses the breakpoint, the host record is removed again and no id is used up.
    if (!handOver(host.node)) {
        session_.host().removeBreakpoint(address.target());
        return Result<int>::fail("The driver refused a breakpoint at " + address.text() + ".");
    }
    Breakpoint b;
    // Breakpoints and watchpoints draw their ids from the same counter, so an id names at most one
    // of them.
    b.id = nextBreakpoint_++;
    b.address = where.address;
    b.file = where.file;
    b.line = where.line;
    b.temporary = spec.temporary;
    b.condition = spec.condition;
    b.logMessage = spec.logMessage;
    b.command = spec.command;
    b.armedCount = spec.count;
    b.host = &host;
    breakpoints_.push_back(b);
    return {b.id, {}};
}

const Breakpoint* Engine::breakpoint(int id) const {
    // This is a linear search by id; watchpoint ids are never found here.
    for (const Breakpoint& b : breakpoints_)
        if (b.id == id) return &b;
    return nullptr;
}

const Breakpoint* Engine::breakpointAt(uint32_t pc) const {
    // Disabled breakpoints are skipped, so a run that passes a disabled breakpoint's address never
    // treats it as a stop.
    for (const Breakpoint& b : breakpoints_)
        if (b.address == pc && b.enabled()) return &b;
    return nullptr;
}

Result<int> Engine::setWatchpoint(const std::string& expression, int frame) {
    using R = Result<int>;
    Evaluator e = evaluatorFor(frame);
    std::string error;
    std::optional<Value> v = e.evaluate(expression, &error);
    if (!v) return R::fail(error);
    // Only values that live in memory can be watched; a value held in registers, or one that is
    // computed, is refused.
    if (v->where != Value::Memory)
        return R::fail("Cannot watch " + expression + ": " +
                       (v->where == Value::Registers ? "it lives in registers." : "it is not in memory."));
    Watchpoint w;
    w.id = nextBreakpoint_++;
    w.expression = expression;
    w.frame = frame;
    // At least one byte is watched, even for a value whose size evaluates to 0.
    w.memory = MemoryRef{v->space, v->address, std::max<uint32_t>(1, e.sizeOf(*v))};
    w.bytes.resize(w.memory.size);
    // The current bytes become the baseline that every later step is compared against.
    if (session_.read((uint32_t(w.memory.space) << 24) | w.memory.address, w.bytes.data(), w.memory.size) != 0)
        return R::fail("Cannot read " + w.memory.text() + ".");
    std::optional<std::string> text = e.format(*v, 0, &error);
    // The formatted text is kept so the old value can be shown at the next change; a failed format
    // keeps "<error>" instead.
    w.text = text ? *text : "<" + error + ">";
    watchpoints_.push_back(w);
    return {w.id, {}};
}

// Watching single-steps the target one instruction at a time and compares every enabled
// watchpoint's bytes after each step, which costs a round trip per instruction.
Session::RunOutcome Engine::watchRun(Stop* changed) {
    Session::RunOutcome outcome;
    handles_.clear();
    framePcs_.clear();
    for (;;) {
        // A Ctrl-C request is checked before each step, so a long watch can be stopped between
        // instructions.
        if (interrupts::take()) {
            outcome.interrupted = true;
            return outcome;
        }
        outcome = session_.run(2, 1, 0);
        if (outcome.interrupted || outcome.failed || session_.linkLost()) return outcome;
        for (Watchpoint& w : watchpoints_) {
            if (!w.enabled) continue;
            std::vector<uint8_t> now(w.memory.size);
            // A watchpoint whose memory cannot be read is skipped for this step and does not stop
            // the run.
            if (session_.read((uint32_t(w.memory.space) << 24) | w.memory.address, now.data(), w.memory.size) != 0) continue;
            if (now == w.bytes) continue;
            w.bytes = now;
            ++w.hits;
            // The first changed watchpoint in list order stops the run; the others keep their old
            // bytes until a later step compares them.
            changed->watchpoint = w.id;
            changed->oldValue = w.text;
            Evaluator e = evaluator();
            std::string error;
            std::optional<Value> v = e.evaluate(w.expression, &error);
            std::optional<std::string> text = v ? e.format(*v, 0, &error) : std::nullopt;
            w.text = text ? *text : "<" + error + ">";
            changed->newValue = w.text;
            return outcome;
        }
        const uint32_t now = pc();
        // At an enabled breakpoint the watch stops, unless passesBreakpoint says to run on past
        // it.
        if (breakpointAt(now) && !passesBreakpoint(now)) return outcome;
    }
}

bool Engine::deleteBreakpoint(int id) {
    // Watchpoints are searched first; since ids are shared, at most one of the two searches can
    // match.
    const auto watch = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const Watchpoint& w) { return w.id == id; });
    if (watch != watchpoints_.end()) {
        watchpoints_.erase(watch);
        return true;
    }
    auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(), [&](const Breakpoint& b) { return b.id == id; });
    if (it == breakpoints_.end()) return false;
    // The driver and the host record are both released before the entry, and with it the host
    // pointer, is erased.
    withdraw(*it->host);
    breakpoints_.erase(it);
    return true;
}

bool Engine::breakFunc(uint32_t code, BreakpointNode& node) {
    AddressRecord record{};
    record.address = node.address;
    // The driver signals success by returning a non-null pointer; the record passes it only the
    // node's address.
    return session_.driver().AG_BreakFunc(code, 0, &record, &node) != nullptr;
}

// Ask the driver to accept the breakpoint, then to mark it, as the IDE does.
bool Engine::handOver(BreakpointNode& node) { return breakFunc(5, node) && breakFunc(1, node); }

void Engine::withdraw(hostkit::HostBreakpoint& host) {
    // The address is read first, since the host record is removed by it and the node lives inside
    // that record.
    const uint32_t address = host.node.address;
    breakFunc(2, host.node);
    session_.host().removeBreakpoint(address);
}

void Engine::toggle(Breakpoint& b, bool on) {
    BreakpointNode& node = b.host->node;
    // Only the enabled flag changes, and breakFunc with code 4 passes the new flags to the driver.
    node.flags = on ? (node.flags | QMX_BP_ENABLED) : (node.flags & ~QMX_BP_ENABLED);
    breakFunc(4, node);
}

bool Engine::enableBreakpoint(int id, bool enable) {
    for (Watchpoint& w : watchpoints_)
        if (w.id == id) {
            // A watchpoint is only flagged; the driver never sees watchpoints, since watchRun
            // compares them itself.
            w.enabled = enable;
            return true;
        }
    for (Breakpoint& b : breakpoints_)
        if (b.id == id) {
            toggle(b, enable);
            return true;
        }
    return false;
}

bool Engine::setIgnoreCount(int id, uint32_t count) {
    for (Breakpoint& b : breakpoints_)
        if (b.id == id) {
            // The count is stored plus one: ignoring 3 crossings stores 4, and when the breakpoint
            // stops stopAfter adds all 4 to its hits.
            b.host->node.remainingCount = static_cast<int32_t>(count + 1);
            b.armedCount = static_cast<int32_t>(count + 1);
            breakFunc(4, b.host->node);
            return true;
        }
    return false;
}

Result<bool> Engine::setCondition(int id, const std::string& condition) {
    for (Breakpoint& b : breakpoints_)
        if (b.id == id) {
            // An empty condition clears the old one without any check.
            if (!condition.empty()) {
                std::string error;
                if (!conditionNamesKnown(symbols_, b.address, condition, &error)) return Result<bool>::fail(error);
            }
            b.condition = condition;
            return {true, {}};
        }
    return Result<bool>::fail("No breakpoint number " + std::to_string(id) + ".");
}

std::vector<int> Engine::rearmBreakpoints() {
    std::vector<int> ids;
    for (Breakpoint& b : breakpoints_) {
        // Every breakpoint is handed to the driver again; a disabled one is then sent again with
        // its flags so it stays off.
        handOver(b.host->node);
        if (!b.enabled()) breakFunc(4, b.host->node);
        ids.push_back(b.id);
    }
    return ids;
}

int Engine::realTimeBreakpointLimit() const {
    // The emulators stop by themselves at this many address breakpoints.
    return session_.variant() == "std" ? 29 : 30;
}

// ---- Host-side breakpoint rules -------------------------------------------------------------

// "x is {x}" with each {EXPR} replaced by its value; "{{" and "}}" are braces.
std::string Engine::logText(const std::string& message) {
    std::string out;
    Evaluator e = evaluator();
    for (size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        // A doubled brace is copied once: with x at 5, "x={x}, {{ok}}" gives "x=5, {ok}"; a lone
        // '}' is copied as it is.
        if ((c == '{' || c == '}') && i + 1 < message.size() && message[i + 1] == c) {
            out += c;
            ++i;
            continue;
        }
        if (c != '{') {
            out += c;
            continue;
        }
        const size_t end = message.find('}', i + 1);
        // An unterminated '{' copies the rest of the message literally.
        if (end == std::string::npos) {
            out += message.substr(i);
            break;
        }
        const std::string expression = message.substr(i + 1, end - i - 1);
        std::string error;
        std::optional<Value> v = e.evaluate(expression, &error);
        std::optional<std::string> text = v ? e.format(*v, 0, &error) : std::nullopt;
        // An expression that fails shows as "<error>" in the text instead of ending the log line.
        out += text ? *text : "<" + error + ">";
        i = end;
    }
    return out;
}

// It returns true when the run should go on past the breakpoint at pc, and false when the stop
// stands.
bool Engine::passesBreakpoint(uint32_t pc) {
    Breakpoint* b = nullptr;
    for (Breakpoint& c : breakpoints_)
        if (c.address == pc && c.enabled()) b = &c;
    // A breakpoint with neither a condition nor a log message always stops.
    if (!b || (b->condition.empty() && b->logMessage.empty())) return false;
    if (!b->condition.empty()) {
        std::string error;
        Evaluator e = evaluator();
        std::optional<Value> v = e.evaluate(b->condition, &error);
        std::optional<int64_t> n = v ? e.integer(*v, &error) : std::nullopt;
        if (!n) {
            // A condition that cannot be evaluated stops, and says why.
            if (onNotice) onNotice("Error in testing condition for breakpoint " + std::to_string(b->id) + ": " + error);
            return false;
        }
        // A false condition lets the run go on without counting a hit or logging.
        if (*n == 0) return true;
    }
    if (b->logMessage.empty()) return false;
    // A log breakpoint never stops, so its hits are counted here instead of in stopAfter.
    ++b->hits;
    if (onLog) onLog(logText(b->logMessage));
    return true;
}

Session::RunOutcome Engine::run(uint32_t code, uint32_t count, uint32_t address, bool goOn) {
    return runUntil(code, count, address, goOn, {});
}

// The codes seen here are 2 for a step, 3 for a run to an address and 4 for a go; a step returns
// at once and never loops.
Session::RunOutcome Engine::runUntil(uint32_t code, uint32_t count, uint32_t address, bool goOn,
                                     const std::set<uint32_t>& targets) {
    handles_.clear();
    framePcs_.clear();
    for (;;) {
        // The flag is cleared before each run, so it only reflects a question asked during that
        // run.
        questionAnswered_ = false;
        const Session::RunOutcome outcome = session_.run(code, count, address);
        if (outcome.interrupted || outcome.failed || session_.linkLost() || code == 2) return outcome;
        const uint32_t now = pc();
        // Reaching a wanted target, or the address of a run-to, ends the run even when a
        // conditional or log breakpoint sits there.
        if (targets.count(now) || (code == 3 && (address & 0xFFFF) == now)) return outcome;
        if (breakpointAt(now)) {
            if (!passesBreakpoint(now)) return outcome;
            // Past a false condition or a log breakpoint, the same run is issued again from the
            // new PC.
            continue;
        }
        // The driver stepped out of an interrupt routine and stopped where it returned; the
        // user asked to run on.
        if (questionAnswered_ && goOn) continue;
        return outcome;
    }
}

// It returns false, having run nothing, when there are no addresses or when they do not fit the
// real-time breakpoints, and callers then fall back to slower stepping.
bool Engine::runToAny(const std::vector<uint32_t>& addresses, Session::RunOutcome* outcome, bool goOn) {
    std::set<uint32_t> wanted(addresses.begin(), addresses.end());
    int enabled = 0;
    for (const Breakpoint& b : breakpoints_) enabled += b.enabled() ? 1 : 0;
    std::vector<uint32_t> added;
    std::vector<Breakpoint*> enabledForRun;
    for (uint32_t a : wanted) {
        // A wanted address that already holds an enabled breakpoint needs nothing more; a disabled
        // one is enabled for this run, and a free address gets a temporary breakpoint.
        auto user = std::find_if(breakpoints_.begin(), breakpoints_.end(), [&](const Breakpoint& b) { return b.address == a; });
        if (user == breakpoints_.end()) added.push_back(a);
        else if (!user->enabled()) enabledForRun.push_back(&*user);
    }
    // For example, on the "std" variant 25 enabled breakpoints plus 3 added and 2 re-enabled make
    // 30, which is over the limit of 29, so nothing runs.
    if (wanted.empty() || enabled + added.size() + enabledForRun.size() > size_t(realTimeBreakpointLimit())) return false;
    std::vector<hostkit::HostBreakpoint*> temporary;
    for (uint32_t a : added) {
        // The temporary breakpoints carry a count of 1 and no command.
        temporary.push_back(&session_.host().addBreakpoint(kCode | a, QMX_BP_EXECUTION, true, 1, ""));
        handOver(temporary.back()->node);
    }
    for (Breakpoint* b : enabledForRun) toggle(*b, true);
    *outcome = runUntil(4, 0, 0, goOn, wanted);
    for (Breakpoint* b : enabledForRun) toggle(*b, false);
    // The breakpoints enabled for this run are switched off again and the temporary ones
    // withdrawn, whatever the outcome; true only means the run was attempted.
    for (hostkit::HostBreakpoint* host : temporary) withdraw(*host);
    return true;
}

bool Engine::stepOverCallAt(uint32_t pc, Session::RunOutcome* outcome, bool* stepped) {
    uint8_t b[3];
    // Three bytes are enough for any instruction, since lengths are 1 to 3.
    codeBytes(pc, b, 3);
    *stepped = false;
    if (!code::isCall(b[0])) return false;
    *outcome = run(3, 0, kCode | ((pc + uint32_t(instructionLength(b[0]))) & 0xFFFF), false);
    *stepped = true;
    return true;
}

bool Engine::singleStepLine(bool into, Session::RunOutcome* outcome) {
    const uint32_t start = pc();
    const std::optional<LineRange> line = symbols_.lineAt(start);
    const cdb::Function* function = symbols_.functionAt(start);
    // On the first step nothing is checked, so at least one instruction is always executed, even
    // from a line start.
    for (uint64_t steps = 0;; ++steps) {
        const uint32_t now = pc();
        if (steps > 0) {
            const std::optional<LineRange> here = symbols_.lineStartingAt(now);
            // A jump back to the start of the same line in the same function, as at the top of a
            // loop, keeps stepping instead of ending the line.
            const bool sameLine = here && line && here->file == line->file && here->line == line->line &&
                                  symbols_.functionAt(now) == function;
            if (here && !sameLine) return true;
            if (breakpointAt(now)) return true;
        }
        uint8_t b[3];
        codeBytes(now, b, 3);
        bool stepped = false;
        bool intoThis = false;
        // A call is stepped into only when its target is the first instruction of a function that
        // has lines; any other call is run over.
        if (into && code::isCall(b[0]))
            if (std::optional<uint32_t> t = code::branchTarget(b, now))
                if (const cdb::Function* g = symbols_.functionAt(*t); g && *g->start == *t && symbols_.firstLineOf(*g))
                    intoThis = true;
        if (!intoThis) stepOverCallAt(now, outcome, &stepped);
        // Any instruction other than a call that was run over is stepped by one instruction.
        if (!stepped) *outcome = run(2, 1, 0, false);
        if (outcome->interrupted || outcome->failed || session_.linkLost()) return true;
    }
}

Session::RunOutcome Engine::stepInstructions(bool over, uint32_t count) {
    Session::RunOutcome outcome;
    // Plain instruction steps hand the whole count to the driver in a single run.
    if (!over) return run(2, count, 0, false);
    for (uint32_t i = 0; i < count; ++i) {
        bool stepped = false;
        stepOverCallAt(pc(), &outcome, &stepped);
        if (!stepped) outcome = run(2, 1, 0, false);
        // A breakpoint ends the loop only when more steps remain, so the stop of the last step is
        // still reported normally.
        if (outcome.interrupted || outcome.failed || session_.linkLost() || (i + 1 < count && breakpointAt(pc()))) break;
    }
    return outcome;
}

// It walks the code depth first from `from`, not going past any address in `stops`, to find the
// stops reachable first; it returns false when the code cannot be followed.
bool Engine::lineSuccessors(uint32_t from, const cdb::Function& f, const std::set<uint32_t>& stops,
                            std::set<uint32_t>* reached, bool* returns) {
    std::vector<uint32_t> pending{from};
    std::set<uint32_t> seen;
    while (!pending.empty()) {
        const uint32_t at = pending.back();
        pending.pop_back();
        if (!seen.insert(at).second) continue;
        // The start address itself is never taken as a stop, so stepping from the start of a line
        // looks past it.
        if (at != from && stops.count(at)) {
            reached->insert(at);
            continue;
        }
        // Leaving the function's range, or visiting more than 4096 addresses, gives up on the
        // walk.
        if (at < *f.start || at > *f.end || seen.size() > 4096) return false;
        uint8_t b[3];
        codeBytes(at, b, 3);
        const uint32_t next = (at + uint32_t(instructionLength(b[0]))) & 0xFFFF;
        const uint8_t op = b[0];
        if (op == 0x22 || op == 0x32) {  // RET, RETI
            *returns = true;
            continue;
        }
        // The target of an indirect jump cannot be known from the code bytes.
        if (op == 0x73) return false;  // JMP @A+DPTR
        if (code::isCall(op)) {        // run over: on after it
            pending.push_back(next);
            continue;
        }
        const std::optional<uint32_t> target = code::branchTarget(b, at);
        // An unconditional jump follows only its target; a conditional branch follows both the
        // target and the next instruction.
        const bool unconditional = op == 0x80 || op == 0x02 || (op & 0x1F) == 0x01;  // SJMP, LJMP, AJMP
        if (target) pending.push_back(*target);
        if (!unconditional) pending.push_back(next);
    }
    return true;
}

Session::RunOutcome Engine::stepLines(bool into, uint32_t count) {
    Session::RunOutcome outcome;
    // Progress is shown only for 10 or more lines, and only when the output is a terminal.
    const bool progress = count >= 10 && console_.outputIsTerminal();
    for (uint32_t i = 0; i < count; ++i) {
        if (progress)
            console_.partial(std::string(into ? "step " : "next ") + std::to_string(i + 1) + " of " + std::to_string(count) +
                                 " (Ctrl-C stops)",
                             true);
        // A return lands in the middle of the caller's line: go on to the next line start.
        for (int leg = 0; leg < 8; ++leg) {
            const uint32_t now = pc();
            const cdb::Function* f = symbols_.functionAt(now);
            const std::optional<LineRange> line = symbols_.lineAt(now);
            // The return address is read from the stack only when the step can get there.
            auto returnTo = [&]() -> std::optional<uint32_t> {
                // The stack is read only when this lambda is called, because a stack read costs
                // round trips.
                uint32_t sp = 0, slot = 0;
                std::vector<uint8_t> stack;
                if (!f || !readStack(&sp, &stack)) return std::nullopt;
                return returnAddress(*f, now, sp, stack, &slot);
            };
            // Without a function or a line the step runs to the return address, falling back to
            // one instruction, and says so only on the first leg.
            if (!f || !line) {
                const std::optional<uint32_t> ret = returnTo();
                if (leg == 0 && onNotice)
                    onNotice("Single stepping until exit from " + (f ? "function " + f->name : std::string("code")) +
                             ",\nwhich has no line number information.");
                if (!ret || !runToAny({*ret}, &outcome, false)) outcome = run(2, 1, 0, false);
            } else {
                std::vector<uint32_t> targets;
                std::vector<LineRange> own;
                std::set<uint32_t> others;
                // The function's line starts are split between ranges of the current line, which
                // the step must leave, and starts of other lines, which are candidate stops.
                for (uint32_t a : symbols_.lineStartsWithin(*f->start, *f->end)) {
                    std::optional<LineRange> r = symbols_.lineAt(a);
                    if (r && r->file == line->file && r->line == line->line) own.push_back(*r);
                    else others.insert(a);
                }
                // Of the other lines' starts, those the code can get to from here first: each
                // is a breakpoint the driver loads and clears again, a round trip each way.
                std::set<uint32_t> reached;
                bool returns = false;
                const bool followed = lineSuccessors(now, *f, others, &reached, &returns);
                if (followed && reached.empty() && !returns && onNotice)
                    onNotice("The code from here loops without reaching another line: the target runs until a "
                             "breakpoint or a stop (Ctrl-C).");
                // When the walk fails, or finds neither a line nor a return, every other line
                // start and the return address become stops.
                if (!followed || (reached.empty() && !returns)) {
                    reached = others;
                    returns = true;
                }
                targets.assign(reached.begin(), reached.end());
                // The return address is added only when a return is reachable from here.
                if (returns)
                    if (const std::optional<uint32_t> ret = returnTo()) targets.push_back(*ret);
                // For `step`, each call in the current line's ranges to a function that has lines
                // adds a stop at that function's body start.
                if (into) {
                    for (const LineRange& r : own)
                        for (uint32_t at = r.start; at < r.end;) {
                            uint8_t b[3];
                            codeBytes(at, b, 3);
                            if (code::isCall(b[0]))
                                if (std::optional<uint32_t> t = code::branchTarget(b, at))
                                    if (const cdb::Function* g = symbols_.functionAt(*t); g && *g->start == *t && symbols_.firstLineOf(*g))
                                        targets.push_back(symbols_.bodyStart(*g)->start);
                            // The line is walked by instruction length, so the bytes between
                            // instructions are never taken as opcodes.
                            at += static_cast<uint32_t>(instructionLength(b[0]));
                        }
                }
                // When the stops do not fit the real-time breakpoints, the line is single-stepped
                // instead.
                if (!runToAny(targets, &outcome, false)) singleStepLine(into, &outcome);
            }
            if (outcome.interrupted || outcome.failed || session_.linkLost()) break;
            const uint32_t after = pc();
            // Stepped into a function one instruction at a time: on through its prologue.
            if (const cdb::Function* g = symbols_.functionAt(after); into && g && *g->start == after && !breakpointAt(after))
                if (std::optional<LineRange> body = symbols_.bodyStart(*g); body && body->start != after)
                    if (!runToAny({body->start}, &outcome, false)) outcome = run(3, 0, kCode | body->start, false);
            if (outcome.interrupted || outcome.failed || session_.linkLost()) break;
            // A leg ends at a breakpoint, at a line start or outside any function; otherwise, as
            // after a return into the middle of a line, another leg follows, up to 8.
            if (breakpointAt(pc()) || symbols_.lineStartingAt(pc()) || !symbols_.functionAt(pc())) break;
        }
        // A breakpoint at the end of a line ends a multi-line step early.
        if (outcome.interrupted || outcome.failed || session_.linkLost() || breakpointAt(pc())) break;
    }
    return outcome;
}

// ---- Running ----------------------------------------------------------------------------------

void Engine::pause() { interrupts::request(); }

Stop Engine::restart() {
    // The cached handles and frame PCs are dropped with the reset; the stop reports the entry PC.
    session_.reset();
    handles_.clear();
    framePcs_.clear();
    Stop stop;
    stop.reason = Stop::Reason::Entry;
    stop.pc = pc();
    return stop;
}

Result<Stop> Engine::resume(RunKind kind, uint32_t count, const std::string& location) {
    const uint32_t startPc = pc();
    const cdb::Function* first = symbols_.functionAt(startPc);
    // The start of the function the run begins in is kept, so stopAfter can tell whether the stop
    // is in a new frame.
    const std::optional<uint32_t> before = first ? first->start : std::nullopt;
    Session::RunOutcome outcome;
    std::optional<VariableView> returned;
    switch (kind) {
    case RunKind::Continue: {
        const bool watching = std::any_of(watchpoints_.begin(), watchpoints_.end(), [](const Watchpoint& w) { return w.enabled; });
        if (!watching) {
            // goOn is true here, so a stop at an interrupt routine's return runs on, as a continue
            // should.
            outcome = run(4, 0, 0, true);
            break;
        }
        Stop changed;
        outcome = watchRun(&changed);
        Stop stop = stopAfter(outcome, kind, before);
        // A watch change is reported only where the stop would otherwise be a plain step; a
        // breakpoint, a pause or a failure keeps its own reason.
        if (changed.watchpoint && stop.reason == Stop::Reason::Step) {
            stop.reason = Stop::Reason::Watchpoint;
            stop.watchpoint = changed.watchpoint;
            stop.oldValue = changed.oldValue;
            stop.newValue = changed.newValue;
            stop.newFrame = true;
        }
        return {stop, {}};
    }
    case RunKind::StepInstruction: outcome = stepInstructions(false, count); break;
    case RunKind::NextInstruction: outcome = stepInstructions(true, count); break;
    case RunKind::Step:
    case RunKind::Next:
        if (!symbols_.hasLines()) {
            // No source lines: instructions, as before the program had symbols.
            outcome = stepInstructions(kind == RunKind::Next, count);
            // The kind becomes an instruction step, so stopAfter reports a breakpoint at the stop
            // as a step, as for stepi.
            kind = RunKind::StepInstruction;
        } else {
            outcome = stepLines(kind == RunKind::Step, count);
        }
        break;
    case RunKind::Finish: {
        if (!first) return Result<Stop>::fail("\"finish\" needs the PC inside a known function (it is at c:" + hex4(startPc) + ").");
        uint32_t sp = 0, slot = 0;
        std::vector<uint8_t> stack;
        if (!readStack(&sp, &stack)) return Result<Stop>::fail("Cannot read the stack.");
        const std::optional<uint32_t> ret = returnAddress(*first, startPc, sp, stack, &slot);
        if (!ret)
            return Result<Stop>::fail("No return address of " + first->name +
                                      " found on the stack: \"finish\" cannot tell where it returns.");
        // The run goes to the return address through a real-time breakpoint if one fits, otherwise
        // as a run-to.
        if (!runToAny({*ret}, &outcome, false)) outcome = run(3, 0, kCode | *ret, false);
        // The function counts as returned only when the PC is at the return address and no
        // breakpoint there claims the stop.
        const bool back = !outcome.interrupted && !outcome.failed && !session_.linkLost() && pc() == *ret && !breakpointAt(*ret);
        Stop stop = stopAfter(outcome, kind, before);
        if (back) returned = returnValue(*first);
        if (back) {
            stop.reason = Stop::Reason::Finish;
            stop.returned = returned;
        }
        return {stop, {}};
    }
    case RunKind::Until: {
        if (location.empty()) {
            // "until" without a location steps over one line, as `next` does.
            outcome = stepLines(false, 1);
            break;
        }
        Result<std::vector<Location>> places = resolve(location);
        if (!places) return Result<Stop>::fail(places.error);
        std::vector<uint32_t> targets;
        for (const Location& l : *places) targets.push_back(l.address);
        // The caller's return address is added as a stop, so "until" also ends when the function
        // returns before the place is reached.
        if (first) {
            uint32_t sp = 0, slot = 0;
            std::vector<uint8_t> stack;
            if (readStack(&sp, &stack))
                if (std::optional<uint32_t> ret = returnAddress(*first, startPc, sp, stack, &slot)) targets.push_back(*ret);
        }
        // If the stops do not fit, only the first target is run to.
        if (!runToAny(targets, &outcome, false)) outcome = run(3, 0, kCode | targets.front(), false);
        // A stop at the place the user named is shown as the line named, not as another line
        // that starts at the same address.
        namedStop_ = places->front();
        Stop stop = stopAfter(outcome, kind, before);
        return {stop, {}};
    }
    }
    return {stopAfter(outcome, kind, before), {}};
}

Stop Engine::stopAfter(const Session::RunOutcome& outcome, RunKind kind, std::optional<uint32_t> functionBefore) {
    Stop stop;
    // After a lost link no registers are read, and the named stop is dropped.
    if (session_.linkLost()) {
        namedStop_.reset();
        stop.reason = Stop::Reason::LinkLost;
        return stop;
    }
    session_.updateRegisterWindow();
    // The window now shows SP and PSW as the driver reloaded them at the stop: the stack walk
    // and the evaluators take them from there instead of reading them again.
    if (const RegisterView* view = session_.registerView(); view && view->rows) {
        Snapshot& s = snapshot();
        for (uint32_t i = 0; i < view->rowCount; ++i) {
            const RegisterRow& row = view->rows[i];
            const std::string name(row.name, strnlen(row.name, sizeof row.name));
            std::optional<uint8_t>* kept = name == "sp" ? &s.sp : name == "psw" ? &s.psw : nullptr;
            // Only the sp and psw rows are used, and a value that fills its buffer without a
            // terminator is skipped.
            if (!kept || strnlen(row.value, sizeof row.value) == sizeof row.value) continue;
            char* end = nullptr;
            // Base 0 accepts the driver's text in hex ("0x81") or in decimal; values above 0xFF
            // are ignored.
            const unsigned long v = std::strtoul(row.value, &end, 0);
            if (end != row.value && v <= 0xFF) *kept = static_cast<uint8_t>(v);
        }
    }
    stop.pc = pc();
    const bool instruction = kind == RunKind::StepInstruction || kind == RunKind::NextInstruction;
    Breakpoint* hit = nullptr;
    // A run the driver reported as failed reached no breakpoint, whatever the PC is.
    for (Breakpoint& b : breakpoints_)
        if (!outcome.failed && b.address == stop.pc && b.enabled()) hit = &b;
    const cdb::Function* f = symbols_.functionAt(stop.pc);
    // The stop is in a new frame after a finish or a pause, when either function is unknown, or
    // when the function's start address changed.
    stop.newFrame = kind == RunKind::Finish || outcome.interrupted || !f || !functionBefore || *functionBefore != *f->start;
    if (outcome.failed) {
        stop.reason = Stop::Reason::Failed;
    } else if (outcome.interrupted) {
        stop.reason = Stop::Reason::Pause;
    } else if (hit && !instruction) {
        // With an ignore count of 3, armedCount is 4, so one stop adds 4 hits.
        hit->hits += std::max<int32_t>(1, hit->armedCount);  // the crossings it let pass count too
        // The next stop's count is taken from the driver's remaining count, and is at least 1.
        hit->armedCount = std::max<int32_t>(1, hit->host->node.remainingCount);
        stop.reason = Stop::Reason::Breakpoint;
        stop.breakpoints.push_back(hit->id);
        stop.temporary = hit->temporary;
        stop.newFrame = true;
    } else {
        stop.reason = Stop::Reason::Step;
    }
    if (f) stop.function = f->name;
    // Only a breakpoint stop passes the breakpoint, so its recorded line can name the place.
    stop.place = placeOf(stop.pc, stop.reason == Stop::Reason::Breakpoint ? hit : nullptr);
    // namedStop_ applies to one stop only, and it is cleared here after placeOf has used it.
    namedStop_.reset();
    // A temporary breakpoint is deleted after its stop has been reported.
    if (stop.temporary) deleteBreakpoint(stop.breakpoints.front());
    return stop;
}

// ---- Code and registers -----------------------------------------------------------------------

void Engine::codeBytes(uint32_t address, uint8_t* out, uint32_t count) {
    // Bytes come from the loaded image only when it covers all of them, with addresses wrapping at
    // 16 bits; otherwise they are read from the target.
    bool all = image_.has_value();
    for (uint32_t i = 0; i < count && all; ++i) all = image_->covered[(address + i) & 0xFFFF];
    if (all) {
        for (uint32_t i = 0; i < count; ++i) out[i] = image_->data[(address + i) & 0xFFFF];
        return;
    }
    // The buffer is zeroed first, so a failed read leaves zeros instead of stale bytes.
    std::memset(out, 0, count);
    session_.read(kCode | (address & 0xFFFF), out, count);
}

uint8_t Engine::readSfr(uint8_t address) {
    // SP and PSW are asked for by every stack walk and evaluator: read once per stop.
    std::optional<uint8_t>* kept = nullptr;
    // Values are cached only while the target is stopped; while it runs, every call reads the
    // target.
    if (!session_.running()) {
        Snapshot& s = snapshot();
        // 0x81 and 0xD0 are the 8051 addresses of SP and PSW; only these two are cached.
        kept = address == 0x81 ? &s.sp : address == 0xD0 ? &s.psw : nullptr;
        if (kept && *kept) return **kept;
    }
    uint8_t b = 0;
    // The top byte 0xF0 selects the SFR space; a failed read returns 0.
    const bool read = session_.read(0xF0000000u | address, &b, 1) == 0;
    // Only a successful read is cached, so a failure is retried on the next call.
    if (kept && read) *kept = b;
    return b;
}

}  // namespace qmx::debugger
