/*
 * Translates Debug Adapter Protocol requests into calls on qmx-debug's session, engine and command
 * interpreter, and answers them with responses and events. handle() decodes each request, checks
 * what it needs (a prior initialize, an open session, a stopped target) and dispatches to an on*
 * handler. Run requests answer at once and pass the run to a worker thread. That thread holds
 * engineMutex_ for the whole run and sends the stopped event when it ends, while a watcher thread
 * polls for a lost link and repeats pending pauses. Variables references encode their scope as
 * fixed numbers or ranges, and the cached frames_, containers_ and names_ are dropped whenever the
 * target runs. Console lines go through one sink that either captures them for a command running
 * on the same thread or sends them as output events.
 */
#include "adapter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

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
using debugger::RunKind;

namespace {

// What qmx-debug's commands print goes to the command that runs on this thread.
struct Capture {
    // Where the console sink appends each line while this is non-null; commandLocked points it at
    // its result and clears it afterwards.
    std::vector<std::string>* lines = nullptr;
    // When true, a captured line is also sent as an output event, so a run command's report shows
    // in the Debug Console as well as being captured.
    bool echo = false;
};
// Thread-local, so only lines printed on the thread running a command are captured; lines printed
// by any other thread go out as events.
thread_local Capture tCapture;

// Variables references: the scopes have fixed ones, values handed out by the engine are
// offset past them.
constexpr int64_t kGlobals = 1, kSfrs = 2, kRegisterGroups = 10, kLocals = 100, kValues = 1000;
// Upper bound on the frames fetched from the engine, both for stackTrace and for the frames_ cache
// used by scopes.
constexpr int kMaxFrames = 64;

// The Debug Console runs a qmx-debug command on a line with this prefix; any other line is a
// C expression.
constexpr char kExecPrefix[] = "-exec ";

// Lowercases byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above
// 0x7F.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Puts the separator only between items: {"a", "b"} with "\n" gives "a\nb", and an empty list
// gives "".
std::string joined(const std::vector<std::string>& lines, const char* separator) {
    std::string out;
    for (const std::string& l : lines) out += (out.empty() ? "" : separator) + l;
    return out;
}

using debugger::trimmed;

// Reads a fixed-size char field that may fill its whole size with no terminator: strnlen stops at
// `size`, then the text is trimmed.
std::string fixedText(const char* text, size_t size) { return trimmed(std::string(text, strnlen(text, size))); }

// The row's name as qmx-debug spells it ("PC", "R0", "A"; a mixed-case name stays).
std::string rowName(const RegisterRow& row) {
    // A PC row is named "PC" whatever its name field holds.
    if (row.isPc) return "PC";
    std::string name = fixedText(row.name, sizeof row.name);
    // Only an all-lowercase name is uppercased ("r0" becomes "R0"); a name with any capital letter
    // is kept exactly as the driver spelled it.
    if (lower(name) == name)
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// Compared against the resolved command name, so whatever the command table resolves to one of
// these is treated as starting a run.
bool isRunCommand(const std::string& name) {
    static const char* const names[] = {"continue", "next", "step", "stepi", "nexti", "finish", "until", "advance", "run"};
    return std::find_if(std::begin(names), std::end(names), [&](const char* n) { return name == n; }) != std::end(names);
}

// "1" to "999999999": the crossing a breakpoint stops at; "=N" and "==N" too.
std::optional<int32_t> hitCount(const std::string& text) {
    // Strips one or two leading '=' and trims what follows: "==12" and "= 12" both give 12, while
    // "=" alone leaves nothing and is refused.
    std::string digits = text;
    if (!digits.empty() && digits[0] == '=') digits = trimmed(digits.substr(digits.size() > 1 && digits[1] == '=' ? 2 : 1));
    // Up to nine digits only, so the value fits int32 and std::stol cannot overflow; signs, spaces
    // inside and "<5" style conditions are refused.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const long n = std::stol(digits);
    // Zero is refused because the count is the crossing to stop at, starting from the first.
    if (n == 0) return std::nullopt;
    return static_cast<int32_t>(n);
}

}  // namespace

Adapter::Adapter(std::function<void(const std::string&)> write, std::string argv0)
    : write_(std::move(write)), argv0_(std::move(argv0)) {
    // Installs the interrupt mechanism that stopWorker later triggers through
    // debugger::interrupts::request() to break off a run.
    debugger::interrupts::install();
}

// Stops the worker and the watcher and closes the session before the members they use are
// destroyed.
Adapter::~Adapter() { shutdown(); }

// ---- Messages ------------------------------------------------------------------------------

void Adapter::send(json message) {
    // Messages come from the request thread, the worker and the watcher; the lock keeps each frame
    // whole and hands out sequence numbers in the order frames are written.
    std::lock_guard<std::mutex> lock(writeMutex_);
    message["seq"] = seq_++;
    // The replace handler turns invalid UTF-8 (for example raw bytes from the target's UART) into
    // replacement characters instead of making dump() throw.
    write_(frame(message.dump(-1, ' ', false, json::error_handler_t::replace)));
}

// A success response carries the request's own seq and command, as DAP pairs them.
void Adapter::respond(const Request& r, json body) { send(response(r.seq, r.command, true, std::move(body))); }

void Adapter::fail(const Request& r, const std::string& message) { send(response(r.seq, r.command, false, {}, message)); }

void Adapter::output(const std::string& category, const std::string& text) {
    // Each console line arrives without its line end; the newline keeps successive output events
    // on separate lines in the editor.
    send(event("output", {{"category", category}, {"output", text + "\n"}}));
}

void Adapter::frameError(const std::string& error) {
    // No request could be read, so the failure has request_seq 0 and an empty command.
    send(response(0, "", false, {}, "A malformed message was dropped: " + error + "."));
}

void Adapter::handle(const std::string& body) {
    std::string error;
    int64_t seq = 0;
    // decodeRequest can still recover the seq of a message whose other fields are bad, so the
    // failure is tied to that request.
    std::optional<Request> request = decodeRequest(body, &error, &seq);
    if (!request) {
        send(response(seq, "", false, {}, error));
        return;
    }
    const Request& r = *request;
    // Bit flags that combine: Init needs "initialize" first, Open needs a live session, Stopped
    // refuses while a run is in progress.
    enum Needs { None = 0, Init = 1, Open = 2, Stopped = 4 };
    // Built once on first use; each entry pairs a handler with the flags checked before it runs.
    static const std::map<std::string, std::pair<Handler, int>> handlers = {
        {"initialize", {&Adapter::onInitialize, None}},
        {"launch", {&Adapter::onLaunch, Init}},
        {"attach", {&Adapter::onAttach, Init}},
        {"setBreakpoints", {&Adapter::onSetBreakpoints, Open | Stopped}},
        {"setFunctionBreakpoints", {&Adapter::onSetFunctionBreakpoints, Open | Stopped}},
        {"setInstructionBreakpoints", {&Adapter::onSetInstructionBreakpoints, Open | Stopped}},
        {"setExceptionBreakpoints", {&Adapter::onSetExceptionBreakpoints, Init}},
        {"dataBreakpointInfo", {&Adapter::onDataBreakpointInfo, Open | Stopped}},
        {"setDataBreakpoints", {&Adapter::onSetDataBreakpoints, Open | Stopped}},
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
        {"setExpression", {&Adapter::onSetExpression, Open | Stopped}},
        {"evaluate", {&Adapter::onEvaluate, Open}},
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
    // The checks run in a fixed order (initialized, session not terminated, session open, target
    // stopped), so a request gets the first of these that fails.
    if ((needs & Init) && !initialized_) return fail(r, "\"initialize\" comes first.");
    if (needs & Open) {
        if (terminated_) return fail(r, "The debugging session has ended.");
        if (!engine_) return fail(r, "No debugging session: \"launch\" or \"attach\" comes first.");
    }
    if ((needs & Stopped) && running_) return fail(r, "The target is running.");
    // Any exception from a handler becomes a failure response for that request, so the adapter
    // keeps serving later ones.
    try {
        (this->*it->second.first)(r);
    } catch (const std::exception& e) {  // a JSON value of an unexpected type, at worst
        fail(r, std::string("The request could not be served: ") + e.what());
    }
    // `&` binds tighter than `&&`; after any request on an open session, a link loss seen while no
    // run is in progress ends the session. lostLink reports this only once.
    if (needs & Open && !running_ && session_ && session_->linkLost()) lostLink();
}

// ---- Runs ----------------------------------------------------------------------------------

void Adapter::startRun(RunKind kind) {
    // The job runs on the worker thread and reports its stop through reportStop.
    startJob([this, kind] { return engine_->resume(kind); });
}

void Adapter::startJob(std::function<debugger::Result<Stop>()> job) {
    // The previous worker has already sent its stop, or no Stopped-gated request would get here;
    // join only collects that finished thread.
    if (worker_.joinable()) worker_.join();
    pauseRequested_ = false;
    // running_ is set before the thread starts, so requests that need a stopped target are refused
    // from this moment on.
    running_ = true;
    // Variables references and cached frames describe the stopped state and are dropped; the
    // editor asks again after the stop.
    forgetValues();
    stopPlace_.reset();
    worker_ = std::thread([this, job = std::move(job)] {
        debugger::Result<Stop> result;
        {
            // The lock is held for the whole run, so requests that take engineMutex_ wait until
            // the target stops.
            std::lock_guard<std::mutex> lock(engineMutex_);
            result = job();
        }
        // Called after the lock is released, because lostLink may need to take it.
        reportStop(result);
    });
}

void Adapter::reportStop(const debugger::Result<Stop>& result) {
    // A lost link wins over any other stop reason: the editor gets one terminated event and no
    // stopped event.
    if (session_->linkLost() || (result && result.value->reason == Stop::Reason::LinkLost)) {
        running_ = false;
        lostLink();
        return;
    }
    json body;
    // A successful stop becomes a described stop; an error result means the run never began.
    if (result) {
        body = stoppedBody(*result.value);
    } else {
        // The run did not start (a step out of code without a known function...): the target
        // stays where it was, and the editor hears why.
        output("console", result.error);
        body = {{"reason", "step"}, {"description", result.error}};
    }
    // The adapter reports a single thread, id 1, matching the threads response.
    body["threadId"] = 1;
    body["allThreadsStopped"] = true;
    // The pause flag is cleared before running_, so the watcher, which pauses only while both are
    // set, never sends a pause after the run has ended.
    pauseRequested_ = false;
    running_ = false;
    send(event("stopped", body));
}

json Adapter::stoppedBody(const Stop& stop) {
    json body;
    // Remembers where the stop happened, when it has a source line, so onStackTrace can use this
    // place for the innermost frame if the pc still matches.
    if (stop.place.line) stopPlace_ = {stop.pc, stop.place};
    switch (stop.reason) {
    case Stop::Reason::Breakpoint: {
        // The reason names the request that made the breakpoint; one set through a qmx-debug
        // command has no DAP id and is a plain breakpoint.
        json ids = json::array();
        // Only breakpoints this adapter made through DAP requests have kinds, and only those ids
        // are reported; the first one with a kind picks the reason.
        std::optional<BreakpointKind> kind;
        for (int id : stop.breakpoints) {
            auto it = breakpointKinds_.find(id);
            if (it == breakpointKinds_.end()) continue;
            ids.push_back(id);
            if (!kind) kind = it->second;
        }
        // For example, a stop at breakpoints {3, 7} where only 7 was made by
        // setFunctionBreakpoints gives "function breakpoint" with hitBreakpointIds [7]; with no
        // known id the reason is plain "breakpoint".
        body["reason"] = kind == BreakpointKind::Function      ? "function breakpoint"
                         : kind == BreakpointKind::Instruction ? "instruction breakpoint"
                                                               : "breakpoint";
        if (!ids.empty()) body["hitBreakpointIds"] = ids;
        break;
    }
    case Stop::Reason::Step: body["reason"] = "step"; break;
    case Stop::Reason::Finish:
        body["reason"] = "step";
        if (stop.returned) {
            // Kept so that frame 0's Locals scope lists the returned value until the next run
            // clears it.
            returned_ = stop.returned;
            output("console", "Value returned by " + stop.returned->expression + ": " + stop.returned->text);
        }
        break;
    case Stop::Reason::Pause: body["reason"] = "pause"; break;
    case Stop::Reason::Entry: body["reason"] = "entry"; break;
    case Stop::Reason::Failed:
        // The driver's own line says what went wrong (it is in the Debug Console already); the
        // stop is shown as an exception so that it is not taken for a step that ended well.
        body["reason"] = "exception";
        body["description"] = "The run failed";
        body["text"] = "The driver reported an error during the run (see the Debug Console).";
        break;
    case Stop::Reason::LinkLost: body["reason"] = "pause"; break;  // reported as terminated before this
    case Stop::Reason::Watchpoint:
        body["reason"] = "data breakpoint";
        // The watchpoint's id is the one setDataBreakpoints gave the editor.
        body["hitBreakpointIds"] = json::array({stop.watchpoint});
        body["description"] = "Old value = " + stop.oldValue + ", new value = " + stop.newValue;
        output("console", "Old value = " + stop.oldValue + "\nNew value = " + stop.newValue);
        break;
    }
    return body;
}

void Adapter::forgetValues() {
    // Dropping these makes a reference handed out before a run fail in onVariables and
    // onSetVariable instead of reaching values that have since changed.
    containers_.clear();
    names_.clear();
    frames_.clear();
    returned_.reset();
}

void Adapter::lostLink() {
    // exchange makes this run only once, whether the watcher, the worker or handle() sees the loss
    // first.
    if (terminated_.exchange(true)) return;
    {
        std::lock_guard<std::mutex> lock(engineMutex_);
        // Clears any capture so that noticeLoss's explanation goes out as an output event and is
        // not swallowed by a command's capture.
        tCapture = {};
        session_->noticeLoss();  // says why, once, as console output
    }
    send(event("terminated"));
}

void Adapter::watchLink() {
    // A link lost while the target is stopped ends the session within a moment; one lost
    // during a run is seen when the run ends.
    while (!stopWatcher_) {
        // Polls every 100 ms until closeSession sets stopWatcher_.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // A step made of several runs takes a stop request only while one of them runs: a
        // pause is repeated until the step has ended.
        if (running_ && pauseRequested_) engine_->pause();
        if (running_ || terminated_ || !session_->linkLost()) continue;
        // try_to_lock means a busy request handler only makes the watcher skip this round rather
        // than block; running_ is checked again because a run may have started since the check
        // above.
        std::unique_lock<std::mutex> lock(engineMutex_, std::try_to_lock);
        if (!lock.owns_lock() || running_) continue;
        // Released first because lostLink takes engineMutex_ itself and std::mutex is not
        // recursive.
        lock.unlock();
        lostLink();
    }
}

void Adapter::stopWorker() {
    // Keeps requesting an interrupt every 50 ms until reportStop clears running_, so a run that
    // ignores one request still ends.
    while (running_) {
        debugger::interrupts::request();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (worker_.joinable()) worker_.join();
}

void Adapter::closeSession() {
    // The watcher is stopped before the objects it reads (session_, engine_) are reset.
    stopWatcher_ = true;
    if (watcher_.joinable()) watcher_.join();
    if (session_) {
        std::lock_guard<std::mutex> lock(engineMutex_);
        // noticeLoss comes before close, under the lock so that no command is using the session at
        // the same time.
        session_->noticeLoss();
        session_->close();
    }
    // Reset in this order because the command interpreter is built over the engine and the engine
    // over the session.
    commands_.reset();
    engine_.reset();
    session_.reset();
}

void Adapter::shutdown() {
    stopWorker();
    closeSession();
}

// ---- qmx-debug's commands ------------------------------------------------------------------

Adapter::Captured Adapter::commandLocked(const std::string& line, bool echo) {
    // Callers hold engineMutex_ or run inside a job, which holds it; the interpreter over the
    // engine is created on first use.
    Captured out;
    if (!commands_) commands_ = std::make_unique<debugger::Debugger>(*engine_, *console_);
    // Lines the command prints on this thread are collected in out.lines, and with echo also sent
    // to the Debug Console.
    tCapture = {&out.lines, echo};
    out.ok = commands_->execute(line, false);
    tCapture = {};
    return out;
}

void Adapter::execCommand(const Request& r, const std::string& line) {
    if (line.empty()) return fail(r, "\"-exec\" takes a qmx-debug command (\"-exec info registers\").");
    std::string error;
    // The command word ends at a space, a tab or '/', so "x/4 d:0x30" resolves "x".
    const std::string word = line.substr(0, line.find_first_of(" \t/"));
    const std::string name = debugger::Debugger::commandTable().resolve(lower(word), &error);
    // Ending the session goes through terminate or disconnect, which stop the worker and close the
    // session in order.
    if (name == "quit") return fail(r, "The editor ends the session (its stop button), not \"quit\".");
    // A run command responds at once and sends "continued"; its result (a stopped event) follows
    // from the worker when the run ends.
    if (isRunCommand(name)) {
        // The command prints its own report; the stop the editor hears of is read from the
        // engine once it has ended.
        respond(r, {{"result", ""}, {"variablesReference", 0}});
        send(event("continued", {{"threadId", 1}, {"allThreadsContinued", true}}));
        startJob([this, line]() -> debugger::Result<Stop> {
            commandLocked(line, true);
            Stop stop;
            // The stop is rebuilt from the engine's state after the command: a lost link, a
            // requested pause, or a breakpoint at the new pc.
            if (session_->linkLost()) {
                stop.reason = Stop::Reason::LinkLost;
                return {stop, {}};
            }
            stop.pc = engine_->pc();
            if (pauseRequested_) {
                stop.reason = Stop::Reason::Pause;
            } else if (const debugger::Breakpoint* b = engine_->breakpointAt(stop.pc)) {
                stop.reason = Stop::Reason::Breakpoint;
                stop.breakpoints.push_back(b->id);
            }
            return {stop, {}};  // a command that failed has said why in the Debug Console
        });
        return;
    }
    // Any other command runs on the request thread under the lock, and its printed lines become
    // the response's result.
    Captured c;
    {
        std::lock_guard<std::mutex> lock(engineMutex_);
        c = commandLocked(line, false);
    }
    forgetValues();  // the command may have changed what they show
    // A failed command's own output is the failure message.
    if (!c.ok) return fail(r, joined(c.lines, "\n"));
    respond(r, {{"result", joined(c.lines, "\n")}, {"variablesReference", 0}});
}

// ---- Session -------------------------------------------------------------------------------

void Adapter::onInitialize(const Request& r) {
    // Marks the adapter ready for launch, attach, threads and setExceptionBreakpoints, which the
    // Init flag gates.
    initialized_ = true;
    respond(r, {
        {"supportsConfigurationDoneRequest", true},
        {"supportsFunctionBreakpoints", true},
        {"supportsConditionalBreakpoints", true},
        {"supportsHitConditionalBreakpoints", true},  // a number N: the breakpoint stops at its N-th crossing
        {"supportsLogPoints", true},
        {"supportsInstructionBreakpoints", true},
        // The emulators have no watchpoints: while one is set, a continue runs the target one
        // instruction at a time and compares the variable's bytes after each.
        {"supportsDataBreakpoints", true},
        {"supportsEvaluateForHovers", true},
        {"supportsSetVariable", true},
        {"supportsSetExpression", true},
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
        {"supportsValueFormattingOptions", true},
        {"exceptionBreakpointFilters", json::array()},
    });
}

// Validates every argument before opening anything; on any failure it has already sent the failure
// response and returns false, so callers only return.
bool Adapter::open(const Request& r, bool load) {
    if (session_) {
        fail(r, "A debugging session is already open.");
        return false;
    }
    const json& a = r.arguments;
    debugger::Options options;
    // With no "variant" the QmxBond driver is used; any other value than "bond" or "std" is
    // refused.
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
    // The program is read here only to check it before the session opens; the image is discarded
    // and the engine loads the file again below.
    if (!program.empty()) {
        program = debugger::resolveProgram(program);
        ihex::Image image;
        if (!debugger::readProgram(program, image, &error)) {
            fail(r, error);
            return false;
        }
    }
    stopOnEntry_ = boolArg(a, "stopOnEntry", false);
    // An explicit "driver" path wins; otherwise the default for the variant is derived from
    // argv0_.
    const std::string driverPath = stringArg(a, "driver", debugger::defaultDriverPath(options.variant, argv0_));

    console_ = std::make_unique<Console>(false);
    // Partial lines are dropped, target output goes to "stdout", and every other line is captured
    // for a running command when a capture is set; it is sent as an event only when nothing
    // captures it or the capture echoes.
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
    // Non-interactive, as no terminal is behind the adapter to answer questions.
    session_->interactive = false;
    if (!session_->open(options, driverPath, &error)) {
        session_.reset();
        fail(r, error);
        return false;
    }
    std::string where = "COM" + std::to_string(session_->comPort()) + " = " + session_->devicePath();
    if (session_->virtualEmulator()) where += " (virtual emulator, " + session_->emulatorModel() + " model)";
    output("console", "Session open: " + driverPath + " on " + where + ".");
    engine_ = std::make_unique<debugger::Engine>(*session_, *console_);
    engine_->onLog = [this](const std::string& text) { output("console", text); };
    engine_->onNotice = [this](const std::string& text) { output("console", text); };
    namespace fs = std::filesystem;
    // Relative source names from the symbols are resolved against this directory: the symbols
    // file's directory when given, else the program's.
    sourceDir_ = fs::path(!symbols.empty() ? symbols : program).parent_path().string();
    error.clear();
    {
        // Loading and reading symbols run under the lock, as every other engine call does.
        std::lock_guard<std::mutex> lock(engineMutex_);
        if (load) {
            debugger::Result<debugger::Engine::LoadSummary> loaded = engine_->load(program);
            if (!loaded) error = loaded.error;
            else
                for (const std::string& line : {loaded->loaded, loaded->symbols, loaded->warning})
                    if (!line.empty()) output("console", line);
        }
        if (error.empty() && !symbols.empty()) {
            debugger::Result<debugger::Engine::SymbolSummary> read = engine_->loadSymbols(symbols);
            if (!read) error = read.error;
            else
                for (const std::string& line : {read->text, read->warning})
                    if (!line.empty()) output("console", line);
        }
    }
    // A failed load or symbol read, or a link lost during them, tears the session down so that a
    // later launch or attach can open a new one.
    if (!error.empty() || session_->linkLost()) {
        closeSession();
        fail(r, error.empty() ? "The emulator link was lost." : error);
        return false;
    }
    // Reset because an earlier closeSession may have left it set, which would end the new watcher
    // at once.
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
    // Refused a second time, so the initial run or entry stop happens only once per session.
    if (configured_) return fail(r, "The configuration is already done.");
    configured_ = true;
    respond(r);
    // With stopOnEntry the target stays where the session left it and the editor is told it
    // stopped; otherwise the first continue starts.
    if (stopOnEntry_)
        send(event("stopped", {{"reason", "entry"}, {"threadId", 1}, {"allThreadsStopped", true}}));
    else
        startRun(RunKind::Continue);
}

// A target reset. It waits at the first instruction when the launch (or the restart's own
// arguments) asked to stop on entry; otherwise it runs on to the first real stop.
void Adapter::onRestart(const Request& r) {
    // A restart request carries the launch configuration under "arguments"; its stopOnEntry, if
    // present, overrides the one from the launch.
    const json launch = r.arguments.value("arguments", json::object());
    const bool stopOnEntry = boolArg(launch.is_object() ? launch : json::object(), "stopOnEntry", stopOnEntry_);
    Stop stop;
    {
        std::lock_guard<std::mutex> lock(engineMutex_);
        // The reset runs synchronously under the lock; its Stop is used only when the restart
        // stops on entry.
        stop = engine_->restart();
    }
    forgetValues();
    stopPlace_.reset();
    respond(r);
    if (stopOnEntry) {
        json body = stoppedBody(stop);
        body["threadId"] = 1;
        body["allThreadsStopped"] = true;
        send(event("stopped", body));
    } else {
        send(event("continued", {{"threadId", 1}, {"allThreadsContinued", true}}));
        startRun(RunKind::Continue);
    }
}

void Adapter::onTerminate(const Request& r) {
    // The worker is stopped and the session closed before responding, so the terminated event
    // comes after the session is really gone.
    stopWorker();
    closeSession();
    respond(r);
    // The exchange avoids a second terminated event if a lost link has already sent one.
    if (!terminated_.exchange(true)) send(event("terminated"));
}

void Adapter::onDisconnect(const Request& r) {
    stopWorker();
    closeSession();
    respond(r);
    // No terminated event follows a disconnect; finished_ is the flag for the adapter's owner.
    finished_ = true;
}

// ---- Breakpoints ---------------------------------------------------------------------------

json Adapter::replaceBreakpoints(const std::string& key, BreakpointKind kind,
                                 const std::vector<std::pair<std::string, json>>& wanted) {
    // Each key (a source file, "function", "instruction") owns one list, and a request replaces
    // that list whole: the old breakpoints are deleted from the engine and forgotten before the
    // new ones are made.
    std::lock_guard<std::mutex> lock(engineMutex_);
    for (int id : breakpoints_[key]) {
        engine_->deleteBreakpoint(id);
        breakpointKinds_.erase(id);
    }
    breakpoints_[key].clear();
    json out = json::array();
    // The result has one entry per wanted breakpoint, in the same order; an entry that could not
    // be made stays unverified with a message.
    for (const auto& [location, spec] : wanted) {
        json b = {{"verified", false}};
        debugger::BreakpointSpec bp;
        bp.location = location;
        bp.condition = trimmed(stringArg(spec, "condition"));
        bp.logMessage = stringArg(spec, "logMessage");
        const std::string hits = trimmed(stringArg(spec, "hitCondition"));
        // A bad hit condition refuses the breakpoint before the location is even tried.
        if (!hits.empty()) {
            std::optional<int32_t> count = hitCount(hits);
            if (!count) {
                b["message"] = "A hit count is a number N (stop at the N-th crossing), not \"" + hits + "\".";
                out.push_back(b);
                continue;
            }
            bp.count = *count;
        }
        // An empty location comes from a refused instruction reference or a blank function name.
        if (location.empty()) {
            b["message"] = "No place to break at.";
            out.push_back(b);
            continue;
        }
        debugger::Result<int> made = engine_->setBreakpoint(bp);
        if (!made) {
            b["message"] = made.error;
            out.push_back(b);
            continue;
        }
        const debugger::Breakpoint* e = engine_->breakpoint(*made);
        breakpoints_[key].push_back(*made);
        breakpointKinds_[*made] = kind;
        // The address becomes an instruction reference in the same "c:" form that the stack trace
        // and disassembly use.
        b = {{"id", *made}, {"verified", true}, {"instructionReference", "c:" + debugger::hex4(e->address)}};
        if (e->line) {
            b["line"] = e->line;
            b["source"] = {{"name", e->file}, {"path", sourcePath(e->file)}};
        }
        out.push_back(b);
    }
    return out;
}

void Adapter::onSetBreakpoints(const Request& r) {
    const json& source = r.arguments.value("source", json::object());
    // The path, or failing that the name, of the source; only its file name is kept, as the
    // symbols name files.
    const std::string path = stringArg(source, "path", stringArg(source, "name"));
    if (path.empty()) return fail(r, "\"setBreakpoints\" needs a source with a path.");
    const std::string file = std::filesystem::path(path).filename().string();
    std::vector<std::pair<std::string, json>> wanted;
    auto list = r.arguments.find("breakpoints");
    // The "breakpoints" array, with conditions and log messages, is used first; the older "lines"
    // array is read only when it is missing.
    if (list != r.arguments.end() && list->is_array()) {
        for (const json& b : *list)
            if (b.is_object() && b.contains("line") && b["line"].is_number_integer())
                wanted.emplace_back(file + ":" + std::to_string(b["line"].get<int64_t>()), b);
    } else if (auto lines = r.arguments.find("lines"); lines != r.arguments.end() && lines->is_array()) {
        for (const json& l : *lines)
            if (l.is_number_integer()) wanted.emplace_back(file + ":" + std::to_string(l.get<int64_t>()), json::object());
    }
    respond(r, {{"breakpoints", replaceBreakpoints("source " + file, BreakpointKind::Source, wanted)}});
}

void Adapter::onSetFunctionBreakpoints(const Request& r) {
    std::vector<std::pair<std::string, json>> wanted;
    auto list = r.arguments.find("breakpoints");
    if (list != r.arguments.end() && list->is_array())
        for (const json& b : *list)
            if (b.is_object()) wanted.emplace_back(trimmed(stringArg(b, "name")), b);
    respond(r, {{"breakpoints", replaceBreakpoints("function", BreakpointKind::Function, wanted)}});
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
            // Anything that is not a code-space reference gets an empty location, which
            // replaceBreakpoints refuses with a message.
            if (!at || at->space->code != 0xFF) {
                wanted.emplace_back("", b);  // refused, with its message
                continue;
            }
            // The offset is added and the sum wrapped to 16 bits: c:0xFFFF with offset 2 gives
            // 0x10001 & 0xFFFF = 0x0001.
            const int64_t address = int64_t(at->offset) + intArg(b, "offset", 0);
            wanted.emplace_back("*" + debugger::hex4(static_cast<uint32_t>(address & 0xFFFF)), b);
        }
    respond(r, {{"breakpoints", replaceBreakpoints("instruction", BreakpointKind::Instruction, wanted)}});
}

// No exception filters are offered, so the answer is always an empty list.
void Adapter::onSetExceptionBreakpoints(const Request& r) { respond(r, {{"breakpoints", json::array()}}); }

// A variable of the Variables view (by its container and name) or an expression: its C
// expression is the data id, when it lives in memory.
void Adapter::onDataBreakpointInfo(const Request& r) {
    // A nested variable listed by onVariables is found again under its reference and name, giving
    // its full C expression rather than the short name.
    const int64_t ref = intArg(r.arguments, "variablesReference", 0);
    const std::string name = stringArg(r.arguments, "name");
    auto it = names_.find({ref, name});
    const std::string expression = it != names_.end() ? it->second : name;
    // Frame ids are levels plus one, as onStackTrace hands them out; a missing id defaults to 1,
    // meaning level 0, and ids below 1 clamp to level 0.
    const int frame = static_cast<int>(std::max<int64_t>(0, intArg(r.arguments, "frameId", 1) - 1));
    std::lock_guard<std::mutex> lock(engineMutex_);
    debugger::Result<VariableView> v = engine_->evaluate(expression, 0, frame);
    if (!v || !v->memory)
        return respond(r, {{"dataId", nullptr}, {"description", v ? name + " is not in memory" : v.error}});
    // The expression itself is the data id that setDataBreakpoints later passes to the engine.
    respond(r, {{"dataId", expression},
                {"description", "write to " + expression + " (" + v->memory->text() + ", " + std::to_string(v->memory->size) +
                                    " byte" + (v->memory->size == 1 ? "" : "s") + ")"},
                {"accessTypes", json::array({"write"})},
                {"canPersist", false}});
}

void Adapter::onSetDataBreakpoints(const Request& r) {
    std::lock_guard<std::mutex> lock(engineMutex_);
    // The whole set of data breakpoints is replaced on each request, as with the other kinds.
    for (int id : breakpoints_["data"]) engine_->deleteBreakpoint(id);
    breakpoints_["data"].clear();
    json out = json::array();
    auto list = r.arguments.find("breakpoints");
    if (list != r.arguments.end() && list->is_array())
        for (const json& b : *list) {
            if (!b.is_object()) continue;
            const std::string access = stringArg(b, "accessType");
            // An empty access type is taken as a write; read and readWrite are refused.
            if (!access.empty() && access != "write") {
                out.push_back({{"verified", false}, {"message", "Only a write to a variable can stop the target."}});
                continue;
            }
            debugger::Result<int> id = engine_->setWatchpoint(stringArg(b, "dataId"));
            if (!id) {
                out.push_back({{"verified", false}, {"message", id.error}});
                continue;
            }
            breakpoints_["data"].push_back(*id);
            out.push_back({{"verified", true}, {"id", *id}});
        }
    respond(r, {{"breakpoints", out}});
}

// ---- Run control ---------------------------------------------------------------------------

void Adapter::onContinue(const Request& r) {
    // Responding first keeps the response ahead of the stopped event the worker sends.
    respond(r, {{"allThreadsContinued", true}});
    startRun(RunKind::Continue);
}

void Adapter::onPause(const Request& r) {
    respond(r);
    // While running, the flag makes the watcher repeat the pause and makes a run command's stop
    // read as a pause.
    if (running_) {
        pauseRequested_ = true;
        engine_->pause();  // as Ctrl-C: the stop goes to the driver from here
    } else {
        // A target already stopped needs no pause; the editor is told it has stopped so that its
        // state matches.
        send(event("stopped", {{"reason", "pause"}, {"threadId", 1}, {"allThreadsStopped", true}}));
    }
}

void Adapter::onNext(const Request& r) {
    // "instruction" granularity steps one machine instruction; any other value steps a source
    // line.
    const bool instruction = stringArg(r.arguments, "granularity") == "instruction";
    respond(r);
    startRun(instruction ? RunKind::NextInstruction : RunKind::Next);
}

void Adapter::onStepIn(const Request& r) {
    const bool instruction = stringArg(r.arguments, "granularity") == "instruction";
    respond(r);
    startRun(instruction ? RunKind::StepInstruction : RunKind::Step);
}

void Adapter::onStepOut(const Request& r) {
    // Step out runs the engine's finish, whose stop may carry a returned value.
    respond(r);
    startRun(RunKind::Finish);
}

void Adapter::onThreads(const Request& r) {
    // One thread, id 1, as every stopped event reports.
    respond(r, {{"threads", json::array({{{"id", 1}, {"name", "8051"}}})}});
}

// ---- Stack, scopes, variables --------------------------------------------------------------

std::string Adapter::sourcePath(const std::string& file) const {
    namespace fs = std::filesystem;
    // A relative name is joined to sourceDir_; for example sourceDir_ "/p/build" and "../src/a.c"
    // give "/p/src/a.c".
    fs::path p = fs::path(file).is_absolute() ? fs::path(file) : fs::path(sourceDir_) / file;
    std::error_code ec;
    fs::path full = fs::absolute(p, ec);
    // If making the path absolute fails, the joined path is normalized as it is.
    return (ec ? p : full).lexically_normal().string();
}

char Adapter::formatOf(const json& arguments) {
    auto f = arguments.find("format");
    // 'x' when the request's format asks for hex, else 0, which leaves the engine's default
    // format.
    return f != arguments.end() && f->is_object() && boolArg(*f, "hex", false) ? 'x' : 0;
}

const debugger::Frame* Adapter::frameAt(int level) {
    // Fills the cache under the lock on first use after a stop; if the engine fails, the cache
    // stays empty and every level gives nullptr.
    if (frames_.empty()) {
        std::lock_guard<std::mutex> lock(engineMutex_);
        if (debugger::Result<std::vector<debugger::Frame>> frames = engine_->frames(kMaxFrames)) frames_ = *frames;
    }
    return level >= 0 && static_cast<size_t>(level) < frames_.size() ? &frames_[static_cast<size_t>(level)] : nullptr;
}

json Adapter::variable(const VariableView& v, int frame) {
    // An engine reference n becomes kValues + n in the protocol (5 becomes 1005), which keeps it
    // clear of the fixed scope numbers.
    json out = {{"name", v.name}, {"value", v.text}, {"type", v.type}, {"evaluateName", v.expression},
                {"variablesReference", v.ref > 0 ? kValues + v.ref : 0}};
    if (v.ref > 0) {
        // The container remembers its frame so that its children and assignments to them are
        // evaluated in that frame.
        containers_[v.ref] = {frame, v.namedChildren, v.indexedChildren};
        if (v.namedChildren) out["namedVariables"] = v.namedChildren;
        if (v.indexedChildren) out["indexedVariables"] = v.indexedChildren;
    }
    if (v.memory) out["memoryReference"] = v.memory->text();
    if (!v.settable) out["presentationHint"] = {{"attributes", json::array({"readOnly"})}};
    return out;
}

json Adapter::evaluateBody(const VariableView& v, int frame, const char* resultKey) {
    json var = variable(v, frame);
    // The same fields a listed variable would have, under the key the request expects ("result"
    // for evaluate, "value" for the set requests).
    json body = {{resultKey, v.text}, {"type", v.type}, {"variablesReference", var["variablesReference"]}};
    for (const char* key : {"namedVariables", "indexedVariables", "memoryReference", "presentationHint"})
        if (var.contains(key)) body[key] = var[key];
    return body;
}

void Adapter::onStackTrace(const Request& r) {
    const char format = formatOf(r.arguments);
    std::vector<debugger::Frame> frames;
    uint32_t here = 0;
    {
        std::lock_guard<std::mutex> lock(engineMutex_);
        // The pc is read in case the engine finds no frames at all, so at least one frame can
        // still be shown.
        here = engine_->pc();
        debugger::Result<std::vector<debugger::Frame>> found = engine_->frames(kMaxFrames);
        if (!found) return fail(r, found.error);
        frames = *found;
        // The place recorded at the stop replaces frame 0's own place only while the pc is
        // unchanged.
        if (!frames.empty() && stopPlace_ && stopPlace_->first == frames[0].pc) frames[0].place = stopPlace_->second;
        // In hex format the arguments are read again so that the frame names show them in hex.
        if (format)
            for (debugger::Frame& f : frames)
                if (!f.function.empty()) f.arguments = engine_->arguments(f.level, format);
    }
    // Refreshes the cache that scopes and frameAt read.
    frames_ = frames;
    json list = json::array();
    for (const debugger::Frame& f : frames) {
        const std::string address = "c:" + debugger::hex4(f.pc);
        std::string name = address;
        if (!f.function.empty()) {
            name = f.function + "(";
            for (size_t i = 0; i < f.arguments.size(); ++i)
                name += (i ? ", " : "") + f.arguments[i].name + "=" + f.arguments[i].text;
            name += ")";
        }
        // Ids are levels plus one, so no frame has id 0; the other requests subtract one again.
        json item = {{"id", f.level + 1}, {"name", name}, {"line", 0}, {"column", 0}, {"instructionPointerReference", address}};
        if (f.place.line) {
            item["source"] = {{"name", f.place.file}, {"path", sourcePath(f.place.file)}};
            item["line"] = f.place.line;
            item["column"] = 1;
        }
        list.push_back(item);
    }
    // An empty stack still shows one frame at the pc, so the editor has somewhere to stop.
    if (list.empty())
        list.push_back({{"id", 1}, {"name", "c:" + debugger::hex4(here)}, {"line", 0}, {"column", 0},
                        {"instructionPointerReference", "c:" + debugger::hex4(here)}});
    // Paging: with 6 frames, startFrame 2 and levels 3 give frames 2, 3 and 4; levels 0 or below
    // returns everything from startFrame.
    const int64_t start = std::max<int64_t>(0, intArg(r.arguments, "startFrame", 0));
    const int64_t levels = intArg(r.arguments, "levels", 0);
    json page = json::array();
    for (int64_t i = start; i < int64_t(list.size()) && (levels <= 0 || i < start + levels); ++i) page.push_back(list[i]);
    respond(r, {{"stackFrames", page}, {"totalFrames", list.size()}});
}

void Adapter::onScopes(const Request& r) {
    const int level = static_cast<int>(std::max<int64_t>(0, intArg(r.arguments, "frameId", 1) - 1));
    json scopes = json::array();
    const debugger::Frame* f = frameAt(level);
    // Locals only for frames inside a known function, and only while kLocals + level stays below
    // kValues, i.e. for levels below 900.
    if (f && !f->function.empty() && level < kValues - kLocals)
        scopes.push_back({{"name", "Locals"}, {"presentationHint", "locals"}, {"variablesReference", kLocals + level},
                          {"expensive", false}});
    if (!engine_->symbols().empty())
        scopes.push_back({{"name", "Globals"}, {"variablesReference", kGlobals}, {"expensive", false}});
    // Register groups use references 10 to 99, so at most 90 groups are offered; a group with no
    // name is called "Registers".
    if (RegisterView* view = session_->registerView())
        for (uint32_t g = 0; g < view->groupCount && kRegisterGroups + g < kLocals; ++g) {
            const char* name = view->groups && view->groups[g].name ? view->groups[g].name : "Registers";
            scopes.push_back({{"name", name}, {"presentationHint", "registers"},
                              {"variablesReference", kRegisterGroups + int(g)}, {"expensive", false}});
        }
    // Marked expensive because expanding it reads every named SFR from the target.
    scopes.push_back({{"name", "SFRs"}, {"presentationHint", "registers"}, {"variablesReference", kSfrs}, {"expensive", true}});
    respond(r, {{"scopes", scopes}});
}

void Adapter::onVariables(const Request& r) {
    // The reference picks the source: 1000 and up are engine containers, 100 and up are the locals
    // of level ref - 100, 1 is globals, 2 is SFRs, and 10 to 99 are register groups.
    const int64_t ref = intArg(r.arguments, "variablesReference", 0);
    const char format = formatOf(r.arguments);
    json vars = json::array();
    std::lock_guard<std::mutex> lock(engineMutex_);
    // Each listed variable's expression is recorded under this reference and its name, for
    // setVariable and dataBreakpointInfo.
    auto add = [&](const VariableView& v, int frame) {
        names_[{ref, v.name}] = v.expression;
        vars.push_back(variable(v, frame));
    };
    if (ref >= kValues) {
        auto it = containers_.find(ref - kValues);
        if (it == containers_.end()) return fail(r, "No such variables reference (the target ran since).");
        const Container& c = it->second;
        const std::string filter = stringArg(r.arguments, "filter");
        // A container holds either indexed or named children, so a filter asking for the other
        // kind gets an empty list.
        const bool indexedOnes = c.indexed > 0;
        if ((filter == "indexed" && !indexedOnes) || (filter == "named" && indexedOnes))
            return respond(r, {{"variables", vars}});
        const int64_t start = std::max<int64_t>(0, intArg(r.arguments, "start", 0));
        // A count of 0 or less asks for all children from `start` on.
        const int64_t count = intArg(r.arguments, "count", 0);
        for (const VariableView& v : engine_->children(ref - kValues, static_cast<uint32_t>(start),
                                                       count > 0 ? static_cast<uint32_t>(count) : UINT32_MAX, format))
            add(v, c.frame);
    } else if (ref >= kLocals) {
        const int level = static_cast<int>(ref - kLocals);
        // After a finish, frame 0's Locals begin with the returned value, shown read-only and not
        // expandable.
        if (level == 0 && returned_) {
            VariableView v = *returned_;
            v.name = "Value returned by " + v.expression;
            v.ref = 0;
            v.settable = false;
            vars.push_back(variable(v, 0));
        }
        for (const VariableView& v : engine_->locals(level, format)) add(v, level);
    } else if (ref == kGlobals) {
        for (const VariableView& v : engine_->globals(format)) add(v, 0);
    } else if (ref == kSfrs) {
        // The SFR range 0x80 to 0xFF; only addresses that sfrName knows are listed.
        for (uint32_t address = 0x80; address <= 0xFF; ++address) {
            const char* name = debugger::sfrName(static_cast<uint8_t>(address));
            if (!name) continue;
            uint8_t byte = 0;
            const uint32_t status = session_->read((0xF0u << 24) | address, &byte, 1);
            // A failed read shows the status text in place of the value, and the other SFRs are
            // still listed.
            vars.push_back({{"name", name}, {"value", status ? debugger::memoryStatusText(status) : debugger::hex2(byte)},
                            {"type", "unsigned char"}, {"variablesReference", 0},
                            {"memoryReference", "d:" + debugger::hex2(address)}});
        }
    } else if (ref >= kRegisterGroups) {
        RegisterView* view = session_->registerView();
        const uint32_t g = static_cast<uint32_t>(ref - kRegisterGroups);
        if (!view || !view->rows || g >= view->groupCount) return fail(r, "No such variables reference.");
        // Asks the driver to refresh the rows before their values are read.
        session_->updateRegisterWindow();
        for (uint32_t i = 0; i < view->rowCount; ++i) {
            const RegisterRow& row = view->rows[i];
            // Only this group's rows, and only rows with a name.
            if (row.group != g || row.name[0] == '\0') continue;
            json v = {{"name", rowName(row)}, {"value", fixedText(row.value, sizeof row.value)}, {"variablesReference", 0}};
            if (!row.editable) v["presentationHint"] = {{"attributes", json::array({"readOnly"})}};
            vars.push_back(v);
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
    const char format = formatOf(r.arguments);
    if (name.empty() || value.empty()) return fail(r, "\"setVariable\" needs a name and a value.");
    std::lock_guard<std::mutex> lock(engineMutex_);
    // Variables of the locals, globals and container scopes are assigned through the engine, using
    // the full expression they were listed with.
    if (ref >= kLocals || ref == kGlobals) {
        // The C expression the variable was listed with ("path[1].tag"), or its own name.
        auto it = names_.find({ref, name});
        const std::string target = it != names_.end() ? it->second : name;
        int frame = 0;
        if (ref >= kValues) {
            auto c = containers_.find(ref - kValues);
            if (c == containers_.end()) return fail(r, "No such variables reference (the target ran since).");
            frame = c->second.frame;
        } else if (ref >= kLocals) {
            frame = static_cast<int>(ref - kLocals);
        }
        debugger::Result<VariableView> set = engine_->assign(target, value, format, frame);
        if (!set) return fail(r, set.error);
        return respond(r, evaluateBody(*set, frame, "value"));
    }
    // An SFR or a register-window row takes a number (or a C expression giving one).
    debugger::Evaluator e = engine_->evaluator();
    std::string error;
    std::optional<debugger::Value> v = e.evaluate(value, &error);
    std::optional<int64_t> number = v ? e.integer(*v, &error) : std::nullopt;
    if (!number) return fail(r, error);
    if (ref == kSfrs) {
        std::optional<uint8_t> address = debugger::sfrAddress(name);
        if (!address) return fail(r, "No SFR named " + name + ".");
        // -128 to 0xFF is accepted and stored as its low byte, so -1 writes 0xFF.
        if (*number < -128 || *number > 0xFF) return fail(r, "Bad value \"" + value + "\" for " + name + " (0 to 0xFF).");
        const uint8_t byte = static_cast<uint8_t>(*number);
        const uint32_t status = session_->write((0xF0u << 24) | *address, &byte, 1);
        if (status != 0) return fail(r, "Cannot write " + name + ": " + debugger::memoryStatusText(status) + ".");
        uint8_t now = 0;
        // The SFR is read back, so the response shows what the register actually holds after the
        // write.
        session_->read((0xF0u << 24) | *address, &now, 1);
        return respond(r, {{"value", debugger::hex2(now)}, {"variablesReference", 0}});
    }
    // References below the register groups that are not globals or SFRs name nothing.
    if (ref < kRegisterGroups) return fail(r, "No such variables reference.");
    RegisterView* view = session_->registerView();
    if (!view || !view->rows) return fail(r, "The driver has handed over no register window.");
    RegisterRow* row = nullptr;
    for (uint32_t i = 0; i < view->rowCount && !row; ++i)
        if (lower(rowName(view->rows[i])) == lower(name)) row = &view->rows[i];
    if (!row) return fail(r, "No register \"" + name + "\" in the register window.");
    if (!row->editable) return fail(r, "The register window does not let \"" + name + "\" be changed.");
    // The largest value depends on the row's item code: 0xFF by default, 0xFFFF for items 0x13 and
    // 0x14, 3 for item 0x104 and 1 for the other items from 0x101 to 0x107.
    int64_t limit = 0xFF;
    if (row->item == 0x13 || row->item == 0x14) limit = 0xFFFF;
    if (row->item >= 0x101 && row->item <= 0x107) limit = row->item == 0x104 ? 3 : 1;
    if (*number < 0 || *number > limit)
        return fail(r, "Bad value \"" + value + "\" for " + name + " (0 to " + debugger::hex2(static_cast<uint32_t>(limit)) + ").");
    // Low byte first, then high byte; the last two bytes are always zero.
    const uint8_t bytes[4] = {static_cast<uint8_t>(*number), static_cast<uint8_t>(*number >> 8), 0, 0};
    if (!view->setRowValue(row, bytes)) return fail(r, "The driver refused the new value of " + name + ".");
    session_->updateRegisterWindow();
    // Answers with the row's text as the driver formats it after the refresh.
    respond(r, {{"value", fixedText(row->value, sizeof row->value)}, {"variablesReference", 0}});
}

void Adapter::onSetExpression(const Request& r) {
    const std::string expression = trimmed(stringArg(r.arguments, "expression"));
    const std::string value = trimmed(stringArg(r.arguments, "value"));
    if (expression.empty() || value.empty()) return fail(r, "\"setExpression\" needs an expression and a value.");
    const int frame = static_cast<int>(std::max<int64_t>(0, intArg(r.arguments, "frameId", 1) - 1));
    std::lock_guard<std::mutex> lock(engineMutex_);
    debugger::Result<VariableView> set = engine_->assign(expression, value, formatOf(r.arguments), frame);
    if (!set) return fail(r, set.error);
    respond(r, evaluateBody(*set, frame, "value"));
}

// The Debug Console takes C expressions, and qmx-debug's commands after "-exec "; hovers and
// watches take C expressions.
void Adapter::onEvaluate(const Request& r) {
    const std::string expression = trimmed(stringArg(r.arguments, "expression"));
    const std::string context = stringArg(r.arguments, "context");
    // While the target runs, only Debug Console lines are accepted; hovers and watches are
    // refused.
    if (running_) {
        // While the target runs, a Debug Console line is typed into its UART, ended by a CR
        // as a terminal's Enter key sends it.
        if (context != "repl") return fail(r, "The target is running.");
        std::string error;
        // The untrimmed text is sent, so leading and trailing spaces reach the target as typed.
        if (!session_->sendToTarget(stringArg(r.arguments, "expression") + "\r", &error)) return fail(r, error);
        return respond(r, {{"result", ""}, {"variablesReference", 0}});
    }
    if (context == "repl") {
        if (expression.empty()) return respond(r, {{"result", ""}, {"variablesReference", 0}});
        const std::string prefix = trimmed(kExecPrefix);
        // The word must be followed by whitespace or end the line: "-exec info registers" runs a
        // command, while "-execute" is evaluated as C.
        if (expression.compare(0, prefix.size(), prefix) == 0 &&
            (expression.size() == prefix.size() || std::isspace(static_cast<unsigned char>(expression[prefix.size()]))))
            return execCommand(r, trimmed(expression.substr(prefix.size())));
    }
    // An empty hover or watch expression is refused; an empty Debug Console line was answered
    // above with an empty result.
    if (expression.empty()) return fail(r, "Nothing to evaluate.");
    const int frame = static_cast<int>(std::max<int64_t>(0, intArg(r.arguments, "frameId", 1) - 1));
    std::lock_guard<std::mutex> lock(engineMutex_);
    debugger::Result<VariableView> v = engine_->evaluate(expression, formatOf(r.arguments), frame);
    if (!v) return fail(r, v.error);
    respond(r, evaluateBody(*v, frame, "result"));
}

// ---- Memory --------------------------------------------------------------------------------

// A memory reference is SPACE:ADDRESS as qmx-debug's x command takes it ("x:0x0100", "d:0x30",
// "c:0x00A5"): variables, SFRs and frames hand out references in that form.
void Adapter::onReadMemory(const Request& r) {
    std::string error;
    std::optional<debugger::Address> at =
        debugger::parseAddress(stringArg(r.arguments, "memoryReference"), debugger::codeSpace(), &error);
    if (!at) return fail(r, error);
    // The offset is added to the reference's address before range checks; only a start inside the
    // space is accepted.
    const int64_t start = int64_t(at->offset) + intArg(r.arguments, "offset", 0);
    const int64_t count = intArg(r.arguments, "count", 0);
    if (count < 0) return fail(r, "\"count\" is negative.");
    if (start < 0 || start >= int64_t(at->space->size))
        return fail(r, "The address is outside " + std::string(at->space->name) + " memory.");
    at->offset = static_cast<uint32_t>(start);
    // The read is cut at the end of the space; for a 256-byte space, start 0xF0 and count 32 read
    // 16 bytes and report the other 16 as unreadable.
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(count, at->space->size - start));
    std::vector<uint8_t> bytes(n);
    uint32_t status = 0;
    if (n) {
        std::lock_guard<std::mutex> lock(engineMutex_);
        status = session_->read(at->target(), bytes.data(), n);
    }
    json body = {{"address", at->text()}};
    if (status != 0) {
        // A failed read marks every requested byte unreadable and explains why in the Debug
        // Console.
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
    // The whole write must fit in the space, or nothing is written.
    if (start < 0 || start + int64_t(data->size()) > int64_t(at->space->size))
        return fail(r, "The bytes do not fit in " + std::string(at->space->name) + " memory.");
    at->offset = static_cast<uint32_t>(start);
    uint32_t status = 0;
    if (!data->empty()) {
        std::lock_guard<std::mutex> lock(engineMutex_);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data->data());
        const uint32_t n = static_cast<uint32_t>(data->size());
        // Code space is written with writeCode, every other space with write.
        status = at->space->code == 0xFF ? session_->writeCode(at->target(), bytes, n) : session_->write(at->target(), bytes, n);
    }
    if (status != 0) return fail(r, "Cannot write " + at->text() + ": " + debugger::memoryStatusText(status) + ".");
    // Every byte is reported written, since a failed write has already been answered above.
    respond(r, {{"offset", 0}, {"bytesWritten", data->size()}});
}

void Adapter::onDisassemble(const Request& r) {
    std::string error;
    std::optional<debugger::Address> at =
        debugger::parseAddress(stringArg(r.arguments, "memoryReference"), debugger::codeSpace(), &error);
    if (!at) return fail(r, error);
    // Only code memory can be disassembled, so every other space is refused.
    if (at->space->code != 0xFF) return fail(r, "Only code memory (c:) holds instructions.");
    const int64_t base = int64_t(at->offset) + intArg(r.arguments, "offset", 0);
    const int64_t skip = intArg(r.arguments, "instructionOffset", 0);
    // At most 4096 instructions per request; a negative count gives none.
    const int64_t count = std::clamp<int64_t>(intArg(r.arguments, "instructionCount", 0), 0, 4096);
    // Three zero bytes past 0xFFFF let an instruction at the very end be decoded without reading
    // past the buffer.
    std::vector<uint8_t> code(0x10003, 0);
    {
        std::lock_guard<std::mutex> lock(engineMutex_);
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
        // Decoding starts 3 bytes per wanted instruction plus 16 bytes before `first`, and records
        // each start up to `first`; for base 0x0100 and skip -2 it begins at 0x00EA.
        for (int64_t a = std::max<int64_t>(0, first + 3 * skip - 16); a < first; a += lengthAt(a)) starts.push_back(a);
        const int64_t back = std::min<int64_t>(-skip, int64_t(starts.size()));
        // Takes the start -skip places before `first`; near address 0, when fewer starts exist, it
        // takes the earliest one found.
        first = back ? starts[starts.size() - back] : first;
    } else {
        // A positive skip walks forward one decoded instruction at a time.
        for (int64_t i = 0; i < skip && first < 0x10000; ++i) first += lengthAt(first);
    }
    const debugger::ProgramSymbols& symbols = engine_->symbols();
    json list = json::array();
    int64_t a = first;
    std::string lastFile;
    for (int64_t i = 0; i < count; ++i) {
        // Past the end of code space, placeholder entries marked invalid keep the reply at `count`
        // entries.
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
        // The symbol is given only on the instruction where a function begins.
        if (const cdb::Function* f = symbols.functionAt(static_cast<uint32_t>(a)); f && f->start && *f->start == a)
            item["symbol"] = f->name;
        if (std::optional<debugger::LineRange> line = symbols.lineAt(static_cast<uint32_t>(a))) {
            item["line"] = line->line;
            // The source location is sent only when the file differs from the previous
            // instruction's, so a run of lines from one file names it once.
            if (line->file != lastFile) item["location"] = {{"name", line->file}, {"path", sourcePath(line->file)}};
            lastFile = line->file;
        }
        list.push_back(item);
        a += length;
    }
    respond(r, {{"instructions", list}});
}

}  // namespace qmx::dap
