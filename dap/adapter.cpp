#include "adapter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>

#include "console.h"
#include "debugger.h"
#include "disassembler.h"
#include "hex_loader.h"
#include "options.h"
#include "session.h"
#include "sfr.h"
#include "values.h"

namespace qmx::dap {

using debugger::Console;

namespace {

// What the debugger prints goes to the command that runs on this thread.
struct Capture {
    std::vector<std::string>* lines = nullptr;
    bool echo = false;
};
thread_local Capture tCapture;

constexpr int kLocals = 1, kGlobals = 2, kSfrs = 3, kRegisterGroups = 100;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string joined(const std::vector<std::string>& lines, const char* separator) {
    std::string out;
    for (const std::string& l : lines) out += (out.empty() ? "" : separator) + l;
    return out;
}

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The row's name as qmx-debug spells it ("PC", "R0", "A"; a mixed-case name stays).
std::string rowName(const RegisterRow& row) {
    if (row.isPc) return "PC";
    std::string name = trimmed(std::string(row.name, strnlen(row.name, sizeof row.name)));
    if (lower(name) == name)
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

bool isRunCommand(const std::string& name) {
    static const char* const names[] = {"continue", "next", "step", "stepi", "nexti", "finish", "until", "advance", "run"};
    return std::find_if(std::begin(names), std::end(names), [&](const char* n) { return name == n; }) != std::end(names);
}

}  // namespace

Adapter::Adapter(std::function<void(const std::string&)> write, std::string argv0)
    : write_(std::move(write)), argv0_(std::move(argv0)) {
    debugger::interrupts::install();
}

Adapter::~Adapter() { shutdown(); }

// ---- Messages ------------------------------------------------------------------------------

void Adapter::send(json message) {
    std::lock_guard<std::mutex> lock(writeMutex_);
    message["seq"] = seq_++;
    write_(frame(message.dump(-1, ' ', false, json::error_handler_t::replace)));
}

void Adapter::respond(const Request& r, json body) { send(response(r.seq, r.command, true, std::move(body))); }

void Adapter::fail(const Request& r, const std::string& message) { send(response(r.seq, r.command, false, {}, message)); }

void Adapter::output(const std::string& category, const std::string& text) {
    send(event("output", {{"category", category}, {"output", text + "\n"}}));
}

void Adapter::frameError(const std::string& error) {
    send(response(0, "", false, {}, "A malformed message was dropped: " + error + "."));
}

void Adapter::handle(const std::string& body) {
    std::string error;
    int64_t seq = 0;
    std::optional<Request> request = decodeRequest(body, &error, &seq);
    if (!request) {
        send(response(seq, "", false, {}, error));
        return;
    }
    const Request& r = *request;
    enum Needs { None = 0, Init = 1, Open = 2, Stopped = 4 };
    static const std::map<std::string, std::pair<Handler, int>> handlers = {
        {"initialize", {&Adapter::onInitialize, None}},
        {"launch", {&Adapter::onLaunch, Init}},
        {"attach", {&Adapter::onAttach, Init}},
        {"setBreakpoints", {&Adapter::onSetBreakpoints, Open | Stopped}},
        {"setFunctionBreakpoints", {&Adapter::onSetFunctionBreakpoints, Open | Stopped}},
        {"setInstructionBreakpoints", {&Adapter::onSetInstructionBreakpoints, Open | Stopped}},
        {"setExceptionBreakpoints", {&Adapter::onSetExceptionBreakpoints, Init}},
        {"configurationDone", {&Adapter::onConfigurationDone, Open | Stopped}},
        {"continue", {&Adapter::onContinue, Open | Stopped}},
        {"pause", {&Adapter::onPause, Open}},
        {"next", {&Adapter::onNext, Open | Stopped}},
        {"stepIn", {&Adapter::onStepIn, Open | Stopped}},
        {"stepOut", {&Adapter::onStepOut, Open | Stopped}},
        {"threads", {&Adapter::onThreads, Init}},
        {"stackTrace", {&Adapter::onStackTrace, Open | Stopped}},
        {"scopes", {&Adapter::onScopes, Open | Stopped}},
        {"variables", {&Adapter::onVariables, Open | Stopped}},
        {"setVariable", {&Adapter::onSetVariable, Open | Stopped}},
        {"evaluate", {&Adapter::onEvaluate, Open | Stopped}},
        {"readMemory", {&Adapter::onReadMemory, Open | Stopped}},
        {"writeMemory", {&Adapter::onWriteMemory, Open | Stopped}},
        {"disassemble", {&Adapter::onDisassemble, Open | Stopped}},
        {"restart", {&Adapter::onRestart, Open | Stopped}},
        {"terminate", {&Adapter::onTerminate, None}},
        {"disconnect", {&Adapter::onDisconnect, None}},
    };
    auto it = handlers.find(r.command);
    if (it == handlers.end()) return fail(r, "qmx-dap does not support the request \"" + r.command + "\".");
    const int needs = it->second.second;
    if ((needs & Init) && !initialized_) return fail(r, "\"initialize\" comes first.");
    if (needs & Open) {
        if (terminated_) return fail(r, "The debugging session has ended.");
        if (!debugger_) return fail(r, "No debugging session: \"launch\" or \"attach\" comes first.");
    }
    if ((needs & Stopped) && running_) return fail(r, "The target is running.");
    try {
        (this->*it->second.first)(r);
    } catch (const std::exception& e) {  // a JSON value of an unexpected type, at worst
        fail(r, std::string("The request could not be served: ") + e.what());
    }
    if (needs & Open && !running_ && session_ && session_->linkLost()) lostLink();
}

// ---- Commands ------------------------------------------------------------------------------

Adapter::Captured Adapter::command(const std::string& line, bool echo) {
    Captured out;
    std::lock_guard<std::mutex> lock(debuggerMutex_);
    tCapture = {&out.lines, echo};
    out.ok = debugger_->execute(line, false);
    tCapture = {};
    return out;
}

std::string Adapter::printValue(const std::string& expression, bool* ok) {
    Captured c = command("print " + expression, false);
    std::string text = joined(c.lines, " ");
    static const std::regex value(R"(^\$\d+ = )");
    if (c.ok) text = std::regex_replace(text, value, "", std::regex_constants::format_first_only);
    if (ok) *ok = c.ok;
    return text;
}

uint32_t Adapter::pc() {
    std::lock_guard<std::mutex> lock(debuggerMutex_);
    if (std::optional<uint32_t> value = session_->pc()) return *value;
    return session_->host().currentPc() & 0xFFFF;
}

std::string Adapter::sourcePath(const std::string& file) const {
    namespace fs = std::filesystem;
    fs::path p = fs::path(file).is_absolute() ? fs::path(file) : fs::path(sourceDir_) / file;
    std::error_code ec;
    fs::path full = fs::absolute(p, ec);
    return (ec ? p : full).lexically_normal().string();
}

void Adapter::startRun(const std::string& line, const char* reason) {
    if (worker_.joinable()) worker_.join();
    pauseRequested_ = false;
    running_ = true;
    worker_ = std::thread([this, line, why = std::string(reason)] { runJob(line, why); });
}

void Adapter::runJob(const std::string& line, std::string reason) {
    Captured c = command(line, true);
    if (session_->linkLost()) {
        running_ = false;
        lostLink();
        return;
    }
    static const std::regex hit(R"(^(?:Temporary )?Breakpoint (\d+), )");
    json body = {{"threadId", 1}, {"allThreadsStopped", true}};
    json ids = json::array();
    for (const std::string& l : c.lines) {
        std::smatch m;
        if (std::regex_search(l, m, hit)) ids.push_back(std::stoi(m[1]));
        if (l == "Program stopped (Ctrl-C).") reason = "pause";
    }
    if (!ids.empty() && reason != "pause") {
        reason = "breakpoint";
        body["hitBreakpointIds"] = ids;
    }
    if (!c.ok) body["description"] = c.lines.empty() ? line + " failed" : c.lines.back();
    body["reason"] = reason;
    pauseRequested_ = false;
    running_ = false;
    send(event("stopped", body));
}

void Adapter::lostLink() {
    if (terminated_.exchange(true)) return;
    {
        std::lock_guard<std::mutex> lock(debuggerMutex_);
        tCapture = {};
        session_->noticeLoss();  // says why, once, as console output
    }
    send(event("terminated"));
}

void Adapter::watchLink() {
    // A link lost while the target is stopped ends the session within a moment; one lost
    // during a run is seen when the run ends.
    while (!stopWatcher_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // A step made of several runs takes a stop request only while one of them runs: a
        // pause is repeated until the step has ended.
        if (running_ && pauseRequested_) debugger::interrupts::request();
        if (running_ || terminated_ || !session_->linkLost()) continue;
        std::unique_lock<std::mutex> lock(debuggerMutex_, std::try_to_lock);
        if (!lock.owns_lock() || running_) continue;
        lock.unlock();
        lostLink();
    }
}

void Adapter::stopWorker() {
    while (running_) {
        debugger::interrupts::request();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (worker_.joinable()) worker_.join();
}

void Adapter::closeSession() {
    stopWatcher_ = true;
    if (watcher_.joinable()) watcher_.join();
    if (session_) {
        std::lock_guard<std::mutex> lock(debuggerMutex_);
        session_->noticeLoss();
        session_->close();
    }
    debugger_.reset();
    session_.reset();
}

void Adapter::shutdown() {
    stopWorker();
    closeSession();
}

// ---- Session -------------------------------------------------------------------------------

void Adapter::onInitialize(const Request& r) {
    initialized_ = true;
    respond(r, {
        {"supportsConfigurationDoneRequest", true},
        {"supportsFunctionBreakpoints", true},
        {"supportsConditionalBreakpoints", false},  // a breakpoint counts crossings, it evaluates nothing
        {"supportsHitConditionalBreakpoints", true},
        {"supportsInstructionBreakpoints", true},
        {"supportsDataBreakpoints", false},
        {"supportsLogPoints", false},
        {"supportsEvaluateForHovers", true},
        {"supportsSetVariable", true},
        {"supportsSetExpression", false},
        {"supportsReadMemoryRequest", true},
        {"supportsWriteMemoryRequest", true},
        {"supportsDisassembleRequest", true},
        {"supportsSteppingGranularity", true},
        {"supportsRestartRequest", true},  // a target reset, stopped at 0x0000
        {"supportsTerminateRequest", true},
        {"supportTerminateDebuggee", false},
        {"supportsStepBack", false},
        {"supportsRestartFrame", false},
        {"supportsGotoTargetsRequest", false},
        {"supportsStepInTargetsRequest", false},
        {"supportsCompletionsRequest", false},
        {"supportsModulesRequest", false},
        {"supportsExceptionInfoRequest", false},
        {"supportsBreakpointLocationsRequest", false},
        {"supportsCancelRequest", false},
        {"supportsValueFormattingOptions", false},
        {"exceptionBreakpointFilters", json::array()},
    });
}

bool Adapter::open(const Request& r, bool load) {
    if (session_) {
        fail(r, "A debugging session is already open.");
        return false;
    }
    const json& a = r.arguments;
    debugger::Options options;
    options.variant = stringArg(a, "variant", "bond");
    if (options.variant != "bond" && options.variant != "std") {
        fail(r, "\"variant\" is \"bond\" (QmxBond) or \"std\" (QmxStd), not \"" + options.variant + "\".");
        return false;
    }
    options.port = stringArg(a, "port");
    options.optionString = stringArg(a, "options", options.optionString);
    std::string error;
    if (!debugger::checkOptionString(options.optionString, options.variant, &error)) {
        fail(r, error);
        return false;
    }
    std::string program = stringArg(a, "program");
    const std::string symbols = stringArg(a, "symbols");
    if (load && program.empty()) {
        fail(r, "\"launch\" needs \"program\": the Intel HEX file to load.");
        return false;
    }
    if (!program.empty()) {
        program = debugger::resolveProgram(program);
        ihex::Image image;
        if (!debugger::readProgram(program, image, &error)) {
            fail(r, error);
            return false;
        }
    }
    stopOnEntry_ = boolArg(a, "stopOnEntry", false);
    const std::string driverPath = stringArg(a, "driver", debugger::defaultDriverPath(options.variant, argv0_));

    console_ = std::make_unique<Console>(false);
    console_->sink = [this](Console::Stream stream, const std::string& line) {
        if (stream == Console::Stream::Partial) return;  // progress bars are for terminals
        if (stream == Console::Stream::Target) return output("stdout", line);
        if (tCapture.lines) {
            tCapture.lines->push_back(line);
            if (!tCapture.echo) return;
        }
        output(stream == Console::Stream::Error ? "stderr" : "console", line);
    };
    session_ = std::make_unique<debugger::Session>(*console_);
    session_->interactive = false;
    if (!session_->open(options, driverPath, &error)) {
        session_.reset();
        fail(r, error);
        return false;
    }
    std::string where = "COM" + std::to_string(session_->comPort()) + " = " + session_->devicePath();
    if (session_->virtualEmulator()) where += " (virtual emulator, " + session_->emulatorModel() + " model)";
    output("console", "Session open: " + driverPath + " on " + where + ".");
    debugger_ = std::make_unique<debugger::Debugger>(*session_, *console_);
    namespace fs = std::filesystem;
    sourceDir_ = fs::path(!symbols.empty() ? symbols : program).parent_path().string();
    bool ok = true;
    {
        std::lock_guard<std::mutex> lock(debuggerMutex_);
        std::vector<std::string> lines;
        tCapture = {&lines, true};
        if (load) ok = debugger_->load(program);
        if (ok && !symbols.empty()) ok = debugger_->loadSymbols(symbols, false);
        tCapture = {};
        if (!ok) error = lines.empty() ? "The program could not be loaded." : lines.back();
    }
    if (!ok || session_->linkLost()) {
        closeSession();
        fail(r, ok ? "The emulator link was lost." : error);
        return false;
    }
    stopWatcher_ = false;
    watcher_ = std::thread([this] { watchLink(); });
    return true;
}

// Breakpoints need the program's symbols: the configuration starts once the session is open.
void Adapter::onLaunch(const Request& r) {
    if (!open(r, true)) return;
    respond(r);
    send(event("initialized"));
}

void Adapter::onAttach(const Request& r) {
    if (!open(r, false)) return;
    respond(r);
    send(event("initialized"));
}

void Adapter::onConfigurationDone(const Request& r) {
    if (configured_) return fail(r, "The configuration is already done.");
    configured_ = true;
    respond(r);
    if (stopOnEntry_)
        send(event("stopped", {{"reason", "entry"}, {"threadId", 1}, {"allThreadsStopped", true}}));
    else
        startRun("continue", "breakpoint");
}

void Adapter::onRestart(const Request& r) {
    Captured c = command("reset", true);
    if (!c.ok) return fail(r, joined(c.lines, "\n"));
    respond(r);
    send(event("stopped", {{"reason", "entry"}, {"threadId", 1}, {"allThreadsStopped", true}}));
}

void Adapter::onTerminate(const Request& r) {
    stopWorker();
    closeSession();
    respond(r);
    if (!terminated_.exchange(true)) send(event("terminated"));
}

void Adapter::onDisconnect(const Request& r) {
    stopWorker();
    closeSession();
    respond(r);
    finished_ = true;
}

// ---- Breakpoints ---------------------------------------------------------------------------

json Adapter::replaceBreakpoints(const std::string& key, const std::vector<std::pair<std::string, json>>& wanted) {
    for (int number : breakpoints_[key]) command("delete " + std::to_string(number), false);
    breakpoints_[key].clear();
    static const std::regex made(R"(^Breakpoint (\d+) at c:(0x[0-9A-Fa-f]+)(?:: file (.+), line (\d+))?)");
    json out = json::array();
    for (const auto& [location, spec] : wanted) {
        json b = {{"verified", false}};
        std::string count;
        const std::string condition = stringArg(spec, "condition");
        const std::string hits = trimmed(stringArg(spec, "hitCondition"));
        if (!condition.empty()) {
            b["message"] = "Conditions are not supported: a breakpoint can stop at its N-th crossing (hit count).";
            out.push_back(b);
            continue;
        }
        if (!hits.empty()) {
            const std::string digits = hits[0] == '=' ? trimmed(hits.substr(hits[1] == '=' ? 2 : 1)) : hits;
            if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos ||
                std::stoul(digits) == 0) {
                b["message"] = "A hit count is a number N (stop at the N-th crossing), not \"" + hits + "\".";
                out.push_back(b);
                continue;
            }
            count = " if " + digits;
        }
        Captured c = command("break " + location + count, false);
        std::smatch m;
        const std::string first = c.lines.empty() ? std::string() : c.lines.front();
        if (c.ok && std::regex_search(first, m, made)) {
            const int number = std::stoi(m[1]);
            breakpoints_[key].push_back(number);
            b = {{"id", number}, {"verified", true}, {"instructionReference", "c:" + m[2].str()}};
            if (m[4].matched) {
                b["line"] = std::stoi(m[4]);
                b["source"] = {{"name", m[3].str()}, {"path", sourcePath(m[3])}};
            }
        } else {
            b["message"] = joined(c.lines, " ");
        }
        out.push_back(b);
    }
    return out;
}

void Adapter::onSetBreakpoints(const Request& r) {
    const json& source = r.arguments.value("source", json::object());
    const std::string path = stringArg(source, "path", stringArg(source, "name"));
    if (path.empty()) return fail(r, "\"setBreakpoints\" needs a source with a path.");
    const std::string file = std::filesystem::path(path).filename().string();
    std::vector<std::pair<std::string, json>> wanted;
    auto list = r.arguments.find("breakpoints");
    if (list != r.arguments.end() && list->is_array()) {
        for (const json& b : *list)
            if (b.is_object() && b.contains("line") && b["line"].is_number_integer())
                wanted.emplace_back(file + ":" + std::to_string(b["line"].get<int64_t>()), b);
    } else if (auto lines = r.arguments.find("lines"); lines != r.arguments.end() && lines->is_array()) {
        for (const json& l : *lines)
            if (l.is_number_integer()) wanted.emplace_back(file + ":" + std::to_string(l.get<int64_t>()), json::object());
    }
    respond(r, {{"breakpoints", replaceBreakpoints("source " + file, wanted)}});
}

void Adapter::onSetFunctionBreakpoints(const Request& r) {
    std::vector<std::pair<std::string, json>> wanted;
    auto list = r.arguments.find("breakpoints");
    if (list != r.arguments.end() && list->is_array())
        for (const json& b : *list)
            if (b.is_object()) wanted.emplace_back(stringArg(b, "name"), b);
    for (auto& w : wanted)
        if (w.first.empty() || w.first.find_first_of(" \t") != std::string::npos) w.first = "\"\"";
    respond(r, {{"breakpoints", replaceBreakpoints("function", wanted)}});
}

void Adapter::onSetInstructionBreakpoints(const Request& r) {
    std::vector<std::pair<std::string, json>> wanted;
    auto list = r.arguments.find("breakpoints");
    if (list != r.arguments.end() && list->is_array())
        for (const json& b : *list) {
            if (!b.is_object()) continue;
            std::string error;
            std::optional<debugger::Address> at =
                debugger::parseAddress(stringArg(b, "instructionReference"), debugger::codeSpace(), &error);
            if (!at || at->space->code != 0xFF) {
                wanted.emplace_back("\"\"", b);  // refused by break, with its message
                continue;
            }
            const int64_t address = int64_t(at->offset) + intArg(b, "offset", 0);
            wanted.emplace_back("*" + debugger::hex4(static_cast<uint32_t>(address & 0xFFFF)), b);
        }
    respond(r, {{"breakpoints", replaceBreakpoints("instruction", wanted)}});
}

void Adapter::onSetExceptionBreakpoints(const Request& r) { respond(r, {{"breakpoints", json::array()}}); }

// ---- Run control ---------------------------------------------------------------------------

void Adapter::onContinue(const Request& r) {
    respond(r, {{"allThreadsContinued", true}});
    startRun("continue", "breakpoint");
}

void Adapter::onPause(const Request& r) {
    respond(r);
    if (running_) {
        pauseRequested_ = true;
        debugger::interrupts::request();  // as Ctrl-C: the stop goes to the driver from here
    } else {
        send(event("stopped", {{"reason", "pause"}, {"threadId", 1}, {"allThreadsStopped", true}}));
    }
}

void Adapter::onNext(const Request& r) {
    const bool instruction = stringArg(r.arguments, "granularity") == "instruction" || debugger_->symbols().empty();
    respond(r);
    startRun(instruction ? "nexti" : "next", "step");
}

void Adapter::onStepIn(const Request& r) {
    const bool instruction = stringArg(r.arguments, "granularity") == "instruction" || debugger_->symbols().empty();
    respond(r);
    startRun(instruction ? "stepi" : "step", "step");
}

void Adapter::onStepOut(const Request& r) {
    respond(r);
    startRun("finish", "step");
}

void Adapter::onThreads(const Request& r) {
    respond(r, {{"threads", json::array({{{"id", 1}, {"name", "8051"}}})}});
}

// ---- Stack, scopes, variables --------------------------------------------------------------

void Adapter::onStackTrace(const Request& r) {
    const uint32_t here = pc();
    Captured c = command("backtrace", false);
    static const std::regex frameLine(R"(^#(\d+)\s+(?:c:)?(?:(0x[0-9A-Fa-f]+) in )?(\S+) \(\)(?: at (.+):(\d+))?$)");
    json frames = json::array();
    for (const std::string& l : c.lines) {
        std::smatch m;
        if (!std::regex_match(l, m, frameLine)) continue;
        const int level = std::stoi(m[1]);
        const uint32_t address = level == 0 ? here : static_cast<uint32_t>(std::stoul(m[2].str(), nullptr, 16));
        json f = {{"id", level + 1}, {"name", m[3].str()}, {"line", 0}, {"column", 0},
                  {"instructionPointerReference", "c:" + debugger::hex4(address)}};
        if (m[4].matched) {
            f["source"] = {{"name", m[4].str()}, {"path", sourcePath(m[4])}};
            f["line"] = std::stoi(m[5]);
            f["column"] = 1;
        }
        frames.push_back(f);
    }
    if (frames.empty())
        frames.push_back({{"id", 1}, {"name", "c:" + debugger::hex4(here)}, {"line", 0}, {"column", 0},
                          {"instructionPointerReference", "c:" + debugger::hex4(here)}});
    const int64_t start = std::max<int64_t>(0, intArg(r.arguments, "startFrame", 0));
    const int64_t levels = intArg(r.arguments, "levels", 0);
    json page = json::array();
    for (int64_t i = start; i < int64_t(frames.size()) && (levels <= 0 || i < start + levels); ++i) page.push_back(frames[i]);
    respond(r, {{"stackFrames", page}, {"totalFrames", frames.size()}});
}

void Adapter::onScopes(const Request& r) {
    json scopes = json::array();
    const cdb::Function* f = debugger_->symbols().functionAt(pc());
    if (f) scopes.push_back({{"name", "Locals"}, {"presentationHint", "locals"}, {"variablesReference", kLocals}, {"expensive", false}});
    if (!debugger_->symbols().empty())
        scopes.push_back({{"name", "Globals"}, {"variablesReference", kGlobals}, {"expensive", false}});
    if (RegisterView* view = session_->registerView())
        for (uint32_t g = 0; g < view->groupCount; ++g) {
            const char* name = view->groups && view->groups[g].name ? view->groups[g].name : "Registers";
            scopes.push_back({{"name", name}, {"presentationHint", "registers"},
                              {"variablesReference", kRegisterGroups + int(g)}, {"expensive", false}});
        }
    scopes.push_back({{"name", "SFRs"}, {"presentationHint", "registers"}, {"variablesReference", kSfrs}, {"expensive", true}});
    respond(r, {{"scopes", scopes}});
}

void Adapter::onVariables(const Request& r) {
    const int64_t ref = intArg(r.arguments, "variablesReference", 0);
    json vars = json::array();
    if (ref == kLocals || ref == kGlobals) {
        const debugger::ProgramSymbols& symbols = debugger_->symbols();
        const cdb::Function* f = symbols.functionAt(pc());
        std::vector<std::string> names;
        for (const cdb::Symbol& s : symbols.info().symbols) {
            const bool take = ref == kLocals ? f && s.scope == cdb::Scope::Local && s.function == f->name
                                             : s.scope == cdb::Scope::Global ||
                                                   (s.scope == cdb::Scope::File && f && s.module == f->module);
            // The compiler's own names (string literals, temporaries) start with "__str" or "."
            if (take && !s.name.empty() && s.name.rfind("__str", 0) != 0 &&
                std::find(names.begin(), names.end(), s.name) == names.end())
                names.push_back(s.name);
        }
        for (const std::string& name : names) {
            bool ok = false;
            const std::string value = printValue(name, &ok);
            vars.push_back({{"name", name}, {"value", value}, {"evaluateName", name}, {"variablesReference", 0}});
        }
    } else if (ref == kSfrs) {
        std::lock_guard<std::mutex> lock(debuggerMutex_);
        for (uint32_t address = 0x80; address <= 0xFF; ++address) {
            const char* name = debugger::sfrName(static_cast<uint8_t>(address));
            if (!name) continue;
            uint8_t byte = 0;
            const uint32_t status = session_->read((0xF0u << 24) | address, &byte, 1);
            vars.push_back({{"name", name}, {"value", status ? debugger::memoryStatusText(status) : debugger::hex2(byte)},
                            {"evaluateName", name}, {"variablesReference", 0},
                            {"memoryReference", "d:" + debugger::hex2(address)}});
        }
    } else if (ref >= kRegisterGroups) {
        std::lock_guard<std::mutex> lock(debuggerMutex_);
        RegisterView* view = session_->registerView();
        const uint32_t g = static_cast<uint32_t>(ref - kRegisterGroups);
        if (!view || !view->rows || g >= view->groupCount) return fail(r, "No such variables reference.");
        session_->updateRegisterWindow();
        for (uint32_t i = 0; i < view->rowCount; ++i) {
            const RegisterRow& row = view->rows[i];
            if (row.group != g || row.name[0] == '\0') continue;
            std::string value = trimmed(std::string(row.value, strnlen(row.value, sizeof row.value)));
            vars.push_back({{"name", rowName(row)}, {"value", value}, {"variablesReference", 0}});
        }
    } else {
        return fail(r, "No such variables reference.");
    }
    respond(r, {{"variables", vars}});
}

void Adapter::onSetVariable(const Request& r) {
    const int64_t ref = intArg(r.arguments, "variablesReference", 0);
    const std::string name = stringArg(r.arguments, "name");
    const std::string value = trimmed(stringArg(r.arguments, "value"));
    if (name.empty() || value.empty()) return fail(r, "\"setVariable\" needs a name and a value.");
    std::string line;
    if (ref == kLocals || ref == kGlobals)
        line = "set var " + name + " = " + value;
    else if (ref == kSfrs) {
        std::optional<uint8_t> address = debugger::sfrAddress(name);
        if (!address) return fail(r, "No SFR named " + name + ".");
        line = "set mem d:" + debugger::hex2(*address) + " " + value;
    } else if (ref >= kRegisterGroups)
        line = "set reg " + lower(name) + " " + value;
    else
        return fail(r, "No such variables reference.");
    Captured c = command(line, false);
    if (!c.ok) return fail(r, joined(c.lines, " "));
    std::string now;
    if (ref >= kRegisterGroups) {
        std::lock_guard<std::mutex> lock(debuggerMutex_);
        session_->updateRegisterWindow();
        if (RegisterView* view = session_->registerView())
            for (uint32_t i = 0; i < view->rowCount; ++i)
                if (lower(rowName(view->rows[i])) == lower(name))
                    now = trimmed(std::string(view->rows[i].value, strnlen(view->rows[i].value, sizeof view->rows[i].value)));
    } else {
        now = printValue(name, nullptr);
    }
    respond(r, {{"value", now}, {"variablesReference", 0}});
}

void Adapter::onEvaluate(const Request& r) {
    const std::string expression = trimmed(stringArg(r.arguments, "expression"));
    const std::string context = stringArg(r.arguments, "context");
    if (context == "repl") {
        if (expression.empty()) return respond(r, {{"result", ""}, {"variablesReference", 0}});
        std::string error;
        const std::string word = expression.substr(0, expression.find_first_of(" \t/"));
        const std::string name = debugger::Debugger::commandTable().resolve(lower(word), &error);
        if (name == "quit") return fail(r, "The editor ends the session (its stop button), not \"quit\".");
        if (isRunCommand(name)) {
            respond(r, {{"result", ""}, {"variablesReference", 0}});
            send(event("continued", {{"threadId", 1}, {"allThreadsContinued", true}}));
            startRun(expression, "step");
            return;
        }
        Captured c = command(expression, false);
        if (!c.ok) return fail(r, joined(c.lines, "\n"));
        return respond(r, {{"result", joined(c.lines, "\n")}, {"variablesReference", 0}});
    }
    if (expression.empty()) return fail(r, "Nothing to evaluate.");
    bool ok = false;
    const std::string value = printValue(expression, &ok);
    if (!ok) return fail(r, value);
    respond(r, {{"result", value}, {"variablesReference", 0}});
}

// ---- Memory --------------------------------------------------------------------------------

void Adapter::onReadMemory(const Request& r) {
    std::string error;
    std::optional<debugger::Address> at =
        debugger::parseAddress(stringArg(r.arguments, "memoryReference"), debugger::codeSpace(), &error);
    if (!at) return fail(r, error);
    const int64_t start = int64_t(at->offset) + intArg(r.arguments, "offset", 0);
    const int64_t count = intArg(r.arguments, "count", 0);
    if (count < 0) return fail(r, "\"count\" is negative.");
    if (start < 0 || start >= int64_t(at->space->size))
        return fail(r, "The address is outside " + std::string(at->space->name) + " memory.");
    at->offset = static_cast<uint32_t>(start);
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(count, at->space->size - start));
    std::vector<uint8_t> bytes(n);
    uint32_t status = 0;
    if (n) {
        std::lock_guard<std::mutex> lock(debuggerMutex_);
        status = session_->read(at->target(), bytes.data(), n);
    }
    json body = {{"address", at->text()}};
    if (status != 0) {
        body["unreadableBytes"] = count;
        output("console", "Cannot read " + at->text() + ": " + debugger::memoryStatusText(status) + ".");
    } else {
        body["data"] = base64Encode(bytes.data(), bytes.size());
        if (count > int64_t(n)) body["unreadableBytes"] = count - int64_t(n);
    }
    respond(r, body);
}

void Adapter::onWriteMemory(const Request& r) {
    std::string error;
    std::optional<debugger::Address> at =
        debugger::parseAddress(stringArg(r.arguments, "memoryReference"), debugger::codeSpace(), &error);
    if (!at) return fail(r, error);
    std::optional<std::string> data = base64Decode(stringArg(r.arguments, "data"));
    if (!data) return fail(r, "\"data\" is not base64.");
    const int64_t start = int64_t(at->offset) + intArg(r.arguments, "offset", 0);
    if (start < 0 || start + int64_t(data->size()) > int64_t(at->space->size))
        return fail(r, "The bytes do not fit in " + std::string(at->space->name) + " memory.");
    at->offset = static_cast<uint32_t>(start);
    uint32_t status = 0;
    if (!data->empty()) {
        std::lock_guard<std::mutex> lock(debuggerMutex_);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data->data());
        const uint32_t n = static_cast<uint32_t>(data->size());
        status = at->space->code == 0xFF ? session_->writeCode(at->target(), bytes, n) : session_->write(at->target(), bytes, n);
    }
    if (status != 0) return fail(r, "Cannot write " + at->text() + ": " + debugger::memoryStatusText(status) + ".");
    respond(r, {{"offset", 0}, {"bytesWritten", data->size()}});
}

void Adapter::onDisassemble(const Request& r) {
    std::string error;
    std::optional<debugger::Address> at =
        debugger::parseAddress(stringArg(r.arguments, "memoryReference"), debugger::codeSpace(), &error);
    if (!at) return fail(r, error);
    if (at->space->code != 0xFF) return fail(r, "Only code memory (c:) holds instructions.");
    const int64_t base = int64_t(at->offset) + intArg(r.arguments, "offset", 0);
    const int64_t skip = intArg(r.arguments, "instructionOffset", 0);
    const int64_t count = std::clamp<int64_t>(intArg(r.arguments, "instructionCount", 0), 0, 4096);
    std::vector<uint8_t> code(0x10003, 0);
    {
        std::lock_guard<std::mutex> lock(debuggerMutex_);
        // The whole code space in pieces the driver serves from its cache.
        for (uint32_t a = 0; a < 0x10000; a += 0x1000)
            if (session_->read((0xFFu << 24) | a, &code[a], 0x1000) != 0) return fail(r, "Cannot read code memory.");
    }
    auto lengthAt = [&](int64_t a) { return debugger::instructionLength(code[static_cast<size_t>(a)]); };
    // Where to begin: instructions before `base` are found by decoding forward from far enough
    // back that the decoding has fallen into step (8051 instructions are 1 to 3 bytes).
    int64_t first = std::clamp<int64_t>(base, 0, 0xFFFF);
    if (skip < 0) {
        std::vector<int64_t> starts;
        for (int64_t a = std::max<int64_t>(0, first + 3 * skip - 16); a < first; a += lengthAt(a)) starts.push_back(a);
        const int64_t back = std::min<int64_t>(-skip, int64_t(starts.size()));
        first = back ? starts[starts.size() - back] : first;
    } else {
        for (int64_t i = 0; i < skip && first < 0x10000; ++i) first += lengthAt(first);
    }
    const debugger::ProgramSymbols& symbols = debugger_->symbols();
    json list = json::array();
    int64_t a = first;
    std::string lastFile;
    for (int64_t i = 0; i < count; ++i) {
        if (a > 0xFFFF) {
            list.push_back({{"address", "0x" + std::to_string(a)}, {"instruction", "??"}, {"presentationHint", "invalid"}});
            ++a;
            continue;
        }
        const int length = lengthAt(a);
        std::string bytes;
        char piece[4];
        for (int k = 0; k < length; ++k) {
            std::snprintf(piece, sizeof piece, "%02X", code[static_cast<size_t>(a + k)]);
            bytes += (k ? " " : "") + std::string(piece);
        }
        json item = {{"address", debugger::hex4(static_cast<uint32_t>(a))},
                     {"instructionBytes", bytes},
                     {"instruction", debugger::disassemble(&code[static_cast<size_t>(a)], static_cast<uint16_t>(a))}};
        if (const cdb::Function* f = symbols.functionAt(static_cast<uint32_t>(a)); f && f->start && *f->start == a)
            item["symbol"] = f->name;
        if (std::optional<debugger::LineRange> line = symbols.lineAt(static_cast<uint32_t>(a))) {
            item["line"] = line->line;
            if (line->file != lastFile) item["location"] = {{"name", line->file}, {"path", sourcePath(line->file)}};
            lastFile = line->file;
        }
        list.push_back(item);
        a += length;
    }
    respond(r, {{"instructions", list}});
}

}  // namespace qmx::dap
