// The driver's windows at the terminal: `setup` (the Target Setup dialog as a form, changes
// applied with the driver's confirmation and reconnection, `setup search` for the port),
// `about` (the About dialog's fields) and `flash [FILE]` (a flash download with its progress
// bar and result lines). Each plays the user in front of the driver's own dialog through the
// host contract, so the rules are the driver's, not this tool's.
#pragma once

#include <string>
#include <vector>

#include "command_table.h"
#include "console.h"
#include "session.h"

namespace qmx::debugger {

class WindowCommands {
public:
    WindowCommands(Session& session, Console& console) : session_(session), console_(console) {}

    // The command names this file adds to the command table.
    static std::vector<CommandName> names();
    struct Help {
        const char* name;
        const char* usage;
        const char* text;
    };
    static const std::vector<Help>& help();
    static bool handles(const std::string& command);

    // Runs `command` with its argument text; false when it failed (its message is shown).
    bool run(const std::string& command, const std::string& rest);

private:
    bool setup(const std::string& rest);
    bool setupSearch();
    bool about();
    bool flash(const std::string& rest);
    bool fail(const std::string& message);

    Session& session_;
    Console& console_;
};

// The dialog as lines of text: group boxes as headings, [x] check boxes, (*) radio buttons,
// "Label: value" for lists and fields, the buttons last; '&' marks are not shown.
std::vector<std::string> renderDialog(QmxDialog& dialog);

}  // namespace qmx::debugger
