#include "debugger.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "disassembler.h"
#include "hex_loader.h"
#include "sfr.h"
#include "window_commands.h"

namespace qmx::debugger {

namespace {

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct HelpEntry {
    const char* name;
    const char* usage;
    const char* text;
};

const HelpEntry kHelp[] = {
    {"break", "break ADDR [if COUNT] [do COMMAND]",
     "Set a breakpoint at a code address. With \"if COUNT\" the target passes the address COUNT-1\n"
     "times and stops the COUNT-th time; with \"do COMMAND\" it does not stop but runs COMMAND\n"
     "(echo, x of code memory, info breakpoints) each time it gets there."},
    {"tbreak", "tbreak ADDR [if COUNT] [do COMMAND]", "Set a breakpoint that is deleted when the target stops at it."},
    {"delete", "delete [N...]", "Delete breakpoints N..., or all of them."},
    {"disable", "disable [N...]", "Disable breakpoints N..., or all of them (they stay listed)."},
    {"enable", "enable [N...]", "Enable breakpoints N..., or all of them."},
    {"info", "info breakpoints|registers|target",
     "breakpoints: the breakpoint list. registers: the driver's register window (* marks a value\n"
     "that changed with the last step, run or edit). target: driver, port, emulator, status."},
    {"step", "step [N]", "Execute N instructions (1 by default). An empty line steps again."},
    {"until", "until ADDR", "Run until the target reaches the code address ADDR (or a breakpoint)."},
    {"continue", "continue", "Run until a breakpoint. Ctrl-C stops the target."},
    {"x", "x[/N[x|i]] ADDR",
     "Examine N bytes (x, the default) or N instructions (i) at ADDR. Spaces: c: code, d: data\n"
     "(0x80-0xFF are the SFRs), i: idata, x: xdata, p: pdata; a register name (SCON) means d:.\n"
     "A bare number is a code address. An empty line examines the next N."},
    {"set", "set mem ADDR VALUE... | set reg NAME VALUE",
     "mem: write bytes from ADDR on. reg: change a row of the register window (r0-r7, a, b, sp,\n"
     "dptr, pc, psw, p, f1, ov, rs, f0, ac, cy)."},
    {"print", "print[/x|/d|/t] EXPR",
     "Show an SFR (SCON), an SFR bit (TI, P1_0), a register of the window ($a, $pc), a byte\n"
     "(x:0x100) or a number, in hex (x), decimal (d) or binary (t)."},
    {"load", "load FILE", "Load an Intel HEX program into code memory and reset the target to 0x0000."},
    {"reset", "reset", "Reset the target (program counter 0x0000)."},
    {"run", "run", "Reset the target and run it from 0x0000 until a breakpoint. Ctrl-C stops it."},
    {"options", "options [STRING]",
     "Show the driver's option string, or hand over a new one and reconnect with it."},
    {"echo", "echo TEXT", "Print TEXT."},
    {"help", "help [COMMAND]", "List the commands, or explain one."},
    {"quit", "quit", "End the session and leave (so do Ctrl-D and the end of the input)."},
};

}  // namespace

const CommandTable& Debugger::commandTable() {
    static const CommandTable table({
        {"break", {"b", "br"}},
        {"tbreak", {}},
        {"delete", {"d"}},
        {"disable", {}},
        {"enable", {}},
        {"info", {"i"}},
        {"step", {"s", "si", "stepi"}},
        {"until", {"u"}},
        {"continue", {"c", "cont", "fg"}},
        {"x", {}},
        {"set", {}},
        {"print", {"p", "inspect"}},
        {"load", {}},
        {"reset", {}},
        {"run", {"r"}},
        {"options", {}},
        {"setup", {}},  // window_commands.h
        {"about", {}},
        {"flash", {}},
        {"echo", {}},
        {"help", {"h", "?"}},
        {"quit", {"q", "exit"}},
    });
    return table;
}

Debugger::Debugger(Session& session, Console& console) : session_(session), console_(console) {
    session_.onBreakpointCommand = [this](const std::string& command) {
        ++commandDepth_;
        execute(command, false);
        --commandDepth_;
    };
}

bool Debugger::fail(const std::string& message) {
    console_.error(message);
    return false;
}

bool Debugger::needIdle(const char* what) {
    if (commandDepth_ > 0) return fail(std::string("\"") + what + "\" cannot run inside a breakpoint command.");
    return true;
}

bool Debugger::execute(const std::string& rawLine, bool allowRepeat) {
    std::string line = trim(rawLine);
    if (line.empty()) {
        if (!allowRepeat || repeatLine_.empty()) return true;
        line = repeatLine_;
    }
    if (line[0] == '#') return true;
    // The command word ends at a blank or at a '/' (x/16, print/x).
    size_t end = 0;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])) && line[end] != '/') ++end;
    const std::string word = line.substr(0, end);
    size_t restStart = end;
    std::string suffix;
    if (end < line.size() && line[end] == '/') {
        while (restStart < line.size() && !std::isspace(static_cast<unsigned char>(line[restStart]))) ++restStart;
        suffix = line.substr(end, restStart - end);
    }
    const std::string rest = trim(line.substr(restStart));
    std::string error;
    const std::string command = commandTable().resolve(lower(word), &error);
    if (command.empty()) return fail(error);
    if (commandDepth_ == 0) repeatLine_.clear();
    if (!suffix.empty() && command != "x" && command != "print")
        return fail("The command \"" + command + "\" takes no /format.");
    if (command == "x") return cmdExamine(suffix, rest);
    if (command == "print") return cmdPrint(suffix, rest);
    return dispatch(command, rest);
}

bool Debugger::dispatch(const std::string& command, const std::string& rest) {
    if (command == "break") return cmdBreak(rest, false);
    if (command == "tbreak") return cmdBreak(rest, true);
    if (command == "delete") return cmdDelete(rest);
    if (command == "disable") return cmdEnable(rest, false);
    if (command == "enable") return cmdEnable(rest, true);
    if (command == "info") return cmdInfo(rest);
    if (command == "step") return cmdStep(rest);
    if (command == "until") return cmdUntil(rest);
    if (command == "continue") return cmdContinue(rest);
    if (command == "set") return cmdSet(rest);
    if (command == "load") {
        if (!needIdle("load")) return false;
        if (rest.empty()) return fail("Usage: load FILE");
        return load(rest);
    }
    if (command == "reset") {
        if (!needIdle("reset")) return false;
        session_.reset();
        registersDirty_ = true;
        console_.print("Target reset.");
        return true;
    }
    if (command == "run") {
        if (!needIdle("run")) return false;
        session_.reset();
        return cmdContinue(rest);
    }
    if (command == "options") return cmdOptions(rest);
    if (WindowCommands::handles(command)) return WindowCommands(session_, console_).run(command, rest);
    if (command == "echo") {
        console_.print(rest);
        return true;
    }
    if (command == "help") return cmdHelp(rest);
    if (command == "quit") {
        if (!needIdle("quit")) return false;
        quit_ = true;
        return true;
    }
    return fail("Unhandled command " + command);
}

// ---- Program loading ----------------------------------------------------------------------

bool Debugger::load(const std::string& path) {
    ihex::Image image;
    std::string error;
    if (!readProgram(path, image, &error)) return fail(error);
    const LoadResult result = loadProgram(session_, console_, image, path);
    if (!result.ok) return fail(result.message);
    console_.print(result.message);
    session_.reset();
    registersDirty_ = true;
    console_.print("Target reset: PC = c:0x0000.");
    return true;
}

// ---- Breakpoints ----------------------------------------------------------------------------

bool Debugger::cmdBreak(const std::string& rest, bool temporary) {
    if (!needIdle(temporary ? "tbreak" : "break")) return false;
    std::string spec = rest, command;
    const std::vector<std::string> all = splitWords(rest);
    // "do" takes the rest of the line as it was typed.
    size_t at = std::string::npos;
    for (size_t pos = rest.find("do"); pos != std::string::npos; pos = rest.find("do", pos + 1)) {
        const bool startsWord = pos == 0 || std::isspace(static_cast<unsigned char>(rest[pos - 1]));
        const bool endsWord = pos + 2 == rest.size() || std::isspace(static_cast<unsigned char>(rest[pos + 2]));
        if (startsWord && endsWord) {
            at = pos;
            break;
        }
    }
    if (at != std::string::npos) {
        command = trim(rest.substr(at + 2));
        spec = rest.substr(0, at);
        if (command.empty()) return fail("\"do\" needs a command.");
    }
    const std::vector<std::string> words = splitWords(spec);
    int32_t count = 1;
    if (words.empty()) return fail(std::string("Usage: ") + (temporary ? "t" : "") + "break ADDR [if COUNT] [do COMMAND]");
    if (words.size() == 3 && words[1] == "if") {
        std::optional<uint32_t> n = parseNumber(words[2]);
        if (!n || *n == 0 || *n > 0x7FFFFFFF) return fail("Bad count \"" + words[2] + "\" (a number from 1 on).");
        count = static_cast<int32_t>(*n);
    } else if (words.size() != 1) {
        return fail("Usage: break ADDR [if COUNT] [do COMMAND]");
    }
    std::string error;
    std::optional<Address> address = parseAddress(words[0], codeSpace(), &error);
    if (!address) return fail(error);
    if (address->space->code != 0xFF) return fail("Breakpoints go on code addresses (c:).");
    for (const Breakpoint& b : breakpoints_)
        if (b.address.offset == address->offset)
            return fail("Breakpoint " + std::to_string(b.number) + " is already at " + address->text() + ".");

    hostkit::HostBreakpoint& host = session_.host().addBreakpoint(address->target(), QMX_BP_EXECUTION, true, count, command);
    AddressRecord record{};
    record.address = address->target();
    // Ask the driver to accept the breakpoint, then to mark it, as the IDE does.
    if (!session_.driver().AG_BreakFunc(5, 0, &record, &host.node) ||
        !session_.driver().AG_BreakFunc(1, 0, &record, &host.node)) {
        session_.host().removeBreakpoint(address->target());
        return fail("The driver refused a breakpoint at " + address->text() + ".");
    }
    breakpoints_.push_back({nextBreakpoint_++, *address, temporary, &host});
    std::string text = std::string(temporary ? "Temporary breakpoint " : "Breakpoint ") +
                       std::to_string(breakpoints_.back().number) + " at " + address->text();
    if (count > 1) text += ", count " + std::to_string(count);
    if (!command.empty()) text += ", does \"" + command + "\"";
    console_.print(text + ".");
    return true;
}

std::vector<Debugger::Breakpoint*> Debugger::selectBreakpoints(const std::string& rest, bool* ok) {
    std::vector<Breakpoint*> out;
    *ok = true;
    const std::vector<std::string> words = splitWords(rest);
    if (words.empty()) {
        for (Breakpoint& b : breakpoints_) out.push_back(&b);
        return out;
    }
    for (const std::string& w : words) {
        std::optional<uint32_t> n = parseNumber(w);
        auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(),
                               [&](const Breakpoint& b) { return n && b.number == static_cast<int>(*n); });
        if (it == breakpoints_.end()) {
            console_.error("No breakpoint number " + w + ".");
            *ok = false;
            continue;
        }
        out.push_back(&*it);
    }
    return out;
}

void Debugger::deleteBreakpoint(int number) {
    auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(), [&](const Breakpoint& b) { return b.number == number; });
    if (it == breakpoints_.end()) return;
    AddressRecord record{};
    record.address = it->address.target();
    session_.driver().AG_BreakFunc(2, 0, &record, &it->host->node);
    session_.host().removeBreakpoint(it->address.target());
    breakpoints_.erase(it);
}

bool Debugger::cmdDelete(const std::string& rest) {
    if (!needIdle("delete")) return false;
    bool ok;
    std::vector<int> numbers;
    for (Breakpoint* b : selectBreakpoints(rest, &ok)) numbers.push_back(b->number);
    for (int n : numbers) deleteBreakpoint(n);
    return ok;
}

bool Debugger::cmdEnable(const std::string& rest, bool enable) {
    if (!needIdle(enable ? "enable" : "disable")) return false;
    bool ok;
    for (Breakpoint* b : selectBreakpoints(rest, &ok)) {
        BreakpointNode& node = b->host->node;
        node.flags = enable ? (node.flags | QMX_BP_ENABLED) : (node.flags & ~QMX_BP_ENABLED);
        AddressRecord record{};
        record.address = b->address.target();
        session_.driver().AG_BreakFunc(4, 0, &record, &node);
    }
    return ok;
}

bool Debugger::infoBreakpoints() {
    if (breakpoints_.empty()) {
        console_.print("No breakpoints.");
        return true;
    }
    console_.print("Num  Type        Disp  Enb  Address    Count  Command");
    for (const Breakpoint& b : breakpoints_) {
        const BreakpointNode& node = b.host->node;
        char line[200];
        std::snprintf(line, sizeof line, "%-4d breakpoint  %-4s  %-3s  %-9s  %5d  %s", b.number, b.temporary ? "del" : "keep",
                      (node.flags & QMX_BP_ENABLED) ? "y" : "n", b.address.text().c_str(), node.remainingCount,
                      b.host->command.c_str());
        std::string text = line;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        console_.print(text);
    }
    return true;
}

// ---- Information ---------------------------------------------------------------------------

bool Debugger::cmdInfo(const std::string& rest) {
    const std::vector<std::string> words = splitWords(rest);
    static const CommandTable topics({{"breakpoints", {"b", "break"}}, {"registers", {"r", "reg"}}, {"target", {}}});
    if (words.size() != 1) return fail("Usage: info breakpoints|registers|target");
    std::string error;
    const std::string topic = topics.resolve(lower(words[0]), &error);
    if (topic.empty()) return fail("info: " + error);
    if (topic == "breakpoints") return infoBreakpoints();
    if (topic == "registers") return infoRegisters();
    return infoTarget();
}

bool Debugger::infoRegisters() {
    if (session_.running()) return fail("The target is running.");
    RegisterView* view = session_.registerView();
    if (!view || !view->rows) return fail("The driver has handed over no register window.");
    if (registersDirty_) {
        session_.updateRegisterWindow();
        registersDirty_ = false;
    }
    for (uint32_t g = 0; g < view->groupCount; ++g) {
        const char* groupName = view->groups && view->groups[g].name ? view->groups[g].name : "";
        std::string line = std::string(groupName) + ":";
        line.resize(std::max<size_t>(line.size() + 1, 7), ' ');
        const size_t indent = line.size();
        bool any = false;
        for (uint32_t r = 0; r < view->rowCount; ++r) {
            const RegisterRow& row = view->rows[r];
            if (row.group != g || row.name[0] == '\0') continue;
            std::string value(row.value, strnlen(row.value, sizeof row.value));
            value = trim(value);
            std::string item = std::string(row.name, strnlen(row.name, sizeof row.name)) + "=" + value +
                               (row.changed ? "*" : "");
            if (any && line.size() + 2 + item.size() > 78) {
                console_.print(line);
                line = std::string(indent, ' ');
                any = false;
            }
            line += (any ? "  " : "") + item;
            any = true;
        }
        console_.print(line);
    }
    return true;
}

bool Debugger::infoTarget() {
    console_.print("Driver:    " + session_.driverPath());
    std::string port = "COM" + std::to_string(session_.comPort()) + " -> " + session_.devicePath();
    if (session_.virtualEmulator()) port += " (virtual emulator in this process, " + session_.emulatorModel() + " model)";
    console_.print("Port:      " + port);
    const std::string connection = session_.connectionLine();
    console_.print("Emulator:  " + (connection.empty() ? std::string("(no connection line from the driver)") : connection));
    std::string status = session_.statusText();
    while (!status.empty() && status.back() == ' ') status.pop_back();
    console_.print("Status:    " + (status.empty() ? std::string("(none)") : status));
    console_.print("Options:   " + session_.optionString());
    return true;
}

bool Debugger::cmdOptions(const std::string& rest) {
    if (rest.empty()) {
        console_.print("Option string: " + session_.optionString());
        return true;
    }
    if (!needIdle("options")) return false;
    std::string error;
    console_.print("Reconnecting with the option string \"" + rest + "\".");
    if (!session_.reopen(rest, &error)) return fail(error);
    registersDirty_ = true;
    return true;
}

bool Debugger::cmdHelp(const std::string& rest) {
    if (rest.empty()) {
        console_.print("Commands (any unambiguous prefix works; b, c, s, p, x, i, d, q as in gdb):");
        for (const HelpEntry& h : kHelp) {
            std::string text = h.text;
            text = text.substr(0, text.find('\n'));
            char line[200];
            std::snprintf(line, sizeof line, "  %-40s %s", h.usage, text.c_str());
            console_.print(line);
        }
        for (const WindowCommands::Help& h : WindowCommands::help()) {
            std::string text = h.text;
            text = text.substr(0, text.find('\n'));
            char line[200];
            std::snprintf(line, sizeof line, "  %-40s %s", h.usage, text.c_str());
            console_.print(line);
        }
        console_.print("An empty line repeats the last step or x. Ctrl-C stops a running target.");
        return true;
    }
    std::string error;
    const std::string command = commandTable().resolve(lower(rest), &error);
    if (command.empty()) return fail(error);
    for (const HelpEntry& h : kHelp)
        if (command == h.name) {
            console_.print("Usage: " + std::string(h.usage));
            console_.print(h.text);
        }
    for (const WindowCommands::Help& h : WindowCommands::help())
        if (command == h.name) {
            console_.print("Usage: " + std::string(h.usage));
            console_.print(h.text);
        }
    return true;
}

// ---- Run control -----------------------------------------------------------------------------

uint32_t Debugger::currentPc() {
    if (std::optional<uint32_t> pc = session_.pc()) return *pc;
    return session_.host().currentPc() & 0xFFFF;
}

void Debugger::showLocation(uint32_t pc) {
    uint8_t bytes[3] = {};
    char line[96];
    if (session_.read(0xFF000000u | pc, bytes, 3) != 0) {
        std::snprintf(line, sizeof line, "=> c:0x%04X", pc);
    } else {
        const int length = instructionLength(bytes[0]);
        std::string hex;
        for (int i = 0; i < 3; ++i) {
            char b[4];
            std::snprintf(b, sizeof b, i < length ? "%02X " : "   ", bytes[i]);
            hex += b;
        }
        std::snprintf(line, sizeof line, "=> c:0x%04X:  %s  %s", pc, hex.c_str(),
                      disassemble(bytes, static_cast<uint16_t>(pc)).c_str());
    }
    console_.print(line);
}

bool Debugger::reportStop(const Session::RunOutcome& outcome, const char* what) {
    registersDirty_ = false;
    if (session_.linkLost()) return fail("The emulator link is lost: the driver ended the debugging session.");
    session_.updateRegisterWindow();
    const uint32_t pc = currentPc();
    if (outcome.interrupted) console_.print("Program stopped (Ctrl-C).");
    auto hit = std::find_if(breakpoints_.begin(), breakpoints_.end(), [&](const Breakpoint& b) {
        return b.address.offset == pc && (b.host->node.flags & QMX_BP_ENABLED);
    });
    if (hit != breakpoints_.end() && std::string(what) != "step") {
        console_.print(std::string(hit->temporary ? "Temporary breakpoint " : "Breakpoint ") + std::to_string(hit->number) +
                       ", " + hit->address.text() + ".");
        if (hit->temporary) deleteBreakpoint(hit->number);
    }
    showLocation(pc);
    return true;
}

bool Debugger::cmdStep(const std::string& rest) {
    if (!needIdle("step")) return false;
    uint32_t count = 1;
    if (!rest.empty()) {
        std::optional<uint32_t> n = parseNumber(rest);
        if (!n || *n == 0) return fail("Bad step count \"" + rest + "\".");
        count = *n;
    }
    const Session::RunOutcome outcome = session_.run(2, count, 0);
    repeatLine_ = "step " + std::to_string(count);
    return reportStop(outcome, "step");
}

bool Debugger::cmdUntil(const std::string& rest) {
    if (!needIdle("until")) return false;
    std::string error;
    std::optional<Address> address = parseAddress(rest, codeSpace(), &error);
    if (rest.empty()) return fail("Usage: until ADDR");
    if (!address) return fail(error);
    if (address->space->code != 0xFF) return fail("until needs a code address (c:).");
    const Session::RunOutcome outcome = session_.run(3, 0, address->target());
    return reportStop(outcome, "until");
}

bool Debugger::cmdContinue(const std::string& rest) {
    if (!needIdle("continue")) return false;
    if (!rest.empty()) return fail("Usage: continue");
    console_.print("Continuing.");
    const Session::RunOutcome outcome = session_.run(4, 0, 0);
    return reportStop(outcome, "continue");
}

// ---- Memory --------------------------------------------------------------------------------

bool Debugger::examine(const Address& address, uint32_t count, char format, uint32_t* next) {
    const uint32_t spaceEnd = address.space->size;
    uint32_t want = format == 'i' ? count * 3 : count;
    want = std::min(want, spaceEnd - address.offset);
    std::vector<uint8_t> bytes(want + 3, 0);
    const uint32_t status = session_.read(address.target(), bytes.data(), want);
    if (status != 0) return fail("Cannot read " + address.text() + ": " + memoryStatusText(status) + ".");
    Address at = address;
    if (format == 'i') {
        uint32_t offset = 0;
        for (uint32_t n = 0; n < count && offset < want; ++n) {
            const int length = instructionLength(bytes[offset]);
            std::string hex;
            for (int i = 0; i < 3; ++i) {
                char b[4];
                std::snprintf(b, sizeof b, i < length ? "%02X " : "   ", bytes[offset + i]);
                hex += b;
            }
            at.offset = address.offset + offset;
            console_.print(at.text() + ":  " + hex + "  " +
                           disassemble(&bytes[offset], static_cast<uint16_t>(at.offset)));
            offset += static_cast<uint32_t>(length);
        }
        *next = address.offset + offset;
    } else {
        for (uint32_t row = 0; row < want; row += 16) {
            at.offset = address.offset + row;
            std::string hex, ascii;
            for (uint32_t i = row; i < std::min(want, row + 16); ++i) {
                char b[4];
                std::snprintf(b, sizeof b, "%02X ", bytes[i]);
                hex += b;
                ascii += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
            }
            hex.resize(48, ' ');
            console_.print(at.text() + ":  " + hex + " " + ascii);
        }
        *next = address.offset + want;
    }
    return true;
}

bool Debugger::cmdExamine(const std::string& suffix, const std::string& rest) {
    std::string error;
    std::optional<ExamineFormat> format = parseExamineFormat(suffix, &error);
    if (!format) return fail(error);
    if (rest.empty()) return fail("Usage: x[/N[x|i]] ADDR");
    std::optional<Address> address = parseAddress(rest, codeSpace(), &error);
    if (!address) return fail(error);
    if (session_.running() && address->space->code != 0xFF)
        return fail("The target is running: only code memory can be read.");
    uint32_t next = 0;
    if (!examine(*address, format->count, format->format, &next)) return false;
    if (commandDepth_ == 0 && next < address->space->size) {
        Address following = *address;
        following.offset = next;
        repeatLine_ = "x/" + std::to_string(format->count) + format->format + " " + following.text();
    }
    return true;
}

bool Debugger::cmdSet(const std::string& rest) {
    if (!needIdle("set")) return false;
    std::vector<std::string> words = splitWords(rest);
    // "set var NAME = VALUE" and "=" between name and value are accepted too.
    words.erase(std::remove(words.begin(), words.end(), "="), words.end());
    if (words.empty()) return fail("Usage: set mem ADDR VALUE... | set reg NAME VALUE");
    std::string error;
    static const CommandTable what({{"mem", {"memory"}}, {"reg", {"register"}}});
    const std::string kind = what.resolve(lower(words[0]), &error);
    if (kind.empty()) return fail("set: " + error);
    words.erase(words.begin());
    return kind == "mem" ? setMemory(words) : setRegister(words);
}

bool Debugger::setMemory(const std::vector<std::string>& words) {
    if (words.size() < 2) return fail("Usage: set mem ADDR VALUE...");
    std::string error;
    std::optional<Address> address = parseAddress(words[0], codeSpace(), &error);
    if (!address) return fail(error);
    std::vector<uint8_t> bytes;
    for (size_t i = 1; i < words.size(); ++i) {
        std::optional<uint32_t> v = parseNumber(words[i]);
        if (!v || *v > 0xFF) return fail("Bad byte value \"" + words[i] + "\" (0 to 0xFF).");
        bytes.push_back(static_cast<uint8_t>(*v));
    }
    if (address->offset + bytes.size() > address->space->size)
        return fail("The bytes run past the end of " + std::string(address->space->name) + " memory.");
    const uint32_t status = session_.write(address->target(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (status != 0) return fail("Cannot write " + address->text() + ": " + memoryStatusText(status) + ".");
    registersDirty_ = true;
    return true;
}

bool Debugger::setRegister(const std::vector<std::string>& words) {
    if (words.size() != 2) return fail("Usage: set reg NAME VALUE");
    RegisterView* view = session_.registerView();
    if (!view || !view->rows) return fail("The driver has handed over no register window.");
    std::string name = lower(words[0]);
    if (!name.empty() && name[0] == '$') name.erase(0, 1);
    RegisterRow* row = nullptr;
    for (uint32_t r = 0; r < view->rowCount && !row; ++r) {
        RegisterRow& candidate = view->rows[r];
        const std::string rowName = lower(trim(std::string(candidate.name, strnlen(candidate.name, sizeof candidate.name))));
        if ((!rowName.empty() && rowName == name) || (name == "pc" && candidate.isPc) || (name == "acc" && rowName == "a"))
            row = &candidate;
    }
    if (!row) return fail("No register \"" + words[0] + "\" in the register window.");
    if (!row->editable) return fail("The register window does not let \"" + words[0] + "\" be changed.");
    std::optional<uint32_t> value = parseNumber(words[1]);
    uint32_t limit = 0xFF;
    if (row->item == 0x13 || row->item == 0x14) limit = 0xFFFF;
    if (row->item >= 0x101 && row->item <= 0x107) limit = row->item == 0x104 ? 3 : 1;
    if (!value || *value > limit) return fail("Bad value \"" + words[1] + "\" for " + words[0] + " (0 to " + hex2(limit) + ").");
    const uint8_t bytes[4] = {static_cast<uint8_t>(*value), static_cast<uint8_t>(*value >> 8), 0, 0};
    if (!view->setRowValue(row, bytes)) return fail("The driver refused the new value of " + words[0] + ".");
    session_.updateRegisterWindow();
    registersDirty_ = false;
    return true;
}

bool Debugger::cmdPrint(const std::string& suffix, const std::string& rest) {
    char format = 0;
    if (!suffix.empty()) {
        if (suffix.size() != 2 || std::string("xdt").find(suffix[1]) == std::string::npos)
            return fail("Bad format \"" + suffix + "\" (use /x, /d or /t).");
        format = suffix[1];
    }
    if (rest.empty()) return fail("Usage: print[/x|/d|/t] EXPR");
    uint32_t value = 0;
    unsigned digits = 2;
    std::string label = rest;
    if (rest[0] == '$') {
        RegisterView* view = session_.registerView();
        if (!view || !view->rows) return fail("The driver has handed over no register window.");
        if (session_.running()) return fail("The target is running.");
        if (registersDirty_) {
            session_.updateRegisterWindow();
            registersDirty_ = false;
        }
        const std::string name = lower(rest.substr(1));
        const RegisterRow* row = nullptr;
        for (uint32_t r = 0; r < view->rowCount && !row; ++r) {
            const RegisterRow& c = view->rows[r];
            const std::string rowName = lower(trim(std::string(c.name, strnlen(c.name, sizeof c.name))));
            if ((!rowName.empty() && rowName == name) || (name == "pc" && c.isPc) || (name == "acc" && rowName == "a"))
                row = &c;
        }
        if (!row) return fail("No register \"" + rest.substr(1) + "\" in the register window.");
        const std::string text = trim(std::string(row->value, strnlen(row->value, sizeof row->value)));
        std::optional<uint32_t> parsed = parseNumber(text);
        if (!parsed) {  // a time row ("12.500us", "150clk"): shown as the driver formats it
            console_.print(rest + " = " + text);
            return true;
        }
        value = *parsed;
        digits = (row->item == 0x13 || row->item == 0x14) ? 4 : 2;
    } else if (std::optional<uint32_t> number = parseNumber(rest)) {
        value = *number;
        digits = value > 0xFF ? (value > 0xFFFF ? 8 : 4) : 2;
        if (!format) format = 'n';
    } else if (std::optional<SfrBit> bit = sfrBit(rest); bit && !sfrAddress(rest)) {
        if (session_.running()) return fail("The target is running.");
        uint8_t byte = 0;
        const uint32_t status = session_.read(0xF0000000u | bit->byteAddress, &byte, 1);
        if (status != 0) return fail("Cannot read " + rest + ": " + memoryStatusText(status) + ".");
        console_.print(rest + " = " + std::to_string((byte >> bit->bit) & 1));
        return true;
    } else {
        std::string error;
        std::optional<Address> address = parseAddress(rest, codeSpace(), &error);
        if (!address) return fail("No symbol \"" + rest + "\" (an SFR, an SFR bit, $register, SPACE:ADDR or a number).");
        if (session_.running() && address->space->code != 0xFF) return fail("The target is running.");
        uint8_t byte = 0;
        const uint32_t status = session_.read(address->target(), &byte, 1);
        if (status != 0) return fail("Cannot read " + address->text() + ": " + memoryStatusText(status) + ".");
        value = byte;
    }
    char buf[64];
    std::string shown;
    switch (format) {
    case 'x': std::snprintf(buf, sizeof buf, "0x%0*X", digits, value); shown = buf; break;
    case 'd': shown = std::to_string(value); break;
    case 't': {
        const unsigned bits = digits * 4;
        for (unsigned i = bits; i-- > 0;) shown += ((value >> i) & 1) ? '1' : '0';
        break;
    }
    default:
        std::snprintf(buf, sizeof buf, "0x%0*X (%u)", digits, value, value);
        shown = buf;
        break;
    }
    console_.print(label + " = " + shown);
    return true;
}

}  // namespace qmx::debugger
