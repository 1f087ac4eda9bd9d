// qmx-debug: a command-line debugger that plays the IDE around a QMX driver library.
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "console.h"
#include "debugger.h"
#include "hex_loader.h"
#include "options.h"
#include "session.h"

using namespace qmx::debugger;

namespace {

// The whole script is read before the session opens, with a trailing CR dropped from each line; an
// unreadable file is a usage error.
bool readScript(const std::string& path, std::vector<std::string>& lines, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "qmx-debug: cannot read the script " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return true;
}

// Ends the session and gives the exit status (batch mode gives 1 after a lost link).
int finish(Session& session, int status) {
    session.noticeLoss();  // a lost link is reported once, by the session
    session.close();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const ParseResult parsed = parseOptions(argc, argv, options);
    // When parsing says not to run, the output is help text (exit code kExitOk, written to
    // standard output) or an error (written to standard error). That exit code is returned and no
    // session is created.
    if (!parsed.run) {
        Console console(false);
        if (parsed.exitCode == kExitOk)
            console.partial(parsed.output, false);
        else
            console.error(parsed.output);
        return parsed.exitCode;
    }

    // Line editing is used only when not in batch mode and standard input is a terminal; the same
    // flag makes the session interactive and passes input through.
    const bool editing = !options.batch && isatty(STDIN_FILENO) == 1;
    Console console(editing);
    interrupts::install();

    // Check the files before anything starts: a bad file is the user's error, not the target's.
    std::vector<std::string> script;
    std::string error;
    if (!options.script.empty() && !readScript(options.script, script, &error)) {
        console.error(error);
        return kExitUsage;
    }
    if (!options.program.empty()) {
        // NAME is resolved to NAME.ihx or NAME.hex, and the program is parsed here only to check
        // it. The image is then dropped, and debugger.load reads the file again once the session
        // is open.
        options.program = resolveProgram(options.program);
        qmx::ihex::Image image;
        if (!readProgram(options.program, image, &error)) {
            console.error("qmx-debug: " + error);
            return kExitUsage;
        }
    }

    // An explicit --driver wins; otherwise the path is derived from the variant and argv[0].
    const std::string driverPath =
        options.driverPath.empty() ? defaultDriverPath(options.variant, argv[0]) : options.driverPath;
    Session session(console);
    session.interactive = editing;
    session.passInput = editing;
    if (!session.open(options, driverPath, &error)) {
        console.error("qmx-debug: " + error);
        return kExitFailed;
    }
    {
        std::string where = "COM" + std::to_string(session.comPort()) + " = " + session.devicePath();
        if (session.virtualEmulator()) where += " (virtual emulator, " + session.emulatorModel() + " model)";
        console.print("Session open: " + driverPath + " on " + where + ".");
    }

    Debugger debugger(session, console);
    // Completion is routed to the debugger, captured by reference; the debugger lives until main
    // returns.
    console.completer = [&debugger](const std::string& line, const std::string& word) { return debugger.completions(line, word); };
    int status = kExitOk;
    // A failed load ends only a batch run; in an interactive run the prompt still opens.
    if (!options.program.empty() && !debugger.load(options.program)) {
        if (options.batch) return finish(session, kExitFailed);
    }
    if (session.linkLost()) return finish(session, kExitFailed);

    // Script lines first, then the -ex commands, each echoed after the prompt.
    std::vector<std::string> commands = script;
    commands.insert(commands.end(), options.commands.begin(), options.commands.end());
    // Blank lines and lines starting with '#' are skipped. Every other command is echoed after the
    // prompt, so the output reads like a typed session.
    for (const std::string& command : commands) {
        const size_t first = command.find_first_not_of(" \t");
        if (first == std::string::npos || command[first] == '#') continue;
        console.print("(qmx) " + command);
        const bool ok = debugger.execute(command, false);
        if (session.linkLost()) return finish(session, kExitFailed);
        // In batch mode the first failing command ends the run with kExitFailed; a lost link ends
        // any run.
        if (!ok && options.batch) return finish(session, kExitFailed);
        if (debugger.quitRequested()) return finish(session, status);
    }
    if (options.batch) return finish(session, status);

    for (;;) {
        bool interrupted = false;
        // readLine gives nullopt at the end of input, which is shown as "quit"; an interrupt at
        // the prompt discards the line being typed.
        std::optional<std::string> line = console.readLine("(qmx) ", &interrupted);
        if (!line) {
            console.print(editing ? "quit" : "(qmx) quit");
            break;
        }
        if (interrupted) continue;
        // Without line editing the typed line is not shown, so it is echoed after the prompt.
        if (!editing) console.print("(qmx) " + *line);
        debugger.execute(*line);
        // A lost link leaves the prompt, the breakpoints and the symbols: "target reconnect".
        session.noticeLoss();
        if (debugger.quitRequested()) break;
    }
    return finish(session, status);
}
