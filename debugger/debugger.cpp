/*
 * Parses and runs gdb-style commands against an Engine (breakpoints, symbols, run control) and its
 * Session (link, memory, register window), printing through the Console. execute() calls
 * executeLine, which splits off the command word and any /format, resolves it through
 * commandTable(), refuses target-bound commands while the link is down, and routes the rest to a
 * cmd* handler through dispatch(). Breakpoint commands come back into execute() with commandDepth_
 * raised, and needIdle() uses that to refuse commands that run or change the target. repeatLine_
 * holds what an empty line repeats, and registersDirty_ marks the register window as needing a
 * refresh before it is shown.
 */
#include "debugger.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "disassembler.h"
#include "hex_loader.h"
#include "sfr.h"
#include "window_commands.h"

namespace qmx::debugger {

namespace {

// Where `word` stands in `text` as a word of its own (blanks or the ends around it).
size_t findWord(const std::string& text, const std::string& word) {
    // Every occurrence is tested, not only the first. For example, findWord("xif if 3", "if")
    // rejects position 1, inside "xif", and returns 4.
    for (size_t pos = text.find(word); pos != std::string::npos; pos = text.find(word, pos + 1)) {
        const bool startsWord = pos == 0 || std::isspace(static_cast<unsigned char>(text[pos - 1]));
        const bool endsWord = pos + word.size() == text.size() || std::isspace(static_cast<unsigned char>(text[pos + word.size()]));
        if (startsWord && endsWord) return pos;
    }
    return std::string::npos;
}

std::string lower(std::string s) {
    // Casts through unsigned char because std::tolower on a negative char value is undefined.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "abc\r\n" with C escapes decoded; nullopt with `error` on a bad escape.
std::optional<std::string> unescape(const std::string& text, std::string* error) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash as the last character has no escape letter after it.
        if (++i >= text.size()) {
            *error = "A \\ at the end of the text.";
            return std::nullopt;
        }
        switch (text[i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        // Adds a real NUL byte. std::string keeps it, so send can pass it to the target.
        case '0': out += '\0'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'x': {
            // substr clamps at the end of the text, so fewer than two characters left gives a
            // short string and the error. For example, "\x4" fails, while "\x41" adds the single
            // byte 0x41 and skips both digits.
            const std::string digits = text.substr(i + 1, 2);
            if (digits.size() != 2 || !std::isxdigit(static_cast<unsigned char>(digits[0])) ||
                !std::isxdigit(static_cast<unsigned char>(digits[1]))) {
                *error = "\\x takes two hex digits.";
                return std::nullopt;
            }
            out += static_cast<char>(std::stoi(digits, nullptr, 16));
            i += 2;
            break;
        }
        default: *error = std::string("Unknown escape \\") + text[i] + "."; return std::nullopt;
        }
    }
    return out;
}

// Help for one command: its usage line and its text. cmdHelp uses the first sentence of the text
// as the summary in the command list.
struct HelpEntry {
    const char* name;
    const char* usage;
    const char* text;
};

// The order here is the order of the "help" listing. Each name must equal a full name in
// commandTable() for "help COMMAND" to find it.
const HelpEntry kHelp[] = {
    {"break", "break [LOCATION] [if COUNT|CONDITION] [do COMMAND]",
     "Set a breakpoint at LOCATION: FUNC, FILE:LINE, LINE (with a program's\n"
     "debug file), *ADDR or a code address (0x00A5, c:0x00A5). Without\n"
     "LOCATION: at the PC. \"if COUNT\" (a number) stops the COUNT-th time\n"
     "(see also ignore); \"if CONDITION\" (a C expression, i == 9) stops only\n"
     "when it is true; \"do COMMAND\" does not stop but runs COMMAND (echo, x\n"
     "of code memory, info breakpoints) each time the target gets there."},
    {"send", "send TEXT",
     "Send TEXT to the target's UART, as typed on a terminal wired to the board\n"
     "(C escapes: \\r \\n \\t \\xNN \\\\). The target receives it while it runs;\n"
     "at a terminal, what is typed while the target runs goes there too."},
    {"watch", "watch EXPR",
     "Stop when the bytes of the variable EXPR change. While a watchpoint is set,\n"
     "continue runs the target one instruction at a time and reads the bytes\n"
     "after each: a few round trips on the line an instruction (about 100\n"
     "instructions a second at 57600 baud) instead of full speed."},
    {"frame", "frame [N]", "Select frame N of the backtrace (print, info locals and set var see its variables) and show it."},
    {"up", "up [N]", "Select the frame N levels up (towards main), the caller of this one."},
    {"down", "down [N]", "Select the frame N levels down (towards the stop)."},
    {"ptype", "ptype EXPR|struct NAME", "Show the type of EXPR, with the members of a struct."},
    {"whatis", "whatis EXPR", "Show the type of EXPR."},
    {"jump", "jump LOCATION", "Set the PC to LOCATION and continue from there."},
    {"source", "source FILE", "Run the commands in FILE, one a line; the first that fails ends it."},
    {"condition", "condition N [EXPR]", "Stop at breakpoint N only when the C expression EXPR is true; without EXPR, always."},
    {"tbreak", "tbreak LOCATION [if COUNT]", "Set a breakpoint that is deleted when the target stops at it."},
    {"delete", "delete [N...]", "Delete breakpoints N..., or all of them (asked first on a terminal)."},
    {"disable", "disable [N...]", "Disable breakpoints N..., or all of them (they stay listed)."},
    {"enable", "enable [N...]", "Enable breakpoints N..., or all of them."},
    {"ignore", "ignore N COUNT", "Let the target pass breakpoint N COUNT times before it stops there."},
    {"info", "info TOPIC",
     "Show what TOPIC names. Topics: breakpoints (and watchpoints), registers (* marks a value that changed),\n"
     "target, line [LOCATION], symbol ADDR, address SYM, functions [REGEX],\n"
     "variables [REGEX], display, frame, locals, args."},
    {"step", "step [N]",
     "Run to the next source line, into called functions that have lines.\n"
     "Without line information: N instructions, as stepi."},
    {"next", "next [N]", "Run to the next source line of this function, over calls."},
    {"stepi", "stepi [N]", "Execute N instructions (1 by default). An empty line steps again."},
    {"nexti", "nexti [N]", "Execute N instructions, running over calls."},
    {"finish", "finish", "Run until the current function returns; show the value it returns."},
    {"until", "until [LOCATION]", "Without LOCATION as next; else run to LOCATION or the function's return."},
    {"advance", "advance LOCATION", "Run to LOCATION (or the current function's return)."},
    {"continue", "continue", "Run until a breakpoint. Ctrl-C stops the target."},
    {"backtrace", "backtrace",
     "The calls that led here, found from return addresses on the stack\n"
     "matched against the functions: a heuristic that can miss frames."},
    {"list", "list [LOCATION]", "Show ten source lines around LOCATION, or the next ten."},
    {"x", "x[/N[x|i|s]] [ADDR]",
     "Examine N bytes (x), instructions (i) or a string (s) at ADDR (the PC\n"
     "when left out). Spaces: c: code, d: data (0x80-0xFF are the SFRs), i:\n"
     "idata, x: xdata, p: pdata; a register name (SCON) means d:. A bare\n"
     "number is a code address. An empty line examines the next N."},
    {"set", "set var EXPR = VALUE | set mem ADDR VALUE... | set reg NAME VALUE",
     "Change a variable, memory or a register. var: a C variable, member or element. mem: write bytes from\n"
     "ADDR on. reg: change a row of the register window (r0-r7, a, b, sp,\n"
     "dptr, pc, psw, p, f1, ov, rs, f0, ac, cy)."},
    {"print", "print[/x|/d|/c|/t] EXPR",
     "Show a C expression (variables, members, elements, *p, &v, + - * /),\n"
     "an SFR (SCON), an SFR bit (TI), a register ($a, $pc) or a byte\n"
     "(x:0x100), in hex (x), decimal (d), as characters (c) or in binary (t)."},
    {"display", "display[/FMT] [EXPR]", "Print EXPR at every stop; without EXPR, print them all now."},
    {"undisplay", "undisplay [N...]", "Stop displaying expressions N..., or all of them."},
    {"load", "load FILE", "Load an Intel HEX program (and FILE.cdb) and reset the target to 0x0000."},
    {"symbol-file", "symbol-file FILE", "Read symbols from SDCC's debug file (.cdb) or a linker map (.map)."},
    {"reset", "reset", "Reset the target (program counter 0x0000)."},
    {"run", "run", "Reset the target and run it from 0x0000 until a breakpoint. Ctrl-C stops it."},
    {"options", "options [STRING]",
     "Show the driver's option string, or hand over a new one and reconnect with it."},
    {"target", "target reconnect", "Open the session again (after a lost link) and set the breakpoints again."},
    {"echo", "echo TEXT", "Print TEXT."},
    {"help", "help [COMMAND]", "List the commands, or explain one."},
    {"quit", "quit", "End the session and leave (so do Ctrl-D and the end of the input)."},
};

}  // namespace

// Built once, on first use, as a function-local static. Aliases are tried before prefixes, so "s"
// is step although set, send and source also start with it. Likewise "d" is delete despite
// disable, display and down, and "u" is until despite up and undisplay.
const CommandTable& Debugger::commandTable() {
    static const CommandTable table({
        {"break", {"b", "br"}},
        {"tbreak", {}},
        {"delete", {"d"}},
        {"disable", {"dis"}},
        {"enable", {"en"}},
        {"ignore", {}},
        {"condition", {}},
        {"send", {}},
        {"watch", {}},
        {"frame", {"f"}},
        {"up", {}},
        {"down", {}},
        {"ptype", {}},
        {"whatis", {}},
        {"jump", {}},
        {"source", {}},
        {"info", {"i"}},
        {"step", {"s"}},
        {"next", {"n"}},
        {"stepi", {"si"}},
        {"nexti", {"ni"}},
        {"finish", {"fin"}},
        {"until", {"u"}},
        {"advance", {}},
        {"continue", {"c", "cont", "fg"}},
        {"backtrace", {"bt", "where"}},
        {"list", {"l"}},
        {"x", {}},
        {"set", {}},
        {"print", {"p", "inspect"}},
        {"display", {}},
        {"undisplay", {}},
        {"load", {}},
        {"symbol-file", {}},
        {"reset", {}},
        {"run", {"r"}},
        {"options", {}},
        {"setup", {}},  // window_commands.h
        {"about", {}},
        {"flash", {}},
        {"target", {}},
        {"echo", {}},
        {"help", {"h", "?"}},
        {"quit", {"q", "exit"}},
    });
    return table;
}

// The engine belongs to the caller and must outlive this Debugger.
Debugger::Debugger(Engine& engine, Console& console) : engine_(engine), session_(engine.session()), console_(console) {
    attach();
}

// Builds a new engine over the session and hands it to the owning constructor.
Debugger::Debugger(Session& session, Console& console) : Debugger(std::make_unique<Engine>(session, console), console) {}

// engine_ refers to the engine that ownedEngine_ holds, so the engine lives exactly as long as
// this Debugger.
Debugger::Debugger(std::unique_ptr<Engine> engine, Console& console)
    : ownedEngine_(std::move(engine)), engine_(*ownedEngine_), session_(engine_.session()), console_(console) {
    attach();
}

// Every constructor calls this. A breakpoint command the session runs comes back here with
// commandDepth_ raised while it runs. Nested execute() calls therefore skip the reconnection check
// and the repeat-line bookkeeping, and needIdle refuses run-control commands.
void Debugger::attach() {
    session_.onBreakpointCommand = [this](const std::string& command) {
        ++commandDepth_;
        execute(command, false);
        --commandDepth_;
    };
    // A front end that shares the engine may have its own way to show these.
    if (!engine_.onLog) engine_.onLog = [this](const std::string& text) { console_.print(text); };
    if (!engine_.onNotice) engine_.onNotice = [this](const std::string& text) { console_.print(text); };
}

// Prints to the error stream and returns false, so handlers can end with "return fail(...)".
bool Debugger::fail(const std::string& message) {
    console_.error(message);
    return false;
}

// `what` is used only in the message. Depth 0 means the command was not started by a breakpoint.
bool Debugger::needIdle(const char* what) {
    if (commandDepth_ > 0) return fail(std::string("\"") + what + "\" cannot run inside a breakpoint command.");
    return true;
}

bool Debugger::execute(const std::string& rawLine, bool allowRepeat) {
    const bool ok = executeLine(rawLine, allowRepeat);
    // The check runs only at top level, so a breakpoint command that runs during a resume does not
    // trigger it.
    if (commandDepth_ == 0) checkProgramAfterReconnection();
    return ok;
}

// The driver cannot tell an emulator that restarted from a glitch on the line; the code memory
// can: the engine compares it with the program after every reconnection.
void Debugger::checkProgramAfterReconnection() {
    for (const std::string& notice : engine_.checkProgramAfterReconnection()) console_.print(notice);
}

bool Debugger::executeLine(const std::string& rawLine, bool allowRepeat) {
    std::string line = trimmed(rawLine);
    if (line.empty()) {
        // An empty line repeats repeatLine_ only when the caller allows it. Without a remembered
        // line, the empty line is a successful no-op.
        if (!allowRepeat || repeatLine_.empty()) return true;
        line = repeatLine_;
    }
    // After trimming, a line starting with # is a comment and does nothing.
    if (line[0] == '#') return true;
    // The command word ends at a blank or at a '/' (x/16, print/x).
    size_t end = 0;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])) && line[end] != '/') ++end;
    const std::string word = line.substr(0, end);
    size_t restStart = end;
    std::string suffix;
    // For "print/x foo" the word is "print", the suffix "/x" runs to the next blank, and rest is
    // "foo". For "x/16i" with no argument, rest is empty.
    if (end < line.size() && line[end] == '/') {
        while (restStart < line.size() && !std::isspace(static_cast<unsigned char>(line[restStart]))) ++restStart;
        suffix = line.substr(end, restStart - end);
    }
    const std::string rest = trimmed(line.substr(restStart));
    std::string error;
    // The word is lowered before lookup, so "BREAK" and "B" resolve like "break" and "b".
    const std::string command = commandTable().resolve(lower(word), &error);
    if (command.empty()) return fail(error);
    // Cleared before the command runs, so only a command that sets it again while running leaves
    // something for an empty line to repeat.
    if (commandDepth_ == 0) repeatLine_.clear();
    if (!session_.connected() && commandDepth_ == 0) {
        // A lost link: what needs no target still works; the rest waits for a reconnection.
        session_.noticeLoss();
        const bool offline = command == "help" || command == "echo" || command == "quit" || command == "target" ||
                             command == "options" || command == "list" || command == "symbol-file" ||
                             (command == "info" && lower(rest).rfind("r", 0) != 0);
        if (!offline)
            return fail("The target is disconnected: \"target reconnect\" opens the session again (\"options STRING\" "
                        "with other options).");
    }
    // Only x, print and display parse a /format. "break/x", for example, fails here instead of
    // taking "/x" as part of its location.
    if (!suffix.empty() && command != "x" && command != "print" && command != "display")
        return fail("The command \"" + command + "\" takes no /format.");
    if (command == "x") return cmdExamine(suffix, rest);
    if (command == "print") return cmdPrint(suffix, rest);
    if (command == "display") return cmdDisplay(suffix, rest);
    return dispatch(command, rest);
}

// Receives a full name as resolved by executeLine. A table name with no branch here reaches the
// final "Unhandled command" error.
bool Debugger::dispatch(const std::string& command, const std::string& rest) {
    if (command == "break") return cmdBreak(rest, false);
    if (command == "tbreak") return cmdBreak(rest, true);
    if (command == "delete") return cmdDelete(rest);
    if (command == "condition") return cmdCondition(rest);
    if (command == "send") return cmdSend(rest);
    if (command == "watch") return cmdWatch(rest);
    if (command == "frame" || command == "up" || command == "down") return cmdFrame(command, rest);
    if (command == "ptype" || command == "whatis") return cmdType(command, rest);
    if (command == "jump") return cmdJump(rest);
    if (command == "source") return cmdSource(rest);
    if (command == "disable") return cmdEnable(rest, false);
    if (command == "enable") return cmdEnable(rest, true);
    if (command == "info") return cmdInfo(rest);
    if (command == "step") return cmdLineStep(rest, true);
    if (command == "next") return cmdLineStep(rest, false);
    if (command == "stepi") return cmdInstructionStep(rest, false);
    if (command == "nexti") return cmdInstructionStep(rest, true);
    if (command == "finish") return cmdFinish(rest);
    // Without an argument, until steps like next. With one, it runs to that location like advance,
    // and only the word in messages differs.
    if (command == "until") return rest.empty() ? cmdLineStep(rest, false) : cmdAdvance(rest, "until");
    if (command == "advance") return cmdAdvance(rest, "advance");
    if (command == "backtrace") return cmdBacktrace(rest);
    if (command == "list") return cmdList(rest);
    if (command == "undisplay") return cmdUndisplay(rest);
    if (command == "ignore") return cmdIgnore(rest);
    if (command == "symbol-file") {
        if (rest.empty()) return fail("Usage: symbol-file FILE");
        return loadSymbols(rest, false);
    }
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
        // reset changes the registers, so the next info registers or $register print reads the
        // window again.
        registersDirty_ = true;
        console_.print("Target reset.");
        return true;
    }
    if (command == "run") {
        if (!needIdle("run")) return false;
        // run is a reset followed by continue, so continue's argument check and its repeat line
        // apply to run as well.
        session_.reset();
        return cmdContinue(rest);
    }
    if (command == "options") return cmdOptions(rest);
    // A command that WindowCommands claims is handed to a temporary WindowCommands over the same
    // session and console.
    if (WindowCommands::handles(command)) return WindowCommands(session_, console_).run(command, rest);
    if (command == "target") {
        if (lower(rest) != "reconnect") return fail("Usage: target reconnect");
        if (!needIdle("target")) return false;
        session_.noticeLoss();
        std::string error;
        if (!session_.reconnect(&error)) return fail(error);
        registersDirty_ = true;
        // A new session knows none of the breakpoints, so they are handed over again, and the
        // numbers that were set are listed.
        rearmBreakpoints();
        return true;
    }
    if (command == "echo") {
        // As gdb's: C escapes, and \n ends a line (the last line end is the command's own).
        std::string error;
        std::optional<std::string> text = unescape(rest, &error);
        // A bad escape does not make echo fail; the text is then printed as it was typed.
        std::string shown = text ? *text : rest;
        // For example, "echo a\nb\n" unescapes to "a\nb\n", loses the final "\n", and prints "a"
        // and "b" on two lines.
        if (!shown.empty() && shown.back() == '\n') shown.pop_back();
        for (size_t start = 0;;) {
            const size_t end = shown.find('\n', start);
            console_.print(shown.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return true;
    }
    if (command == "help") return cmdHelp(rest);
    if (command == "quit") {
        if (!needIdle("quit")) return false;
        // quit only raises quit_; nothing is closed or disconnected here.
        quit_ = true;
        return true;
    }
    return fail("Unhandled command " + command);
}

// ---- Program loading ----------------------------------------------------------------------

bool Debugger::load(const std::string& name) {
    // The engine loads the file and resets the target. This method prints the engine's summary,
    // warning and symbol lines, then drops state tied to the previous program.
    Result<Engine::LoadSummary> loaded = engine_.load(name);
    if (!loaded) return fail(loaded.error);
    console_.print(loaded->loaded);
    if (!loaded->warning.empty()) console_.print(loaded->warning);
    if (!loaded->symbols.empty()) console_.print(loaded->symbols);
    // listFile_ belongs to the previous program, and the reset leaves the register window stale.
    listFile_.clear();
    registersDirty_ = true;
    console_.print("Target reset: PC = c:0x0000.");
    return true;
}

// ---- Breakpoints ----------------------------------------------------------------------------

bool Debugger::cmdBreak(const std::string& rest, bool temporary) {
    if (!needIdle(temporary ? "tbreak" : "break")) return false;
    std::string spec = rest, command;
    // "do" takes the rest of the line as it was typed.
    const size_t at = findWord(rest, "do");
    if (at != std::string::npos) {
        // at + 2 skips the word "do" itself, and the remainder is the command as typed.
        command = trimmed(rest.substr(at + 2));
        spec = rest.substr(0, at);
        if (command.empty()) return fail("\"do\" needs a command.");
    }
    if (!command.empty()) {
        // The command runs while the target runs: only what needs no stopped target.
        std::string error;
        const std::vector<std::string> cw = splitWords(command);
        // The command word is resolved as a typed one would be, ignoring any /format. For example,
        // "x/4x c:0x10" resolves "x", and an unknown word gives an empty name.
        const std::string name = cw.empty() ? std::string() : commandTable().resolve(lower(cw[0].substr(0, cw[0].find('/'))), &error);
        // The second word may be any prefix of "breakpoints", such as "b" or "break", but there
        // must be exactly two words.
        const bool infoBreaks = name == "info" && cw.size() == 2 && !lower(cw[1]).empty() &&
                                std::string("breakpoints").rfind(lower(cw[1]), 0) == 0;
        if (name != "echo" && name != "x" && !infoBreaks)
            return fail("\"do " + command + "\" cannot run while the target runs; a breakpoint's command can be: echo TEXT, "
                        "x of code memory, info breakpoints.");
    }
    BreakpointSpec b;
    b.temporary = temporary;
    b.command = command;
    // "if N" with a plain number stops the N-th time (the emulator counts); any other "if"
    // is a C condition the debugger tests at each stop.
    std::string place = trimmed(spec);
    const size_t ifAt = findWord(place, "if");
    if (ifAt != std::string::npos) {
        const std::string condition = trimmed(place.substr(ifAt + 2));
        place = trimmed(place.substr(0, ifAt));
        if (condition.empty()) return fail("\"if\" needs a count or a condition.");
        // A number wins over a condition: "if 9" is a count, while "if i == 9" is a C condition.
        if (std::optional<uint32_t> n = parseNumber(condition)) {
            // The count must fit an int32_t and be at least 1, so 0 and 0x80000000 are both
            // refused.
            if (*n == 0 || *n > 0x7FFFFFFF) return fail("Bad count \"" + condition + "\" (1 or more).");
            b.count = static_cast<int32_t>(*n);
        } else {
            b.condition = condition;
        }
    }
    // Once "if" and "do" are removed, the location must be at most one word. An empty location is
    // passed on to the engine.
    if (splitWords(place).size() > 1)
        return fail(std::string("Usage: ") + (temporary ? "t" : "") + "break [LOCATION] [if COUNT|CONDITION] [do COMMAND]");
    b.location = place;
    Result<int> id = engine_.setBreakpoint(b);
    if (!id) return fail(id.error);
    // Shows the address the engine resolved, with file and line when the location had line
    // information.
    const Breakpoint& made = *engine_.breakpoint(*id);
    std::string text = std::string(temporary ? "Temporary breakpoint " : "Breakpoint ") + std::to_string(made.id) + " at " +
                       Address{&codeSpace(), made.address}.text();
    if (made.line) text += ": file " + made.file + ", line " + std::to_string(made.line);
    // A count of 1 is an ordinary stop and is not mentioned.
    if (b.count > 1) text += ", count " + std::to_string(b.count);
    if (!b.condition.empty()) text += ", if " + b.condition;
    if (!command.empty()) text += ", does \"" + command + "\"";
    console_.print(text + ".");
    return true;
}

bool Debugger::cmdSend(const std::string& rest) {
    if (rest.empty()) return fail("Usage: send TEXT");
    std::string error;
    // Escapes are decoded first, so "send ab\r" sends 3 bytes. The message then says whether the
    // target takes them now or on its next run.
    std::optional<std::string> bytes = unescape(rest, &error);
    if (!bytes) return fail(error);
    if (!session_.sendToTarget(*bytes, &error)) return fail(error);
    console_.print("Sent " + std::to_string(bytes->size()) + " byte" + (bytes->size() == 1 ? "" : "s") +
                   " to the target's UART" + (session_.running() ? "." : " (it receives them when it runs)."));
    return true;
}

bool Debugger::cmdCondition(const std::string& rest) {
    if (!needIdle("condition")) return false;
    const std::vector<std::string> words = splitWords(rest);
    if (words.empty()) return fail("Usage: condition N [EXPR]");
    std::optional<uint32_t> n = parseNumber(words[0]);
    // The number must name an existing breakpoint before the engine is asked to change its
    // condition.
    if (!n || !engine_.breakpoint(static_cast<int>(*n))) return fail("No breakpoint number " + words[0] + ".");
    // EXPR is what follows the first word of the trimmed text, so its inner spacing is kept. For
    // example, "condition 2 i == 9" passes "i == 9", and no text makes the breakpoint
    // unconditional.
    const std::string expression = trimmed(trimmed(rest).substr(words[0].size()));
    Result<bool> set = engine_.setCondition(static_cast<int>(*n), expression);
    if (!set) return fail(set.error);
    if (expression.empty()) console_.print("Breakpoint " + words[0] + " now unconditional.");
    return true;
}

// No words selects every breakpoint, not the watchpoints. Otherwise each unknown number is
// reported and skipped while the valid ones are still returned with *ok false. For example,
// "delete 1 x 3" deletes 1 and 3, reports x, and fails.
std::vector<int> Debugger::selectBreakpoints(const std::string& rest, bool* ok) {
    std::vector<int> out;
    *ok = true;
    const std::vector<std::string> words = splitWords(rest);
    if (words.empty()) {
        for (const Breakpoint& b : engine_.breakpoints()) out.push_back(b.id);
        return out;
    }
    for (const std::string& w : words) {
        std::optional<uint32_t> n = parseNumber(w);
        if (!n || !engine_.breakpoint(static_cast<int>(*n))) {
            console_.error("No breakpoint number " + w + ".");
            *ok = false;
            continue;
        }
        out.push_back(static_cast<int>(*n));
    }
    return out;
}

bool Debugger::cmdDelete(const std::string& rest) {
    if (!needIdle("delete")) return false;
    // Asks only for a bare "delete" at an interactive prompt with breakpoints present. Batch input
    // deletes everything without asking.
    if (trimmed(rest).empty() && !engine_.breakpoints().empty() && console_.editing() && commandDepth_ == 0) {
        bool interrupted = false;
        std::optional<std::string> answer = console_.readLine("Delete all breakpoints? (y or n) ", &interrupted);
        // Any answer not starting with y or Y, including end of input or Ctrl-C, keeps the
        // breakpoints, and the command still succeeds.
        if (!answer || answer->empty() || std::tolower(static_cast<unsigned char>((*answer)[0])) != 'y') {
            console_.print("Not confirmed.");
            return true;
        }
    }
    bool ok;
    for (int id : selectBreakpoints(rest, &ok)) engine_.deleteBreakpoint(id);
    return ok;
}

bool Debugger::cmdEnable(const std::string& rest, bool enable) {
    if (!needIdle(enable ? "enable" : "disable")) return false;
    bool ok;
    for (int id : selectBreakpoints(rest, &ok)) engine_.enableBreakpoint(id, enable);
    return ok;
}

// Lists breakpoints first, then watchpoints, in one fixed-width table. For a line breakpoint, What
// gives the function and file:line. Otherwise it gives the symbol at the address, if there is one.
bool Debugger::infoBreakpoints() {
    if (engine_.breakpoints().empty() && engine_.watchpoints().empty()) {
        console_.print("No breakpoints or watchpoints.");
        return true;
    }
    const ProgramSymbols& symbols = engine_.symbols();
    console_.print("Num  Type        Disp  Enb  Address    Count  What");
    for (const Breakpoint& b : engine_.breakpoints()) {
        std::string what;
        if (b.line) {
            const cdb::Function* f = symbols.functionAt(b.address);
            what = "in " + (f ? f->name : std::string("??")) + " at " + b.file + ":" + std::to_string(b.line);
        } else if (!symbols.symbolize(b.address).empty()) {
            what = "<" + symbols.symbolize(b.address) + ">";
        }
        char line[240];
        // Count shows remainingCount(). The padding from snprintf leaves trailing blanks when What
        // is empty, and those are trimmed off before printing.
        std::snprintf(line, sizeof line, "%-4d breakpoint  %-4s  %-3s  %-9s  %5d  %s", b.id, b.temporary ? "del" : "keep",
                      b.enabled() ? "y" : "n", Address{&codeSpace(), b.address}.text().c_str(), b.remainingCount(),
                      what.c_str());
        std::string text = line;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        console_.print(text);
        if (!b.condition.empty()) console_.print("\tstop only if " + b.condition);
        if (!b.logMessage.empty()) console_.print("\tlog \"" + b.logMessage + "\"");
        if (b.hits > 0)
            console_.print("\tbreakpoint already hit " + std::to_string(b.hits) + " time" + (b.hits == 1 ? "" : "s"));
        if (!b.command.empty()) console_.print("\tdo " + b.command);
    }
    for (const Watchpoint& w : engine_.watchpoints()) {
        char line[240];
        std::snprintf(line, sizeof line, "%-4d watchpoint  keep  %-3s  %-9s         %s", w.id, w.enabled ? "y" : "n",
                      w.memory.text().c_str(), w.expression.c_str());
        console_.print(line);
        if (w.hits > 0) console_.print("\twatchpoint already hit " + std::to_string(w.hits) + " time" + (w.hits == 1 ? "" : "s"));
    }
    return true;
}

// ---- Information ---------------------------------------------------------------------------

bool Debugger::cmdInfo(const std::string& rest) {
    const std::vector<std::string> words = splitWords(rest);
    // A table of its own, so topics resolve the way commands do. "info b" and "info reg" work
    // through aliases, "info loc" through a unique prefix, while "info l" is ambiguous between
    // line and locals.
    static const CommandTable topics({{"breakpoints", {"b", "break"}},
                                      {"registers", {"r", "reg"}},
                                      {"target", {}},
                                      {"line", {}},
                                      {"symbol", {}},
                                      {"address", {}},
                                      {"functions", {}},
                                      {"variables", {}},
                                      {"display", {}},
                                      {"frame", {"f"}},
                                      {"locals", {}},
                                      {"args", {}},
                                      {"watchpoints", {}}});
    if (words.empty()) return fail("Usage: info TOPIC (see help info)");
    std::string error;
    const std::string topic = topics.resolve(lower(words[0]), &error);
    if (topic.empty()) return fail("info: " + error);
    // The text after the topic word keeps its spacing. For example, "info functions ^ma" passes
    // "^ma".
    const std::string args = trimmed(trimmed(rest).substr(words[0].size()));
    if (topic == "line") return infoLine(args);
    if (topic == "symbol") return infoSymbol(args);
    if (topic == "address") return infoAddress(args);
    if (topic == "functions") return infoFunctions(args);
    if (topic == "variables") return infoVariables(args);
    // The topics below take no arguments, so "info frame 2" fails with its usage line.
    if (words.size() != 1) return fail("Usage: info " + topic);
    if (topic == "display") return infoDisplay();
    if (topic == "frame") return infoFrame();
    if (topic == "locals") return infoVariablesOf(false);
    if (topic == "args") return infoVariablesOf(true);
    // watchpoints and breakpoints share one listing, which shows both kinds.
    if (topic == "watchpoints") return infoBreakpoints();
    if (topic == "breakpoints") return infoBreakpoints();
    if (topic == "registers") return infoRegisters();
    return infoTarget();
}

bool Debugger::infoRegisters() {
    // The register window is read only while the target is stopped.
    if (session_.running()) return fail("The target is running.");
    RegisterView* view = session_.registerView();
    if (!view || !view->rows) return fail("The driver has handed over no register window.");
    // The window is read again only when a command since the last refresh has marked it stale.
    if (registersDirty_) {
        session_.updateRegisterWindow();
        registersDirty_ = false;
    }
    for (uint32_t g = 0; g < view->groupCount; ++g) {
        const char* groupName = view->groups && view->groups[g].name ? view->groups[g].name : "";
        std::string line = std::string(groupName) + ":";
        // The group label is padded to at least 7 columns; a 5-character label "Main:" gets 2
        // blanks, a longer one gets 1. Wrapped lines are indented to that same column.
        line.resize(std::max<size_t>(line.size() + 1, 7), ' ');
        const size_t indent = line.size();
        bool any = false;
        for (uint32_t r = 0; r < view->rowCount; ++r) {
            const RegisterRow& row = view->rows[r];
            // Skips rows of other groups and rows without a name.
            if (row.group != g || row.name[0] == '\0') continue;
            // strnlen keeps the read within the fixed-size field even when the field holds no NUL.
            std::string value(row.value, strnlen(row.value, sizeof row.value));
            value = trimmed(value);
            // One spelling for every row: upper-case names and hex digits ("PC=0x00A5").
            std::string name = row.isPc ? std::string("PC") : trimmed(std::string(row.name, strnlen(row.name, sizeof row.name)));
            if (lower(name) == name)  // "sp", "r0" (a mixed-case name such as "Tsum" stays)
                for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (value.rfind("0x", 0) == 0)
                for (size_t i = 2; i < value.size(); ++i) value[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(value[i])));
            std::string item = name + "=" + value + (row.changed ? "*" : "");
            // Items wrap before a line would pass 78 columns. The first item on a line is always
            // placed, however long it is.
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

void Debugger::rearmBreakpoints() {
    // A new session knows none of them: they are handed over again as when they were made.
    std::string numbers;
    for (int id : engine_.rearmBreakpoints()) numbers += (numbers.empty() ? "" : ", ") + std::to_string(id);
    // Nothing is printed when no breakpoint was set again.
    if (!numbers.empty()) console_.print("Breakpoints set again: " + numbers + ".");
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
    // While the link is down, the driver's status is replaced by the loss and its reason.
    if (!session_.connected())
        status = "disconnected" + (session_.lossReason().empty() ? std::string() : " (" + session_.lossReason() + ")") +
                 "; \"target reconnect\" opens the session again";
    console_.print("Status:    " + (status.empty() ? std::string("(none)") : status));
    // The rate the driver's status names ("Connected! Com1 9600"): a change made in its Target
    // Setup is in effect at once, while the option string is written back at the session's end.
    const size_t com = status.find("Com");
    // For example, "Connected! Com1 9600" has "Com" at 11 and a blank at 15, which gives rate
    // "9600". A tail that is not all digits shows no Rate line.
    const size_t blank = com == std::string::npos ? std::string::npos : status.find(' ', com);
    if (blank != std::string::npos && session_.connected()) {
        const std::string rate = trimmed(status.substr(blank + 1));
        if (!rate.empty() && std::all_of(rate.begin(), rate.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            console_.print("Rate:      " + rate + " baud");
    }
    console_.print("Options:   " + session_.optionString() + (session_.connected() ? " (as the session was opened)" : ""));
    return true;
}

bool Debugger::cmdOptions(const std::string& rest) {
    if (rest.empty()) {
        // Shows the session's option string next to the one the host has stored.
        console_.print("Option string: " + session_.optionString() + "  (in effect: " + session_.host().storedOptionString() + ")");
        return true;
    }
    if (!needIdle("options")) return false;
    std::string error;
    // The string is checked against the session's variant before the link is touched, so a bad
    // string leaves the session as it was.
    if (!checkOptionString(rest, session_.variant(), &error)) return fail(error);
    console_.print("Reconnecting with the option string \"" + rest + "\".");
    session_.noticeLoss();
    if (!session_.reopen(rest, &error)) return fail(error);
    registersDirty_ = true;
    // The reopened session has no breakpoints until they are handed over again.
    rearmBreakpoints();
    return true;
}

namespace {

// Words of `text` in lines of at most `width` columns, the first after `first`, the others
// after `indent` blanks.
std::vector<std::string> wrap(const std::string& first, const std::string& text, size_t indent, size_t width = 79) {
    // Newlines count as blanks, and runs of blanks collapse to one. A word is never split, so a
    // word longer than `width` gets a line of its own.
    std::vector<std::string> out;
    std::string line = first;
    std::string flat = text;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    size_t at = 0;
    bool empty = true;
    while (at < flat.size()) {
        while (at < flat.size() && flat[at] == ' ') ++at;
        if (at >= flat.size()) break;
        size_t end = flat.find(' ', at);
        if (end == std::string::npos) end = flat.size();
        const std::string word = flat.substr(at, end - at);
        at = end;
        // `empty` is true on a fresh line, so the prefix line is never pushed out before its first
        // word.
        if (!empty && line.size() + 1 + word.size() > width) {
            out.push_back(line);
            line = std::string(indent, ' ');
            empty = true;
        }
        // No blank is added after a prefix that already ends in one, such as "Usage: ", or on an
        // empty line. Later words get one blank each.
        line += (empty ? (line.empty() || line.back() == ' ' ? "" : " ") : " ") + word;
        empty = false;
    }
    out.push_back(line);
    return out;
}

}  // namespace

bool Debugger::cmdHelp(const std::string& rest) {
    if (rest.empty()) {
        console_.print("Commands (any unambiguous prefix works; b, c, s, n, p, x, i, d, q as in gdb):");
        // The first sentence of each command's text (up to a full stop or a semicolon).
        auto summary = [&](const char* name, std::string text) {
            std::replace(text.begin(), text.end(), '\n', ' ');
            // Takes the earlier of ". " and "; ", since npos is the largest value. For example,
            // source's text becomes "Run the commands in FILE, one a line.", while text with
            // neither stays whole.
            size_t stop = std::min(text.find(". "), text.find("; "));
            if (stop != std::string::npos) text = text.substr(0, stop) + ".";
            char head[40];
            // Two blanks plus a 12-column name and one blank put the text at column 15, the indent
            // wrap gives its later lines.
            std::snprintf(head, sizeof head, "  %-12s ", name);
            for (const std::string& line : wrap(head, text, 15)) console_.print(line);
        };
        for (const HelpEntry& h : kHelp) summary(h.name, h.text);
        for (const WindowCommands::Help& h : WindowCommands::help()) summary(h.name, h.text);
        for (const std::string& line :
             wrap("", "An empty line repeats the last step, next, continue, list or x. Ctrl-C stops a running "
                      "target. \"help COMMAND\" shows a command's arguments.", 0))
            console_.print(line);
        return true;
    }
    std::string error;
    // The command is resolved first, so "help b" explains break.
    const std::string command = commandTable().resolve(lower(rest), &error);
    if (command.empty()) return fail(error);
    // A command with no entry in either help list prints nothing and still succeeds.
    for (const HelpEntry& h : kHelp)
        if (command == h.name) {
            for (const std::string& line : wrap("Usage: ", h.usage, 7)) console_.print(line);
            for (const std::string& line : wrap("", h.text, 0)) console_.print(line);
        }
    for (const WindowCommands::Help& h : WindowCommands::help())
        if (command == h.name) {
            for (const std::string& line : wrap("Usage: ", h.usage, 7)) console_.print(line);
            for (const std::string& line : wrap("", h.text, 0)) console_.print(line);
        }
    return true;
}

// ---- Run control -----------------------------------------------------------------------------

void Debugger::showLocation(uint32_t pc) {
    // Three bytes, the per-instruction bound examine uses for /i. Bytes the engine does not fill
    // stay zero.
    uint8_t bytes[3] = {};
    engine_.codeBytes(pc, bytes, 3);
    console_.print("=> " + disassembleAt(pc, bytes));
}

// Turns the engine's Stop into output. A watchpoint shows its expression with the old and new
// values. A breakpoint names its first number, and a step by instruction or a program without
// symbols shows the disassembled instruction. Any other stop shows the source place. Each shown
// stop selects frame 0 and prints the displays, while a lost link prints nothing here.
bool Debugger::reportStop(const Result<Stop>& result, const char* what, bool instruction) {
    registersDirty_ = false;
    if (!result) return fail(result.error);
    const Stop& stop = *result.value;
    if (stop.reason == Stop::Reason::LinkLost) {
        session_.noticeLoss();  // reported once, by the session
        return false;
    }
    frame_ = 0;
    if (stop.reason == Stop::Reason::Pause) console_.print("Program stopped (Ctrl-C).");
    if (stop.reason == Stop::Reason::Watchpoint) {
        std::string expression;
        for (const Watchpoint& w : engine_.watchpoints())
            if (w.id == stop.watchpoint) expression = w.expression;
        console_.print("");
        console_.print("Watchpoint " + std::to_string(stop.watchpoint) + ": " + expression);
        console_.print("");
        console_.print("Old value = " + stop.oldValue);
        console_.print("New value = " + stop.newValue);
        // Watchpoint stops end here, after the displays, without the breakpoint and location
        // branches below.
        showStopPlace(stop.pc, stop.place, true, "");
        showDisplays();
        return true;
    }
    // A run the driver reported as failed reached no breakpoint, whatever the PC is: the
    // driver's error line is shown, then where the target is.
    if (stop.reason == Stop::Reason::Failed) console_.print("The " + std::string(what) + " did not complete; the target is at:");
    if (stop.reason == Stop::Reason::Breakpoint) {
        // With several breakpoints at one stop, only the first listed is named.
        const std::string prefix = std::string(stop.temporary ? "Temporary breakpoint " : "Breakpoint ") +
                                   std::to_string(stop.breakpoints.front()) + ", ";
        showStopPlace(stop.pc, stop.place, true, prefix);
    } else if (instruction || engine_.symbols().empty()) {
        showLocation(stop.pc);
    } else {
        showStopPlace(stop.pc, stop.place, stop.newFrame, "");
    }
    showDisplays();
    return true;
}

bool Debugger::cmdContinue(const std::string& rest) {
    if (!needIdle("continue")) return false;
    if (!rest.empty()) return fail("Usage: continue");
    console_.print("Continuing.");
    // Set only at top level, so an empty line at the prompt continues again.
    if (commandDepth_ == 0) repeatLine_ = "continue";
    return reportStop(engine_.resume(RunKind::Continue), "continue");
}

// ---- Memory --------------------------------------------------------------------------------

bool Debugger::examine(const Address& address, uint32_t count, char format, uint32_t* next) {
    // Reads the bytes in one transfer, then prints them as instructions (/i), NUL-ended strings
    // (/s) or 16-byte hex rows with ASCII. *next receives where the following x should begin.
    const uint32_t spaceEnd = address.space->size;
    // x/4i asks for 12 bytes, x/2s for 512 and x/20x for 20. The clamp stops at the space's end,
    // so 20 bytes asked at 8 below the end read 8.
    uint32_t want = format == 'i' ? count * 3 : format == 's' ? count * 256 : count;
    want = std::min(want, spaceEnd - address.offset);
    // Three spare zero bytes give an instruction decoded at the last byte read its operand bytes
    // within the buffer.
    std::vector<uint8_t> bytes(want + 3, 0);
    const uint32_t status = session_.read(address.target(), bytes.data(), want);
    if (status != 0) return fail("Cannot read " + address.text() + ": " + memoryStatusText(status) + ".");
    Address at = address;
    if (format == 'i') {
        uint32_t offset = 0;
        for (uint32_t n = 0; n < count && offset < want; ++n) {
            at.offset = address.offset + offset;
            // Code space (code 0xFF, as in the running check below) goes through disassembleAt
            // with the bare offset. Other spaces print their address text and disassemble the
            // bytes at that offset.
            const std::string text = address.space->code == 0xFF ? disassembleAt(at.offset, &bytes[offset])
                                                                  : at.text() + ":  " + disassemble(&bytes[offset], static_cast<uint16_t>(at.offset));
            console_.print(text);
            // Advances by the opcode's length, so the loop ends at `count` instructions or when
            // the bytes read run out.
            offset += static_cast<uint32_t>(instructionLength(bytes[offset]));
        }
        *next = address.offset + offset;
    } else if (format == 's') {
        uint32_t offset = 0;
        for (uint32_t n = 0; n < count && offset < want; ++n) {
            at.offset = address.offset + offset;
            std::string text = "\"";
            while (offset < want && bytes[offset] != 0) {
                const uint8_t c = bytes[offset++];
                char esc[8];
                if (c == '"' || c == '\\') text += std::string("\\") + char(c);
                else if (c == '\n') text += "\\n";
                else if (c == '\r') text += "\\r";
                else if (c >= 0x20 && c < 0x7F) text += char(c);
                else {
                    // Any other byte prints as a three-digit octal escape; 0x01, for example,
                    // shows as \001.
                    std::snprintf(esc, sizeof esc, "\\%03o", c);
                    text += esc;
                }
            }
            // Skips the NUL so the next string starts after it. A string cut off at `want` has no
            // NUL to skip.
            if (offset < want) ++offset;  // the NUL
            console_.print(at.text() + ":  " + text + "\"");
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
            // Pads the hex column to 16 × 3 characters, so the ASCII column lines up on a short
            // last row.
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
    std::optional<Address> address;
    // No address, or $pc, means the PC, which needs a stopped target.
    if (rest.empty() || lower(rest) == "$pc") {
        if (session_.running()) return fail("The target is running.");
        address = Address{&codeSpace(), currentPc()};
    } else {
        address = parseAddress(rest, codeSpace(), &error);
        // parseAddress's error is kept so that, when the C expression also fails, the message
        // shows the address forms.
        const std::string addressError = error;
        if (!address && !engine_.symbols().empty()) {
            // A C expression: a variable's address, or a pointer's target.
            Evaluator e = evaluator();
            std::optional<Value> v = e.evaluate(rest, &error);
            // An object in memory that is not a pointer is examined at its own address; "x buf"
            // dumps buf's bytes.
            if (v && v->where == Value::Memory && spaceByCode(v->space) &&
                v->type.chain.size() > v->from && !v->type.isPointer(v->from)) {
                address = Address{spaceByCode(v->space), v->address};
            } else if (v && v->type.isPointer(v->from)) {
                std::optional<int64_t> n = e.integer(*v, &error);
                const cdb::TypeElement::Kind k = v->type.chain[v->from].kind;
                const uint8_t tag = n ? static_cast<uint8_t>(*n >> 16) : 0;
                const uint8_t space = k == cdb::TypeElement::CodePointer ? 0xFF
                                      : k == cdb::TypeElement::XdataPointer ? 0x01
                                      : k == cdb::TypeElement::PdataPointer ? 0xFE
                                      : k == cdb::TypeElement::GenericPointer
                                          ? (tag >= 0x80 ? 0xFF : tag >= 0x60 ? 0xFE : tag >= 0x40 ? 0xF3 : 0x01)
                                          : 0xF3;
                if (n) address = Address{spaceByCode(space), static_cast<uint32_t>(*n & 0xFFFF)};
            } else if (v && v->where == Value::Literal) {
                // A plain numeric result is a code address, like a bare number typed directly.
                address = Address{&codeSpace(), static_cast<uint32_t>(v->literal & 0xFFFF)};
            }
            error = address ? std::string() : addressError;  // what an address should look like
        }
    }
    if (!address) return fail(error);
    if (session_.running() && address->space->code != 0xFF)
        return fail("The target is running: only code memory can be read.");
    uint32_t next = 0;
    if (!examine(*address, format->count, format->format, &next)) return false;
    // The repeat line is set only while the next address is inside the space. For example, after
    // "x/4x" an empty line continues 4 bytes on, and at the space's end an empty line does
    // nothing.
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
    if (words.empty()) return fail("Usage: set var EXPR = VALUE | set mem ADDR VALUE... | set reg NAME VALUE");
    std::string error;
    static const CommandTable what({{"mem", {"memory"}}, {"reg", {"register"}}, {"var", {"variable"}}});
    // mem, reg and var resolve by alias or prefix: "set m" is mem and "set register" is reg. A
    // first word that is a prefix of one of them is always taken as that keyword.
    const std::string kind = what.resolve(lower(words[0]), &error);
    // For var, the expression is everything after the first blank of the trimmed text, with its
    // own "=" kept. For example, "set var x = 3" passes "x = 3".
    if (kind == "var") return setVariable(trimmed(trimmed(rest).substr(trimmed(rest).find_first_of(" \t") == std::string::npos ? trimmed(rest).size() : trimmed(rest).find_first_of(" \t"))));
    // Without a keyword, text containing "=" is an assignment, so "set i=4" works like "set var
    // i=4".
    if (kind.empty() && rest.find('=') != std::string::npos) return setVariable(rest);
    if (kind.empty()) return fail("set: " + error);
    words.erase(words.begin());
    return kind == "mem" ? setMemory(words) : setRegister(words);
}

bool Debugger::setMemory(const std::vector<std::string>& words) {
    // Every byte is parsed and range-checked before anything is written, so one bad value writes
    // nothing; "set mem x:0x100 1 0x1FF" fails at 0x1FF.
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
    // The whole run of bytes must fit below the end of the space.
    if (address->offset + bytes.size() > address->space->size)
        return fail("The bytes run past the end of " + std::string(address->space->name) + " memory.");
    const uint32_t status = session_.write(address->target(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (status != 0) return fail("Cannot write " + address->text() + ": " + memoryStatusText(status) + ".");
    // Data writes can reach the SFRs (d:0x80-0xFF per the help), so the register window is marked
    // stale.
    registersDirty_ = true;
    return true;
}

bool Debugger::setRegister(const std::vector<std::string>& words) {
    if (words.size() != 2) return fail("Usage: set reg NAME VALUE");
    RegisterView* view = session_.registerView();
    if (!view || !view->rows) return fail("The driver has handed over no register window.");
    std::string name = lower(words[0]);
    // The name is matched case-insensitively, with or without $, against the trimmed row names.
    // "pc" also matches the row flagged isPc, and "acc" matches the row named a.
    if (!name.empty() && name[0] == '$') name.erase(0, 1);
    RegisterRow* row = nullptr;
    for (uint32_t r = 0; r < view->rowCount && !row; ++r) {
        RegisterRow& candidate = view->rows[r];
        const std::string rowName = lower(trimmed(std::string(candidate.name, strnlen(candidate.name, sizeof candidate.name))));
        if ((!rowName.empty() && rowName == name) || (name == "pc" && candidate.isPc) || (name == "acc" && rowName == "a"))
            row = &candidate;
    }
    if (!row) return fail("No register \"" + words[0] + "\" in the register window.");
    if (!row->editable) return fail("The register window does not let \"" + words[0] + "\" be changed.");
    std::optional<uint32_t> value = parseNumber(words[1]);
    uint32_t limit = 0xFF;
    // Rows with item 0x13 or 0x14 take 16-bit values, and items 0x101 to 0x107 take 0 or 1, except
    // 0x104, which takes 0 to 3. Every other row takes one byte.
    if (row->item == 0x13 || row->item == 0x14) limit = 0xFFFF;
    if (row->item >= 0x101 && row->item <= 0x107) limit = row->item == 0x104 ? 3 : 1;
    if (!value || *value > limit) return fail("Bad value \"" + words[1] + "\" for " + words[0] + " (0 to " + hex2(limit) + ").");
    // The value goes low byte first: 0x1234 becomes {0x34, 0x12, 0, 0}.
    const uint8_t bytes[4] = {static_cast<uint8_t>(*value), static_cast<uint8_t>(*value >> 8), 0, 0};
    if (!view->setRowValue(row, bytes)) return fail("The driver refused the new value of " + words[0] + ".");
    // The window is read back at once, so it is current and no longer stale.
    session_.updateRegisterWindow();
    registersDirty_ = false;
    return true;
}

bool Debugger::cmdPrint(const std::string& suffix, const std::string& rest) {
    char format = 0;
    if (!suffix.empty()) {
        // Only one format letter is accepted, so "/xx" and "/s" fail.
        if (suffix.size() != 2 || std::string("xdtc").find(suffix[1]) == std::string::npos)
            return fail("Bad format \"" + suffix + "\" (use /x, /d, /c or /t).");
        format = suffix[1];
    }
    if (rest.empty()) return fail("Usage: print[/x|/d|/c|/t] EXPR");
    uint32_t value = 0;
    unsigned digits = 2;
    std::string label = rest;
    // A register, an SFR, an SFR bit and SPACE:ADDR print by name; anything else is C.
    const bool registerName = rest[0] == '$' && rest.find_first_of(" +-*/()[]&.") == std::string::npos;
    // Needs a known space letter, a colon and something after it, as in "x:0x100".
    const bool spaceAddress = rest.size() > 2 && rest[1] == ':' && spaceByPrefix(rest[0]);
    // A C variable named like a register (a, b) is the variable.
    const ProgramSymbols& symbols = engine_.symbols();
    // Looks up a variable only while the target is stopped and symbols are loaded, in the scope of
    // the function at the PC.
    const cdb::Symbol* named = symbols.empty() || session_.running() ? nullptr : symbols.variable(rest, symbols.functionAt(currentPc()));
    const bool variable = named && named->space != cdb::Space::Sfr && named->space != cdb::Space::Sbit;
    // A C variable hides an SFR of the same name. A variable placed in SFR or sbit space still
    // prints by name as the SFR.
    const bool sfrName = (sfrAddress(rest) || sfrBit(rest)) && !variable;
    if (!registerName && !spaceAddress && !sfrName) return printExpression(format, rest);
    // /c always goes to the expression printer, even for register, SFR and SPACE:ADDR names.
    if (format == 'c') return printExpression(format, rest);
    if (registerName) {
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
            const std::string rowName = lower(trimmed(std::string(c.name, strnlen(c.name, sizeof c.name))));
            if ((!rowName.empty() && rowName == name) || (name == "pc" && c.isPc) || (name == "acc" && rowName == "a"))
                row = &c;
        }
        if (!row) return fail("No register \"" + rest.substr(1) + "\" in the register window.");
        const std::string text = trimmed(std::string(row->value, strnlen(row->value, sizeof row->value)));
        std::optional<uint32_t> parsed = parseNumber(text);
        if (!parsed) {  // a time row ("12.500us", "150clk"): shown as the driver formats it
            console_.print(rest + " = " + text);
            return true;
        }
        value = *parsed;
        // 16-bit rows (items 0x13, 0x14) print with 4 hex digits, the others with 2.
        digits = (row->item == 0x13 || row->item == 0x14) ? 4 : 2;
    } else if (std::optional<SfrBit> bit = sfrBit(rest); bit && !sfrAddress(rest)) {
        if (session_.running()) return fail("The target is running.");
        uint8_t byte = 0;
        const uint32_t status = session_.read(0xF0000000u | bit->byteAddress, &byte, 1);
        if (status != 0) return fail("Cannot read " + rest + ": " + memoryStatusText(status) + ".");
        // Shifts the byte down to the bit: byte 0x02 with bit 1 prints 1.
        console_.print(rest + " = " + std::to_string((byte >> bit->bit) & 1));
        return true;
    } else {
        std::string error;
        std::optional<Address> address = parseAddress(rest, codeSpace(), &error);
        // parseAddress's own error is replaced by the list of forms print accepts.
        if (!address) return fail("No symbol \"" + rest + "\" (an SFR, an SFR bit, $register, SPACE:ADDR or a number).");
        if (session_.running() && address->space->code != 0xFF) return fail("The target is running.");
        uint8_t byte = 0;
        const uint32_t status = session_.read(address->target(), &byte, 1);
        if (status != 0) return fail("Cannot read " + address->text() + ": " + memoryStatusText(status) + ".");
        value = byte;
    }
    char buf[64];
    std::string shown;
    // The default shows hex and decimal, such as 0x0A (10). /t prints digits × 4 bits, 8 for a
    // byte and 16 for a 4-digit register.
    switch (format) {
    case 'x': std::snprintf(buf, sizeof buf, "0x%0*X", digits, value); shown = buf; break;
    case 'd': shown = std::to_string(value); break;
    case 't': {
        const unsigned bits = digits * 4;
        // i-- > 0 runs i from bits-1 down to 0, so the most significant bit comes first.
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
