// qmx-dap's requests: a Debug Adapter Protocol front end over the debugging engine. The
// engine (debugger/engine.h) knows the program, the breakpoints, the stops, the frames and the
// values; the adapter turns requests into engine calls and the engine's typed results into
// responses and events. Runs and steps go on a worker thread so that a pause from the request
// thread stops the target while the driver is still inside the go.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine.h"
#include "protocol.h"

namespace qmx::debugger {
class Console;
class Debugger;
class Session;
}  // namespace qmx::debugger

namespace qmx::dap {

class Adapter {
public:
    // `write` sends one framed message (called from any thread, one at a time); `argv0` finds
    // the driver libraries beside the tool.
    Adapter(std::function<void(const std::string&)> write, std::string argv0);
    ~Adapter();

    // One message body from the client.
    void handle(const std::string& body);
    // A frame that could not be read: answered with an error response.
    void frameError(const std::string& error);
    // The client disconnected (or its input ended): nothing more is read.
    bool finished() const { return finished_; }
    // The input ended without a disconnect: the session is closed.
    void shutdown();

private:
    using Handler = void (Adapter::*)(const Request&);
    using Stop = debugger::Stop;
    using VariableView = debugger::VariableView;

    // Which request made a breakpoint: the stop's reason names it.
    enum class BreakpointKind { Source, Function, Instruction };

    void send(json message);
    void respond(const Request& r, json body = json::object());
    void fail(const Request& r, const std::string& message);
    void output(const std::string& category, const std::string& text);

    // ---- Runs ----
    // A run or step on the worker thread; the stopped (or terminated) event follows.
    void startRun(debugger::RunKind kind);
    void startJob(std::function<debugger::Result<Stop>()> job);
    void reportStop(const debugger::Result<Stop>& result);
    json stoppedBody(const Stop& stop);
    void lostLink();
    void watchLink();
    void stopWorker();
    void closeSession();
    // Forgets what the last stop handed out (value references, frames, the returned value).
    void forgetValues();

    // ---- qmx-debug's commands (the Debug Console's -exec lines) ----
    struct Captured {
        bool ok = false;
        std::vector<std::string> lines;
    };
    // Runs a command on this thread and returns what it printed (also sent as console output
    // when `echo` is set). The caller holds engineMutex_.
    Captured commandLocked(const std::string& line, bool echo);
    void execCommand(const Request& r, const std::string& line);

    // ---- Values ----
    // A value as a DAP variable; its children's references are remembered for `variables`.
    json variable(const VariableView& v, int frame);
    json evaluateBody(const VariableView& v, int frame, const char* resultKey);
    static char formatOf(const json& arguments);
    std::string sourcePath(const std::string& file) const;
    const debugger::Frame* frameAt(int level);

    void onInitialize(const Request& r);
    void onLaunch(const Request& r);
    void onAttach(const Request& r);
    void onSetBreakpoints(const Request& r);
    void onSetFunctionBreakpoints(const Request& r);
    void onSetInstructionBreakpoints(const Request& r);
    void onDataBreakpointInfo(const Request& r);
    void onSetDataBreakpoints(const Request& r);
    void onSetExceptionBreakpoints(const Request& r);
    void onConfigurationDone(const Request& r);
    void onContinue(const Request& r);
    void onPause(const Request& r);
    void onNext(const Request& r);
    void onStepIn(const Request& r);
    void onStepOut(const Request& r);
    void onThreads(const Request& r);
    void onStackTrace(const Request& r);
    void onScopes(const Request& r);
    void onVariables(const Request& r);
    void onSetVariable(const Request& r);
    void onSetExpression(const Request& r);
    void onEvaluate(const Request& r);
    void onReadMemory(const Request& r);
    void onWriteMemory(const Request& r);
    void onDisassemble(const Request& r);
    void onRestart(const Request& r);
    void onTerminate(const Request& r);
    void onDisconnect(const Request& r);

    bool open(const Request& r, bool load);
    // Breakpoints of one kind (a source file, "function" or "instruction"): the old ones are
    // deleted and each new one is made by the engine from its location and the DAP fields.
    json replaceBreakpoints(const std::string& key, BreakpointKind kind,
                            const std::vector<std::pair<std::string, json>>& wanted);

    std::function<void(const std::string&)> write_;
    std::string argv0_;
    std::mutex writeMutex_;
    int64_t seq_ = 1;

    std::unique_ptr<debugger::Console> console_;
    std::unique_ptr<debugger::Session> session_;
    std::unique_ptr<debugger::Engine> engine_;
    std::unique_ptr<debugger::Debugger> commands_;  // qmx-debug's commands, for -exec
    std::mutex engineMutex_;  // held while the engine (or a command) works

    bool initialized_ = false;
    bool configured_ = false;
    bool stopOnEntry_ = false;
    std::atomic<bool> finished_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> pauseRequested_{false};
    std::atomic<bool> terminated_{false};
    std::string sourceDir_;  // where the debug file's source names are relative to
    std::thread worker_;
    std::thread watcher_;
    std::atomic<bool> stopWatcher_{false};

    std::map<std::string, std::vector<int>> breakpoints_;  // request key -> engine breakpoint ids
    std::map<int, BreakpointKind> breakpointKinds_;        // engine id (= DAP id) -> its request

    // What the last stop handed out; valid until the target runs again.
    struct Container {
        int frame = 0;
        uint32_t named = 0, indexed = 0;
    };
    std::map<int64_t, Container> containers_;                      // engine value ref -> its shape
    std::map<std::pair<int64_t, std::string>, std::string> names_;  // (DAP ref, name) -> C expression
    std::vector<debugger::Frame> frames_;
    std::optional<VariableView> returned_;  // the value the last step out returned
    // Where the last stop is, as the engine named it: a breakpoint's own line, or the place a
    // run was sent to, where several lines start at one address.
    std::optional<std::pair<uint32_t, debugger::SourcePlace>> stopPlace_;
};

}  // namespace qmx::dap
