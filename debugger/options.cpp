#include "options.h"

#include <CLI/CLI.hpp>

#include <cstdlib>

namespace qmx::debugger {

namespace {

const char* kDescription =
    "qmx-debug: a command-line debugger for 8051 programs on a QMX in-circuit emulator.\n"
    "It loads a QMX driver library and plays the IDE around it. Without --port it starts the\n"
    "virtual emulator in-process on a pseudo-terminal and maps COM<n> (the -S port of the\n"
    "option string) to it; with --port, COM<n> is that device (a real emulator's serial port).\n"
    "Type \"help\" at the (qmx) prompt for the commands.\n";

const char* kFooter =
    "Exit status: 0 after a clean session; 1 when the session could not be opened, a batch\n"
    "command failed or the emulator link was lost; 2 for bad options or unreadable files.\n"
    "Example: qmx-debug --batch -x examples/hello.qmx examples/hello.ihx";

}  // namespace

ParseResult parseOptions(int argc, const char* const* argv, Options& options) {
    // gdb spells some long options with one dash; CLI11 wants two.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-ex" || a == "-batch" || a == "-variant" || a == "-driver" || a == "-port" || a == "-options")
            a = "-" + a;
        args.push_back(a);
    }
    std::reverse(args.begin(), args.end());  // CLI11's vector form takes the arguments reversed

    CLI::App app(kDescription, "qmx-debug");
    app.footer(kFooter);
    app.get_formatter()->column_width(28);
    app.add_option("--variant", options.variant, "driver QmxBond (bond) or QmxStd (std); also the virtual emulator's model")
        ->check(CLI::IsMember({"bond", "std"}))
        ->capture_default_str();
    app.add_option("--driver", options.driverPath, "load this driver library instead of the variant's")
        ->check(CLI::ExistingFile);
    app.add_option("--port", options.port, "serial device of a real or external emulator (no virtual emulator)")
        ->check(CLI::ExistingPath);
    app.add_option("--options", options.optionString, "the driver's option string, e.g. \"-S1 -B57600\"")
        ->capture_default_str();
    app.add_flag("--batch", options.batch, "run the commands of -x and -ex, then quit (no prompt)");
    app.add_option("-x", options.script, "execute the commands in SCRIPT first")->type_name("SCRIPT")
        ->check(CLI::ExistingFile);
    app.add_option("--ex", options.commands, "execute CMD (may be repeated; also spelled -ex)")
        ->type_name("CMD")->allow_extra_args(false)->take_all();
    app.add_option("program", options.program, "Intel HEX program to load into code memory at start")
        ->type_name("PROGRAM.ihx")->check(CLI::ExistingFile);

    ParseResult result;
    try {
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        result.output = app.help();
        return result;
    } catch (const CLI::ParseError& e) {
        result.exitCode = kExitUsage;
        result.output = std::string("qmx-debug: ") + e.what() + "\nRun with --help for more information.";
        return result;
    }
    result.run = true;
    return result;
}

int comPortOf(const std::string& optionString) {
    size_t at = optionString.find("-S");
    while (at != std::string::npos) {
        if (at == 0 || optionString[at - 1] == ' ') {
            const int n = std::atoi(optionString.c_str() + at + 2);
            if (n > 0) return n;
        }
        at = optionString.find("-S", at + 2);
    }
    return 1;
}

}  // namespace qmx::debugger
