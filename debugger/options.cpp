/*
 * Turns the command line into Options with CLI11 and checks the driver's option string.
 * Single-dash gdb spellings are rewritten to two dashes, and the arguments are reversed before
 * parsing. Help text and parse errors are not printed here: they come back in a ParseResult with
 * the exit code for main to print and return. checkOptionString checks each space-separated field
 * against the variant's letters, ranges and baud rates. comPortOf reads the -S port number from
 * that same string.
 */
#include "options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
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
    // Only these exact spellings gain a dash: "-ex" becomes "--ex", while the short option "-x"
    // stays as it is.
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
    // Each --ex takes exactly one command, and repeated occurrences are all kept in order.
    app.add_option("--ex", options.commands, "execute CMD (may be repeated; also spelled -ex)")
        ->type_name("CMD")->allow_extra_args(false)->take_all();
    app.add_option("program", options.program, "Intel HEX program to load into code memory at start")
        ->type_name("PROGRAM.ihx");  // checked when it is read: NAME finds NAME.ihx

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
    std::string error;
    // The option string is checked against the parsed variant, so -B115200 passes only with std.
    if (!checkOptionString(options.optionString, options.variant, &error)) {
        result.exitCode = kExitUsage;
        result.output = "qmx-debug: --options: " + error;
        return result;
    }
    result.run = true;
    return result;
}

bool checkOptionString(const std::string& optionString, const std::string& variant, std::string* error) {
    // The rates the bond driver accepts; std accepts these plus 115200. Its only config field is
    // -E, while bond has -E, -F and -G.
    static const std::vector<long> kBondRates = {600, 1200, 2400, 4800, 9600, 10473, 11520, 12800,
                                                 14400, 16457, 19200, 23040, 28800, 38400, 57600};
    std::vector<long> rates = kBondRates;
    if (variant == "std") rates.push_back(115200);
    const std::string config = variant == "std" ? "E" : "EFG";
    size_t at = 0;
    // Fields are separated by spaces; each extra space is skipped one at a time.
    while (at < optionString.size()) {
        if (optionString[at] == ' ') {
            ++at;
            continue;
        }
        size_t end = optionString.find(' ', at);
        if (end == std::string::npos) end = optionString.size();
        const std::string field = optionString.substr(at, end - at);
        at = end;
        const std::string allowed = "-S, -B, -O and -" + std::string(config.size() > 1 ? "E, -F, -G" : "E");
        // A field must start with a dash and have a digit at index 2: "-S" alone and "S1" both
        // fail here, and the letter itself is checked further down.
        if (field.size() < 3 || field[0] != '-' || !std::isdigit(static_cast<unsigned char>(field[2]))) {
            *error = "Bad option field \"" + field + "\": fields are a dash, a letter and a number (" + allowed + ").";
            return false;
        }
        const char letter = field[1];
        const std::string digits = field.substr(2);
        // Only digits, at most 10 of them, so stoll cannot overflow: the largest is 9999999999.
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 10) {
            *error = "Bad number in option field \"" + field + "\".";
            return false;
        }
        const long long value = std::stoll(digits);
        if (letter == 'S') {
            if (value < 1 || value > 8) {
                *error = "Bad port in \"" + field + "\": -S takes COM1 to COM8 (-S1 to -S8).";
                return false;
            }
        } else if (letter == 'B') {
            if (std::find(rates.begin(), rates.end(), value) == rates.end()) {
                std::string list;
                for (long r : rates) list += (list.empty() ? "" : ", ") + std::to_string(r);
                *error = "Bad baud rate in \"" + field + "\": the " + variant + " driver offers " + list + ".";
                return false;
            }
        } else if (letter == 'O') {
            // -O takes any 32-bit value, up to 4294967295.
            if (value > 0xFFFFFFFFll) {
                *error = "Bad option bits in \"" + field + "\".";
                return false;
            }
        } else if (config.find(letter) != std::string::npos) {
            if (value > 255) {
                *error = "Bad value in \"" + field + "\": -" + std::string(1, letter) + " takes 0 to 255.";
                return false;
            }
        } else {
            *error = "Unknown option field \"" + field + "\": the " + variant + " driver knows " + allowed + ".";
            return false;
        }
    }
    return true;
}

// Looks for "-S" at the start of the string or after a space, and the first positive number wins:
// "-B9600 -S3" gives 3. A non-number reads as 0 and the search goes on; with no port found the
// result is 1.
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
