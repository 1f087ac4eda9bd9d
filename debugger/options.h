// The command line of qmx-debug.
#pragma once

#include <string>
#include <vector>

namespace qmx::debugger {

struct Options {
    std::string variant = "bond";      // driver (and embedded emulator model): bond or std
    std::string driverPath;            // explicit driver library, else the variant's
    std::string port;                  // device behind COM<n>; empty: the embedded emulator
    std::string optionString = "-S1 -B57600";
    bool batch = false;
    std::string script;                // -x FILE
    std::vector<std::string> commands; // -ex CMD, in order
    std::string program;               // Intel HEX file loaded at start
    bool throttle = false;             // the virtual emulator paces its line at the configured rate
};

// Exit statuses of the tool.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the session could not be opened, a batch command failed, link lost
constexpr int kExitUsage = 2;   // bad options, unreadable files, malformed Intel HEX

struct ParseResult {
    bool run = false;       // false: exit with `exitCode` (after --help, or on an error)
    int exitCode = kExitOk;
    std::string output;     // help text (stdout) or error message (stderr)
};

// Parses argv. gdb's single-dash spellings -ex, -batch and -x are accepted.
ParseResult parseOptions(int argc, const char* const* argv, Options& options);

// Checks an option string for `variant` ("bond" or "std"): fields -S<port 1-8>, -B<baud
// rate the variant offers>, -O<option bits>, and the variant's configuration bytes
// (-E, -F, -G for bond; -E for std; 0-255). The error names the field and the allowed values.
bool checkOptionString(const std::string& optionString, const std::string& variant, std::string* error);

// The COM port number named by the option string's -S field (1 when it has none).
int comPortOf(const std::string& optionString);

}  // namespace qmx::debugger
