// Command names as gdb users know them: a command is found by its full name, by one of its
// short aliases ("b", "c", "s", "i", ...), or by any prefix that no other command shares.
#pragma once

#include <string>
#include <vector>

namespace qmx::debugger {

struct CommandName {
    std::string name;
    std::vector<std::string> aliases;  // win over prefix matching ("s" is step, not set)
};

class CommandTable {
public:
    explicit CommandTable(std::vector<CommandName> names) : names_(std::move(names)) {}

    // The full name `word` stands for. Empty with `error` set when it names nothing or more
    // than one command ("Ambiguous command "d": delete, disable.").
    std::string resolve(const std::string& word, std::string* error) const;

    const std::vector<CommandName>& names() const { return names_; }

private:
    std::vector<CommandName> names_;
};

}  // namespace qmx::debugger
