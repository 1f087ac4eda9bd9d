// The commands of qmx-debug and the rules gdb users expect from them: unique prefixes and
// short aliases, an empty line that repeats the last step or examine, breakpoints numbered
// from 1. Each command plays its part of the IDE through the Session.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "command_table.h"
#include "console.h"
#include "engine.h"
#include "expression.h"
#include "hostkit.h"
#include "ihex/ihex.h"
#include "session.h"
#include "symbols.h"
#include "values.h"

namespace qmx::debugger {

class Debugger {
public:
    // Over an engine shared with another front end, or over one of its own on `session`.
    Debugger(Engine& engine, Console& console);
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
    const ProgramSymbols& symbols() const { return engine_.symbols(); }
    Engine& engine() { return engine_; }

    static const CommandTable& commandTable();

    // Tab completion: what can complete `word`, the last word of `line` (which ends with it):
    // command names first, then file names after load, source, symbol-file and flash, else the
    // program's functions, variables and source files (FILE: for a line).
    std::vector<std::string> completions(const std::string& line, const std::string& word) const;

private:
    Debugger(std::unique_ptr<Engine> engine, Console& console);
    // Breakpoint commands and the engine's messages go to this front end.
    void attach();
    bool dispatch(const std::string& command, const std::string& rest);
    bool cmdBreak(const std::string& rest, bool temporary);
    bool cmdCondition(const std::string& rest);
    bool cmdSend(const std::string& rest);
    // frame_commands.cpp
    static std::string argumentList(const std::vector<VariableView>& arguments);
    void showFrame(const Frame& f);
    bool cmdFrame(const std::string& command, const std::string& rest);
    bool infoFrame();
    bool infoVariablesOf(bool arguments);
    bool cmdType(const std::string& command, const std::string& rest);
    bool cmdWatch(const std::string& rest);
    bool cmdJump(const std::string& rest);
    bool cmdSource(const std::string& rest);
    bool cmdDelete(const std::string& rest);
    bool cmdEnable(const std::string& rest, bool enable);
    bool cmdInfo(const std::string& rest);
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

    // "main () at hello.c:27", "0x00D4 in main () at hello.c:31", "c:0x00D4"
    std::string frameText(uint32_t pc, const SourcePlace& place, const std::string& arguments = "");
    // The stop's place as a source line ("27\tvoid main(void)") or the instruction.
    void showStopPlace(uint32_t pc, const SourcePlace& place, bool header, const std::string& prefix);
    void showDisplays();
    Evaluator evaluator() { return engine_.evaluator(); }
    std::string disassembleAt(uint32_t pc, const uint8_t* bytes);
    bool setMemory(const std::vector<std::string>& words);
    bool setRegister(const std::vector<std::string>& words);

    // After a step, run-to or go: the stop's reason and place, the register window updated.
    bool reportStop(const Result<Stop>& stop, const char* what, bool instruction = false);
    void showLocation(uint32_t pc);
    bool examine(const Address& address, uint32_t count, char format, uint32_t* next);
    std::vector<int> selectBreakpoints(const std::string& rest, bool* ok);
    uint32_t currentPc() { return engine_.pc(); }
    bool fail(const std::string& message);
    bool needIdle(const char* what);
    // After a reconnection: the emulator may have restarted and lost the program.
    void checkProgramAfterReconnection();
    bool executeLine(const std::string& rawLine, bool allowRepeat);

    std::unique_ptr<Engine> ownedEngine_;
    Engine& engine_;
    Session& session_;
    Console& console_;
    bool quit_ = false;
    std::string repeatLine_;       // what an empty line runs
    bool registersDirty_ = true;   // the window was not updated since memory or registers changed
    int commandDepth_ = 0;         // > 0 while a breakpoint's command runs
    struct Display {
        int number;
        std::string expression;
        char format;
    };
    std::vector<Display> displays_;
    int nextDisplay_ = 1;
    int valueNumber_ = 0;          // gdb's $N of the last value printed
    int frame_ = 0;                // the frame up, down and frame selected (0 after every stop)
    int sourceDepth_ = 0;          // files being read by source
    std::string listFile_;         // where the next "list" goes on
    uint32_t listNext_ = 0;
};

}  // namespace qmx::debugger
