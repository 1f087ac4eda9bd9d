// The commands of qmx-debug and the rules gdb users expect from them: unique prefixes and
// short aliases, an empty line that repeats the last step or examine, breakpoints numbered
// from 1. Each command plays its part of the IDE through the Session.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "command_table.h"
#include "console.h"
#include "expression.h"
#include "hostkit.h"
#include "ihex/ihex.h"
#include "session.h"
#include "symbols.h"
#include "values.h"

namespace qmx::debugger {

class Debugger {
public:
    Debugger(Session& session, Console& console);

    // Executes one command line; false when the command failed (its message is shown). An
    // empty line repeats the last step or examine when `allowRepeat` is set.
    bool execute(const std::string& line, bool allowRepeat = true);
    bool quitRequested() const { return quit_; }

    // `load FILE`: Intel HEX into code memory, then the target is reset to 0x0000. The
    // program's debug file (FILE.cdb, else the linker's FILE.map) is read when it is there.
    bool load(const std::string& path);
    // `symbol-file FILE`: SDCC's debug file (.cdb) or the linker's map (.map).
    bool loadSymbols(const std::string& path, bool quiet);
    const ProgramSymbols& symbols() const { return symbols_; }

    static const CommandTable& commandTable();

private:
    struct Breakpoint {
        int number;
        Address address;
        bool temporary;
        hostkit::HostBreakpoint* host;
        std::string file;   // set from FILE:LINE, LINE or FUNC: the line it stands for
        uint32_t line = 0;
        int hits = 0;
        int32_t armedCount = 1;  // crossings until the next stop (if COUNT, ignore)
    };

    // A place in the program a command names: FUNC, FILE:LINE, LINE, *ADDR or ADDR.
    struct Location {
        uint32_t address = 0;
        std::string file;
        uint32_t line = 0;
    };
    enum class StopKind { Instruction, Line, Run, Finish };

    bool dispatch(const std::string& command, const std::string& rest);
    bool cmdBreak(const std::string& rest, bool temporary);
    bool cmdDelete(const std::string& rest);
    bool cmdEnable(const std::string& rest, bool enable);
    bool cmdInfo(const std::string& rest);
    bool cmdStep(const std::string& rest);
    bool cmdUntil(const std::string& rest);
    bool cmdContinue(const std::string& rest);
    bool cmdExamine(const std::string& suffix, const std::string& rest);
    bool cmdSet(const std::string& rest);
    bool cmdPrint(const std::string& suffix, const std::string& rest);
    bool cmdOptions(const std::string& rest);
    bool cmdHelp(const std::string& rest);

    bool infoBreakpoints();
    bool infoRegisters();
    bool infoTarget();
    void rearmBreakpoints();
    bool infoLine(const std::string& rest);
    bool infoSymbol(const std::string& rest);
    bool infoAddress(const std::string& rest);
    bool infoFunctions(const std::string& rest);
    bool infoVariables(const std::string& rest);
    bool infoDisplay();

    // ---- C level ----
    bool cmdLineStep(const std::string& rest, bool into);
    bool cmdInstructionStep(const std::string& rest, bool over);
    bool cmdFinish(const std::string& rest);
    bool cmdAdvance(const std::string& rest, const char* name);
    bool cmdBacktrace(const std::string& rest);
    bool cmdList(const std::string& rest);
    bool cmdDisplay(const std::string& suffix, const std::string& rest);
    bool cmdUndisplay(const std::string& rest);
    bool cmdIgnore(const std::string& rest);
    bool setVariable(const std::string& text);
    bool printExpression(char format, const std::string& text);

    std::optional<std::vector<Location>> parseLocation(const std::string& text, std::string* error);
    // "main () at hello.c:27", "0x00D4 in main () at hello.c:31", "c:0x00D4"
    std::string frameText(uint32_t pc, const Breakpoint* hit);
    // The source line at `pc` (line 0 when there is none), and whether `pc` starts it; a hit
    // breakpoint set on a line names that line.
    struct SourcePlace {
        std::string file;
        uint32_t line = 0;
        bool atStart = false;
    };
    SourcePlace sourcePlace(uint32_t pc, const Breakpoint* hit) const;
    // The stop's place as a source line ("27\tvoid main(void)") or the instruction.
    void showStopPlace(uint32_t pc, bool header, const std::string& prefix, const Breakpoint* hit);
    void showDisplays();
    Evaluator evaluator();
    uint8_t readSfr(uint8_t address);
    // Code bytes from the loaded image where it defines them, else from the target.
    void codeBytes(uint32_t address, uint8_t* out, uint32_t count);
    std::string disassembleAt(uint32_t pc, const uint8_t* bytes);
    // The return address of the frame of `f` whose stack top is `sp` (its slot in `slot`):
    // the first pair of stack bytes, from the top down, that follows a call of `f` (any
    // code address for an interrupt function), read from `stack` (idata 0..sp).
    std::optional<uint32_t> returnAddress(const cdb::Function& f, uint32_t pc, uint32_t sp,
                                          const std::vector<uint8_t>& stack, uint32_t* slot);
    bool readStack(uint32_t* sp, std::vector<uint8_t>* stack);
    // Runs until one of `addresses` (temporary breakpoints beside the user's) or a breakpoint;
    // false when they do not fit the emulator's real-time breakpoints.
    bool runToAny(const std::vector<uint32_t>& addresses, Session::RunOutcome* outcome);
    int realTimeBreakpointLimit() const;
    // One source line of `next`/`step` by single steps, stepping over calls by running to
    // their return (for when the line's successors need too many breakpoints).
    bool singleStepLine(bool into, Session::RunOutcome* outcome);
    bool stepOverCallAt(uint32_t pc, Session::RunOutcome* outcome, bool* stepped);
    const Breakpoint* breakpointAt(uint32_t pc) const;
    bool setMemory(const std::vector<std::string>& words);
    bool setRegister(const std::vector<std::string>& words);

    // After a step, run-to or go: the stop's reason and place, the register window updated.
    bool reportStop(const Session::RunOutcome& outcome, const char* what, StopKind kind = StopKind::Instruction,
                    std::optional<uint32_t> functionBefore = std::nullopt);
    void showLocation(uint32_t pc);
    bool examine(const Address& address, uint32_t count, char format, uint32_t* next);
    std::vector<Breakpoint*> selectBreakpoints(const std::string& rest, bool* ok);
    void deleteBreakpoint(int number);
    uint32_t currentPc();
    bool fail(const std::string& message);
    bool needIdle(const char* what);

    Session& session_;
    Console& console_;
    bool quit_ = false;
    std::vector<Breakpoint> breakpoints_;
    int nextBreakpoint_ = 1;
    std::string repeatLine_;       // what an empty line runs
    bool registersDirty_ = true;   // the window was not updated since memory or registers changed
    int commandDepth_ = 0;         // > 0 while a breakpoint's command runs
    ProgramSymbols symbols_;
    std::optional<ihex::Image64K> image_;  // the loaded program
    std::string programName_;              // its file name, as the user knows it
    int checkedConnections_ = 0;           // the connection the code memory was last checked on
    // After a reconnection: the emulator may have restarted and lost the program.
    void checkProgramAfterReconnection();
    bool executeLine(const std::string& rawLine, bool allowRepeat);
    struct Display {
        int number;
        std::string expression;
        char format;
    };
    std::vector<Display> displays_;
    int nextDisplay_ = 1;
    int valueNumber_ = 0;          // gdb's $N of the last value printed
    std::string listFile_;         // where the next "list" goes on
    std::optional<Location> namedStop_;  // while an until/advance reports its stop: the place named
    uint32_t listNext_ = 0;
};

}  // namespace qmx::debugger
