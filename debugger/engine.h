// The debugging engine: everything qmx-debug and qmx-dap know about the program and the target,
// as typed results. It owns the loaded program and its symbols, the breakpoints (with the
// conditions and log messages it evaluates itself), the run commands and their stops, the
// frames found on the stack and the value trees of C expressions. It prints nothing: a front
// end formats what it returns, and hears the few things that happen during a run (a log
// message, a notice) through its callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console.h"
#include "expression.h"
#include "hostkit.h"
#include "ihex/ihex.h"
#include "session.h"
#include "symbols.h"
#include "values.h"

namespace qmx::debugger {

// A place in the program a user names: FUNC, FILE:LINE, LINE, *ADDR or ADDR.
struct Location {
    uint32_t address = 0;
    std::string file;
    uint32_t line = 0;
};

// A source line at a code address; `atStart` when the address starts the line.
struct SourcePlace {
    std::string file;
    uint32_t line = 0;
    bool atStart = false;
};

// Where a value lives in the target, for a memory view.
struct MemoryRef {
    uint8_t space = 0;     // host space code (0xFF code, 0xF0 data, 0xF3 idata, 0x01 xdata, 0xFE pdata)
    uint32_t address = 0;
    uint32_t size = 0;
    std::string text() const;  // "x:0x0100"
};

// One node of a value tree. Children are fetched on demand through `Engine::children(ref)`;
// a reference stays valid until the target runs again.
struct VariableView {
    std::string name;        // "origin", "x", "[3]"
    std::string expression;  // the C expression that gives it again ("origin.x", "path[1].name[3]")
    std::string type;        // "struct point", "unsigned char [8]"
    std::string text;        // the value as C shows it, in the requested format
    std::optional<MemoryRef> memory;
    bool settable = false;
    uint32_t namedChildren = 0;    // struct members, a pointer's target
    uint32_t indexedChildren = 0;  // array elements
    int64_t ref = 0;               // > 0 when it has children
};

struct Breakpoint {
    int id = 0;
    uint32_t address = 0;
    std::string file;  // set from FILE:LINE, LINE or FUNC: the line it stands for
    uint32_t line = 0;
    bool temporary = false;
    std::string condition;   // a C expression: the stop is kept only when it is true
    std::string logMessage;  // the text is logged ({EXPR} replaced) and the target goes on
    std::string command;     // the driver's own command breakpoint
    int hits = 0;            // stops and crossings counted so far
    int32_t armedCount = 1;  // crossings until the next stop (the driver's count)
    hostkit::HostBreakpoint* host = nullptr;
    bool enabled() const;
    int32_t remainingCount() const;
};

// A variable whose bytes stop the target when they change. The engine runs the target one
// instruction at a time while one is set and compares the bytes after each.
struct Watchpoint {
    int id = 0;  // numbered with the breakpoints
    std::string expression;
    MemoryRef memory;
    std::vector<uint8_t> bytes;  // as last seen
    std::string text;            // the value as last seen
    int frame = 0;
    int hits = 0;
    bool enabled = true;
};

struct BreakpointSpec {
    std::string location;  // empty: the PC
    bool temporary = false;
    int32_t count = 1;     // stop the COUNT-th time (the driver counts)
    std::string command;   // the driver runs it on every crossing
    std::string condition;
    std::string logMessage;
};

struct Stop {
    enum class Reason {
        Breakpoint,  // `breakpoints` names them
        Step,        // a step, next, until or advance ended where it should
        Finish,      // the function returned; `returned` holds its value when it has one
        Pause,       // the user stopped it
        Entry,       // the program was (re)started and waits at its first instruction
        Failed,      // the driver reported an error during the run (its line was shown)
        LinkLost,    // the emulator is gone
        Watchpoint,  // a watched variable changed: `watchpoint`, `oldValue`, `newValue`
    } reason = Reason::Step;
    int watchpoint = 0;
    std::string oldValue, newValue;
    std::vector<int> breakpoints;
    bool temporary = false;  // the breakpoint hit was temporary (and is deleted now)
    uint32_t pc = 0;
    std::string function;    // empty outside every known function
    SourcePlace place;       // the line of the stop (a hit breakpoint's own line first)
    bool newFrame = true;    // a front end shows the frame's header line
    std::optional<VariableView> returned;
};

struct Frame {
    int level = 0;
    uint32_t pc = 0;
    std::string function;  // empty when no function holds the PC
    SourcePlace place;
    std::vector<VariableView> arguments;
};

enum class RunKind { Continue, Step, Next, StepInstruction, NextInstruction, Finish, Until };

// A result or the reason there is none, in words a user can act on.
template <typename T>
struct Result {
    std::optional<T> value;
    std::string error;
    static Result fail(std::string why) { return {std::nullopt, std::move(why)}; }
    explicit operator bool() const { return value.has_value(); }
    T& operator*() { return *value; }
    const T& operator*() const { return *value; }
    T* operator->() { return &*value; }
    const T* operator->() const { return &*value; }
};

class Engine {
public:
    Engine(Session& session, Console& console);

    Session& session() { return session_; }
    const ProgramSymbols& symbols() const { return symbols_; }
    const std::optional<ihex::Image64K>& image() const { return image_; }

    // What happens during a run that a front end shows: a log message, and notices in words
    // (stepping through code without lines, breakpoints set again...).
    std::function<void(const std::string&)> onLog;
    std::function<void(const std::string&)> onNotice;

    // ---- Program ----
    struct LoadSummary {
        std::string loaded;   // the loader's summary line
        std::string symbols;  // "Reading symbols from ...", or empty
        std::string warning;  // a damaged record of the debug file, or empty
    };
    // Intel HEX into code memory, its debug file (NAME.cdb, else NAME.map) beside it, then a reset.
    Result<LoadSummary> load(const std::string& path);
    struct SymbolSummary {
        std::string text;     // "Reading symbols from ..."
        std::string warning;
    };
    Result<SymbolSummary> loadSymbols(const std::string& path);
    std::string programName() const { return programName_; }
    // After a reconnection: the notices to show when the emulator lost what this session wrote.
    std::vector<std::string> checkProgramAfterReconnection();

    // ---- Places ----
    Result<std::vector<Location>> resolve(const std::string& text);
    // The source line at `pc`; a hit breakpoint's own line and the place a run was told to
    // reach are preferred when the address starts both.
    SourcePlace placeOf(uint32_t pc, const Breakpoint* hit = nullptr) const;
    uint32_t pc();

    // ---- Breakpoints ----
    Result<int> setBreakpoint(const BreakpointSpec& spec);
    bool deleteBreakpoint(int id);
    bool enableBreakpoint(int id, bool enable);
    bool setIgnoreCount(int id, uint32_t count);
    Result<bool> setCondition(int id, const std::string& condition);
    const std::vector<Breakpoint>& breakpoints() const { return breakpoints_; }
    const Breakpoint* breakpoint(int id) const;
    const Breakpoint* breakpointAt(uint32_t pc) const;  // an enabled one
    // A new driver session knows none of them: they are handed over again.
    std::vector<int> rearmBreakpoints();
    // Watches the bytes of an lvalue in memory: a continue then runs the target one
    // instruction at a time and stops after the instruction that changed them.
    Result<int> setWatchpoint(const std::string& expression, int frame = 0);
    const std::vector<Watchpoint>& watchpoints() const { return watchpoints_; }

    // ---- Running ----
    // Runs as `kind` says (`count` times for the steps); `location` for Until. A pause from
    // another thread goes through `pause()`.
    Result<Stop> resume(RunKind kind, uint32_t count = 1, const std::string& location = "");
    // Resets the target and stops at its first instruction.
    Stop restart();
    void pause();

    // ---- Frames and values ----
    Result<std::vector<Frame>> frames(int max = 32);
    // The value of a C expression as seen from frame `frame` (0 is the innermost). `format`
    // is 0 (natural), 'x', 'd', 'c' or 't'.
    Result<VariableView> evaluate(const std::string& expression, char format = 0, int frame = 0);
    std::vector<VariableView> children(int64_t ref, uint32_t start = 0, uint32_t count = UINT32_MAX, char format = 0);
    // Stores `value` (a C expression) into the lvalue `target`.
    Result<VariableView> assign(const std::string& target, const std::string& value, char format = 0, int frame = 0);
    // The program's variables: the function's locals at frame `frame`, or every global and static.
    std::vector<VariableView> locals(int frame, char format = 0);
    std::vector<VariableView> arguments(int frame, char format = 0);
    std::vector<VariableView> globals(char format = 0);
    // An evaluator that sees the variables of frame `frame`, for front ends that work on
    // values themselves.
    Evaluator evaluator(int frame = 0) { return evaluatorFor(frame); }

    // ---- Code ----
    // Code bytes from the loaded image where it defines them, else from the target.
    void codeBytes(uint32_t address, uint8_t* out, uint32_t count);
    uint8_t readSfr(uint8_t address);

private:
    // One driver run with the engine's own breakpoint rules on top: a stop on a breakpoint
    // whose condition is false, or on a logpoint, goes on running; a run that the driver
    // ended by stepping out of an interrupt routine goes on too when `goOn` is set.
    // `targets` are places the run was sent to: a stop there ends it whatever breakpoint is
    // there too.
    Session::RunOutcome run(uint32_t code, uint32_t count, uint32_t address, bool goOn);
    Session::RunOutcome runUntil(uint32_t code, uint32_t count, uint32_t address, bool goOn,
                                 const std::set<uint32_t>& targets);
    // Runs until one of `addresses` (temporary breakpoints beside the user's) or a breakpoint;
    // false when they do not fit the emulator's real-time breakpoints.
    bool runToAny(const std::vector<uint32_t>& addresses, Session::RunOutcome* outcome, bool goOn);
    bool stepOverCallAt(uint32_t pc, Session::RunOutcome* outcome, bool* stepped);
    bool singleStepLine(bool into, Session::RunOutcome* outcome);
    Session::RunOutcome stepLines(bool into, uint32_t count);
    Session::RunOutcome stepInstructions(bool over, uint32_t count);
    // A continue while watchpoints are set; the one that changed, or 0.
    Session::RunOutcome watchRun(Stop* changed);
    // True when the target stopped on a breakpoint that should not end the run.
    bool passesBreakpoint(uint32_t pc);
    Stop stopAfter(const Session::RunOutcome& outcome, RunKind kind, std::optional<uint32_t> functionBefore);
    std::string logText(const std::string& message);
    // What a function that just returned gives back (SDCC returns in DPL, DPH, B and A).
    std::optional<VariableView> returnValue(const cdb::Function& f);
    int realTimeBreakpointLimit() const;
    void toggle(Breakpoint& b, bool on);
    // AG_BreakFunc `code` on a breakpoint of the host's list.
    bool breakFunc(uint32_t code, BreakpointNode& node);
    bool handOver(BreakpointNode& node);
    void withdraw(hostkit::HostBreakpoint& host);  // the driver lets it go, then the host's list

    // Where a line step from `from` in `f` can first get to: every path of the function's code
    // from there, calls run over, is followed until it reaches one of `stops` (collected in
    // `reached`) or a RET (`returns`). False when a path goes where it cannot be followed (an
    // indirect jump, a jump out of the function).
    bool lineSuccessors(uint32_t from, const cdb::Function& f, const std::set<uint32_t>& stops,
                        std::set<uint32_t>* reached, bool* returns);
    // SP and internal RAM up to it, read once while the target stays as it is.
    bool readStack(uint32_t* sp, std::vector<uint8_t>* stack);
    // The frame pointer of a reentrant function's frame whose return address ends at `slot`:
    // its prologue pushed the caller's _bp right above the return address and set _bp there.
    std::optional<uint8_t> framePointerOf(const cdb::Function& f, uint32_t slot);
    std::optional<uint32_t> returnAddress(const cdb::Function& f, uint32_t pc, uint32_t sp,
                                          const std::vector<uint8_t>& stack, uint32_t* slot);
    Evaluator evaluatorFor(int frame);
    // An evaluator that sees the names visible from code at `at`.
    Evaluator evaluatorAt(uint32_t at, std::optional<uint8_t> framePointer = std::nullopt);
    // Reads and writes of the target; `framePointer` answers a read of _bp (an outer frame's).
    TargetAccess targetAccess(std::optional<uint8_t> framePointer = std::nullopt);
    VariableView view(Evaluator& e, Value v, const std::string& name, const std::string& expression, char format,
                      int frame);
    std::vector<std::string> parameterNames(const cdb::Function& f) const;

    Session& session_;
    Console& console_;
    ProgramSymbols symbols_;
    std::optional<ihex::Image64K> image_;
    std::string programName_;
    int checkedConnections_ = 0;
    std::vector<Breakpoint> breakpoints_;
    std::vector<Watchpoint> watchpoints_;
    int nextBreakpoint_ = 1;
    std::optional<Location> namedStop_;  // while a stop at a named place is reported
    bool questionAnswered_ = false;      // the driver asked to step out of an interrupt routine
    // Values handed out since the target last ran, by reference.
    struct Handle {
        Value value;
        std::string expression;
        int frame = 0;
    };
    std::vector<Handle> handles_;
    std::vector<uint32_t> framePcs_;  // frame level -> its PC, from the last stack walk
    std::vector<std::optional<uint8_t>> frameBps_;  // frame level -> a reentrant frame's _bp
    // What was read of the stopped target, kept while the session reports no change to it
    // (a run, a write, a reset, a register set): SP, PSW and internal RAM 0..SP.
    struct Snapshot {
        uint64_t changes = UINT64_MAX;
        std::optional<uint8_t> sp, psw;
        std::vector<uint8_t> ram;
        bool ramRead = false;
    };
    Snapshot snapshot_;
    Snapshot& snapshot();
};

}  // namespace qmx::debugger
