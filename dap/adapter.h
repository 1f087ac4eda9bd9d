// qmx-dap's requests: a Debug Adapter Protocol front end over qmx-debug's session and
// commands. The session (driver library through hostkit, the virtual emulator or a serial
// port) and the debugger's commands do the work; the adapter turns requests into commands and
// their output into responses and events. Runs and steps go on a worker thread so that a pause
// from the request thread stops the target while the driver is still inside the go.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    struct Captured {
        bool ok = false;
        std::vector<std::string> lines;
    };
    using Handler = void (Adapter::*)(const Request&);

    void send(json message);
    void respond(const Request& r, json body = json::object());
    void fail(const Request& r, const std::string& message);
    void output(const std::string& category, const std::string& text);

    // Runs a debugger command on this thread and returns what it printed (also sent as
    // console output when `echo` is set).
    Captured command(const std::string& line, bool echo);
    // A run or step on the worker thread; the stopped (or terminated) event follows.
    void startRun(const std::string& line, const char* reason);
    void runJob(const std::string& line, std::string reason);
    void lostLink();
    void watchLink();
    void stopWorker();
    void closeSession();
    bool needSession(const Request& r);

    std::string sourcePath(const std::string& file) const;
    uint32_t pc();
    std::string printValue(const std::string& expression, bool* ok);

    void onInitialize(const Request& r);
    void onLaunch(const Request& r);
    void onAttach(const Request& r);
    void onSetBreakpoints(const Request& r);
    void onSetFunctionBreakpoints(const Request& r);
    void onSetInstructionBreakpoints(const Request& r);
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
    void onEvaluate(const Request& r);
    void onReadMemory(const Request& r);
    void onWriteMemory(const Request& r);
    void onDisassemble(const Request& r);
    void onRestart(const Request& r);
    void onTerminate(const Request& r);
    void onDisconnect(const Request& r);

    bool open(const Request& r, bool load);
    // Breakpoints of one kind (a source file, "function" or "instruction"): the old ones are
    // deleted and each new one is made with `break`.
    json replaceBreakpoints(const std::string& key, const std::vector<std::pair<std::string, json>>& wanted);

    std::function<void(const std::string&)> write_;
    std::string argv0_;
    std::mutex writeMutex_;
    int64_t seq_ = 1;

    std::unique_ptr<debugger::Console> console_;
    std::unique_ptr<debugger::Session> session_;
    std::unique_ptr<debugger::Debugger> debugger_;
    std::mutex debuggerMutex_;  // held while a command runs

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
    std::map<std::string, std::vector<int>> breakpoints_;  // kind -> debugger breakpoint numbers
};

}  // namespace qmx::dap
