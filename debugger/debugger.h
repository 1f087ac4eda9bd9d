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
#include "hostkit.h"
#include "session.h"
#include "values.h"

namespace qmx::debugger {

class Debugger {
public:
    Debugger(Session& session, Console& console);

    // Executes one command line; false when the command failed (its message is shown). An
    // empty line repeats the last step or examine when `allowRepeat` is set.
    bool execute(const std::string& line, bool allowRepeat = true);
    bool quitRequested() const { return quit_; }

    // `load FILE`: Intel HEX into code memory, then the target is reset to 0x0000.
    bool load(const std::string& path);

    static const CommandTable& commandTable();

private:
    struct Breakpoint {
        int number;
        Address address;
        bool temporary;
        hostkit::HostBreakpoint* host;
    };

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
    bool setMemory(const std::vector<std::string>& words);
    bool setRegister(const std::vector<std::string>& words);

    // After a step, run-to or go: the stop's reason and place, the register window updated.
    bool reportStop(const Session::RunOutcome& outcome, const char* what);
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
};

}  // namespace qmx::debugger
