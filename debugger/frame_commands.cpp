// qmx-debug's commands about frames and types, and the ones that steer a session: frame, up,
// down, info frame|locals|args, ptype, whatis, watch, jump and source.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "debugger.h"

namespace qmx::debugger {

namespace {

}  // namespace

// "n=8, tag=110 'n'", as a frame's header shows its arguments.
std::string Debugger::argumentList(const std::vector<VariableView>& arguments) {
    // Builds "name=text" pairs with ", " between them, so no arguments gives an empty string,
    // which infoFrame turns into "none".
    std::string text;
    for (const VariableView& a : arguments) text += (text.empty() ? "" : ", ") + a.name + "=" + a.text;
    return text;
}

// "#1  0x009C in puts_uart (s=...) at hello.c:24", then the line itself.
void Debugger::showFrame(const Frame& f) {
    // The level prefix: level 1 gives "#1  ", with two spaces before the rest of the header.
    std::string text = "#" + std::to_string(f.level) + "  ";
    if (f.function.empty()) {
        console_.print(text + "c:" + hex4(f.pc) + " in ?? ()");
        showLocation(f.pc);
        return;
    }
    SourcePlace place = f.place;
    if (f.level > 0) place.atStart = false;  // a caller is inside its line, at the return address
    console_.print(text + frameText(f.pc, place, argumentList(f.arguments)));
    if (place.line) {
        std::optional<std::string> line = symbols().sourceLine(place.file, place.line);
        console_.print(std::to_string(place.line) + "\t" + (line ? *line : "in " + place.file));
        listFile_ = place.file;
        listNext_ = place.line > 5 ? place.line - 5 : 1;
    }
}

bool Debugger::cmdFrame(const std::string& command, const std::string& rest) {
    // Frames are built from the halted target, so every frame command refuses while it runs.
    if (session_.running()) return fail("The target is running.");
    // The frame list is fetched again on each call and frame_ indexes into it; level 0 is the
    // innermost frame.
    Result<std::vector<Frame>> frames = engine_.frames();
    if (!frames) return fail(frames.error);
    const int last = static_cast<int>(frames->size()) - 1;
    // "frame" with no argument selects the current frame again and shows it.
    int wanted = frame_;
    if (command == "frame") {
        if (!rest.empty()) {
            std::optional<uint32_t> n = parseNumber(rest);
            if (!n) return fail("Usage: frame [N]");
            if (static_cast<int>(*n) > last) return fail("No frame at level " + rest + ".");
            wanted = static_cast<int>(*n);
        }
    } else {
        // up and down move by one unless a count is given, and an overshoot is clamped. With three
        // frames (last is 2) and frame 1 selected, "up 5" lands on 2 and "down 5" lands on 0.
        uint32_t by = 1;
        if (!rest.empty()) {
            std::optional<uint32_t> n = parseNumber(rest);
            if (!n) return fail("Usage: " + command + " [N]");
            by = *n;
        }
        if (command == "up") {
            // Refused only when already at the end; any count that goes past the end stops at it.
            if (frame_ >= last) return fail("Initial frame selected; you cannot go up.");
            wanted = std::min<int>(last, frame_ + static_cast<int>(by));
        } else {
            if (frame_ == 0) return fail("Bottom (innermost) frame selected; you cannot go down.");
            wanted = std::max<int>(0, frame_ - static_cast<int>(by));
        }
    }
    // frame_ stays selected across commands, and info locals, info args, ptype, whatis and watch
    // all use it.
    frame_ = wanted;
    showFrame((*frames)[static_cast<size_t>(frame_)]);
    return true;
}

bool Debugger::infoFrame() {
    if (session_.running()) return fail("The target is running.");
    Result<std::vector<Frame>> frames = engine_.frames();
    if (!frames) return fail(frames.error);
    // frame_ is clamped to the last index in case the stack is now shorter than when it was
    // selected: with frame_ 3 and two frames, frame 1 is shown.
    const Frame& f = (*frames)[static_cast<size_t>(std::min<int>(frame_, static_cast<int>(frames->size()) - 1))];
    std::string where = "Stack level " + std::to_string(f.level) + ", pc = c:" + hex4(f.pc);
    if (!f.function.empty()) {
        where += " in " + f.function;
        if (f.place.line) where += " (" + f.place.file + ":" + std::to_string(f.place.line) + ")";
    }
    console_.print(where + ";");
    // The caller (level + 1) is the frame this one returns into, so its PC is the saved pc; the
    // outermost frame has no saved pc line.
    if (static_cast<size_t>(f.level) + 1 < frames->size())
        console_.print(" saved pc = c:" + hex4((*frames)[static_cast<size_t>(f.level) + 1].pc));
    std::string links;
    // Names the outer frame that called this one and the inner frame it called; level 0 gets only
    // the first link, and the outermost frame only the second.
    if (static_cast<size_t>(f.level) + 1 < frames->size()) links = "called by frame at level " + std::to_string(f.level + 1);
    if (f.level > 0) links += std::string(links.empty() ? "" : ", ") + "caller of frame at level " + std::to_string(f.level - 1);
    if (!links.empty()) console_.print(" " + links);
    // The kind of function and its code range are shown only when the frame's name is found in the
    // debug symbols; a nonzero register bank is added to the kind.
    if (const cdb::Function* fn = symbols().function(f.function)) {
        std::string kind = fn->isr ? "interrupt " + std::to_string(fn->isrNumber) + " service routine" : "function";
        if (fn->bank) kind += ", register bank " + std::to_string(fn->bank);
        console_.print(" " + kind + " at c:" + hex4(*fn->start) + "-c:" + hex4(*fn->end));
    }
    console_.print(" Arglist: " + (f.arguments.empty() ? std::string("none") : argumentList(f.arguments)));
    return true;
}

bool Debugger::infoVariablesOf(bool arguments) {
    if (session_.running()) return fail("The target is running.");
    // Both lists come from the selected frame. For info locals the arguments are fetched as well,
    // so that names present in both lists are printed only by info args.
    const std::vector<VariableView> values = arguments ? engine_.arguments(frame_) : engine_.locals(frame_);
    size_t shown = 0;
    const std::vector<VariableView> args = arguments ? values : engine_.arguments(frame_);
    for (const VariableView& v : values) {
        // info locals leaves the arguments to info args, as gdb does.
        if (!arguments && std::any_of(args.begin(), args.end(), [&](const VariableView& a) { return a.name == v.name; })) continue;
        console_.print(v.name + " = " + v.text);
        ++shown;
    }
    if (shown == 0) console_.print(arguments ? "No arguments." : "No locals.");
    return true;
}

bool Debugger::cmdType(const std::string& command, const std::string& rest) {
    // whatis and ptype share this method: "struct NAME" names a type directly, and any other text
    // is evaluated as an expression.
    const std::string text = trimmed(rest);
    if (text.empty()) return fail("Usage: " + command + " EXPR");
    const cdb::Struct* shape = nullptr;
    std::string type;
    if (text.rfind("struct ", 0) == 0) {
        const std::string name = trimmed(text.substr(7));
        // The struct is looked up in the module of the function at the PC. While the target runs,
        // no function is used and the module passed is empty.
        const cdb::Function* scope = session_.running() ? nullptr : symbols().functionAt(currentPc());
        shape = symbols().structNamed(name, scope ? scope->module : std::string());
        if (!shape) return fail("No struct type named " + name + ".");
        type = "struct " + name;
    } else {
        // The evaluator is bound to the selected frame, so that frame's locals can be named.
        Evaluator e = engine_.evaluator(frame_);
        std::string error;
        std::optional<Value> v = e.evaluate(text, &error);
        if (!v) return fail(error);
        type = e.typeOf(*v);
        if (command == "ptype") {
            // An array of structs shows the struct too.
            Value element = *v;
            // Steps past every Array element at the front of the type chain. For a "struct point
            // [8]" value this leaves the struct, so structOf finds its members.
            while (element.from < element.type.chain.size() && element.type.chain[element.from].kind == cdb::TypeElement::Array)
                ++element.from;
            shape = e.structOf(element);
        }
    }
    // whatis, and ptype of anything that is not a struct, print only the type name.
    if (command == "whatis" || !shape) {
        console_.print("type = " + type);
        return true;
    }
    // ptype: the struct's members, as its declaration reads.
    std::string head = type;
    // For an array of structs, the dimensions are moved after the closing brace: "struct point
    // [8]" prints "type = struct point {", then the members, then "} [8]".
    const size_t bracket = head.find(" [");
    const std::string dimensions = bracket == std::string::npos ? "" : head.substr(bracket);
    if (bracket != std::string::npos) head.resize(bracket);
    console_.print("type = " + head + " {");
    // Each member is written with its type as a C declaration reads, indented four spaces.
    for (const cdb::Member& m : shape->members) console_.print("    " + cdb::typeName(m.type, 0, m.name) + ";");
    console_.print("}" + dimensions);
    return true;
}

bool Debugger::cmdWatch(const std::string& rest) {
    if (!needIdle("watch")) return false;
    if (rest.empty()) return fail("Usage: watch EXPR");
    // The watch expression is bound to the selected frame, so a local of that frame can be
    // watched.
    Result<int> id = engine_.setWatchpoint(rest, frame_);
    if (!id) return fail(id.error);
    console_.print("Watchpoint " + std::to_string(*id) + ": " + rest +
                   " (continue runs the target one instruction at a time while a watchpoint is set)");
    return true;
}

bool Debugger::cmdJump(const std::string& rest) {
    if (!needIdle("jump")) return false;
    if (rest.empty()) return fail("Usage: jump LOCATION");
    Result<std::vector<Location>> places = engine_.resolve(rest);
    if (!places) return fail(places.error);
    // When the location resolves to several addresses, the first one is used.
    const uint32_t to = places->front().address;
    // The PC is written first; if that write fails, the jump stops before the target runs.
    if (!setRegister({"pc", hex4(to)})) return false;
    console_.print("Continuing at c:" + hex4(to) + ".");
    // Only at the top level (commandDepth_ 0) is repeatLine_ cleared, so the jump is not kept as
    // the line to repeat.
    if (commandDepth_ == 0) repeatLine_.clear();
    // The target then runs exactly as continue would, and the stop is reported under that name.
    return reportStop(engine_.resume(RunKind::Continue), "continue");
}

bool Debugger::cmdSource(const std::string& rest) {
    const std::string path = trimmed(rest);
    if (path.empty()) return fail("Usage: source FILE");
    // Nesting is capped at 8, so a file that sources itself stops instead of recursing without
    // bound.
    if (sourceDepth_ >= 8) return fail("source: files sourced 8 deep; not reading " + path + ".");
    std::ifstream in(path);
    if (!in) return fail(path + ": No such file or directory.");
    ++sourceDepth_;
    std::string line;
    bool ok = true;
    // Lines run in order and are numbered from 1 for the error message; the first failing line
    // stops the file, and so does a quit.
    for (int number = 1; ok && std::getline(in, line); ++number) {
        // A trailing CR from CRLF line endings is dropped before the line runs.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ok = execute(line, false);
        if (!ok) console_.error(path + ":" + std::to_string(number) + ": the command failed; the rest of the file is not run.");
        if (quit_) break;
    }
    // The depth is restored however the loop ends, failure and quit included.
    --sourceDepth_;
    return ok;
}

std::vector<std::string> Debugger::completions(const std::string& line, const std::string& word) const {
    std::set<std::string> found;
    // offer keeps only candidates that begin with the word; the set sorts them and drops
    // duplicates.
    auto offer = [&](const std::string& candidate) {
        if (candidate.compare(0, word.size(), word) == 0) found.insert(candidate);
    };
    // before is the line without the word being completed: line "break ma" with word "ma" gives
    // "break ", so first is "break".
    const std::string before = line.substr(0, line.size() - std::min(line.size(), word.size()));
    const std::string first = trimmed(before).substr(0, trimmed(before).find(' '));
    // With nothing before the word, the word is itself a command name.
    if (trimmed(before).empty()) {
        for (const CommandName& c : commandTable().names()) offer(c.name);
        return {found.begin(), found.end()};
    }
    std::string error;
    // The first word is passed through the command table's resolve, and the commands that take a
    // file complete paths.
    const std::string command = commandTable().resolve(first, &error);
    if (command == "load" || command == "source" || command == "symbol-file" || command == "flash") {
        namespace fs = std::filesystem;
        // The word is split at its last slash: "src/ma" lists "src" with the prefix "src/", "/u"
        // lists "/", and a word with no slash lists "." with no prefix. Errors go into ec, so an
        // unreadable directory offers nothing.
        const size_t slash = word.rfind('/');
        const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : word.substr(0, slash));
        const std::string prefix = slash == std::string::npos ? "" : word.substr(0, slash + 1);
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(directory, ec)) {
            std::string name = prefix + e.path().filename().string();
            // Directories get a trailing "/" so the next completion can go inside them.
            if (e.is_directory(ec)) name += "/";
            offer(name);
        }
        return {found.begin(), found.end()};
    }
    if (command == "help") {
        for (const CommandName& c : commandTable().names()) offer(c.name);
        return {found.begin(), found.end()};
    }
    // Any other command completes function names that have a start address, symbols except those
    // starting with "__str_" or "sloc", and source files followed by ":" for FILE:LINE.
    const ProgramSymbols& program = symbols();
    for (const cdb::Function& f : program.info().functions)
        if (f.start) offer(f.name);
    for (const cdb::Symbol& s : program.info().symbols)
        if (s.name.rfind("__str_", 0) != 0 && s.name.rfind("sloc", 0) != 0) offer(s.name);
    for (const std::string& file : program.files()) offer(file + ":");
    return {found.begin(), found.end()};
}

}  // namespace qmx::debugger
