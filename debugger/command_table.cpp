/*
 * Resolves a typed word in three passes of falling priority: an exact full name, then an alias,
 * then a prefix that exactly one name shares. Because of this order an alias such as "s" wins over
 * a prefix that would otherwise be ambiguous.
 */
#include "command_table.h"

namespace qmx::debugger {

std::string CommandTable::resolve(const std::string& word, std::string* error) const {
    for (const CommandName& c : names_)
        if (c.name == word) return c.name;
    for (const CommandName& c : names_)
        for (const std::string& alias : c.aliases)
            if (alias == word) return c.name;
    std::vector<std::string> matches;
    // An empty word is a prefix of every name, so the scan is skipped and the word ends in the
    // "Undefined command" error.
    if (!word.empty())
        for (const CommandName& c : names_)
            if (c.name.compare(0, word.size(), word) == 0) matches.push_back(c.name);
    if (matches.size() == 1) return matches[0];
    if (error) {
        if (matches.empty()) {
            *error = "Undefined command: \"" + word + "\".  Try \"help\".";
        } else {
            std::string list;
            for (size_t i = 0; i < matches.size(); ++i) list += (i ? ", " : "") + matches[i];
            *error = "Ambiguous command \"" + word + "\": " + list + ".";
        }
    }
    return {};
}

}  // namespace qmx::debugger
