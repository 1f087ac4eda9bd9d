// What qmx-debug knows of the program's C source: functions with their code ranges, the line
// table (which C line each code address belongs to), variables by scope, and the source files
// themselves, from SDCC's debug file or, without one, the linker's map.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cdb/cdb.h"

namespace qmx::debugger {

// A C line's code: [start, end) in code memory.
struct LineRange {
    std::string file;
    uint32_t line = 0;
    uint32_t start = 0, end = 0;
};

class ProgramSymbols {
public:
    // Takes over a reader's result; `directory` is where the source files are looked for
    // (the debug file's own directory) and `origin` names the file for `info` texts.
    void assign(cdb::DebugInfo info, const std::string& directory, const std::string& origin);
    void clear();
    bool empty() const { return info_.functions.empty() && info_.symbols.empty(); }
    bool hasLines() const { return !ranges_.empty(); }
    const std::string& origin() const { return origin_; }
    const cdb::DebugInfo& info() const { return info_; }

    // ---- Functions ----
    const cdb::Function* functionAt(uint32_t pc) const;
    const cdb::Function* function(const std::string& name) const;
    // "main", "main+3", "uart_init": the code symbol at or before `address` within its range.
    std::string symbolize(uint32_t address) const;

    // ---- Lines ----
    // The line whose code holds `pc` (inside a function with line records).
    std::optional<LineRange> lineAt(uint32_t pc) const;
    // The line whose code starts exactly at `pc`.
    std::optional<LineRange> lineStartingAt(uint32_t pc) const;
    // Code ranges of a line; a line without code moves on to the next line that has some, as
    // a compiler leaves blank lines and declarations without code. `file` may be empty (the
    // only or the default file). Nothing when no later line in that file has code.
    std::vector<LineRange> rangesOf(const std::string& file, uint32_t line, uint32_t* actualLine,
                                    std::string* actualFile) const;
    // Every line start inside [from, to].
    std::vector<uint32_t> lineStartsWithin(uint32_t from, uint32_t to) const;
    // The first line of a function (its start), for `list FUNC` and the stop header.
    std::optional<LineRange> firstLineOf(const cdb::Function& f) const;
    // `line` of `file` is the header of `f` ("void main(void)"): its name and a parenthesis.
    bool isHeaderLine(const cdb::Function& f, const std::string& file, uint32_t line) const;
    // The line of the function's header (its lowest line record at its start), when SDCC
    // wrote one.
    std::optional<uint32_t> declarationLine(const cdb::Function& f) const;
    // Where the function's body begins, after the prologue has moved the parameters into
    // place: its first statement's line and code. The function's start when it has none.
    std::optional<LineRange> bodyStart(const cdb::Function& f) const;
    std::vector<std::string> files() const;
    std::string defaultFile() const;

    // ---- Source text ----
    // Line `line` (from 1) of `file`, without its line end; nullopt when the file cannot be
    // read or is shorter.
    std::optional<std::string> sourceLine(const std::string& file, uint32_t line) const;
    size_t sourceLineCount(const std::string& file) const;

    // ---- Variables ----
    // `name` as seen from code in `scope` (nullptr: outside any function): the function's
    // locals, then its module's statics, then globals.
    const cdb::Symbol* variable(const std::string& name, const cdb::Function* scope) const;
    const cdb::Struct* structNamed(const std::string& name, const std::string& module) const;

    // Data address of SDCC's frame pointer `_bp` (reentrant functions' stack locals are
    // relative to it), from the linker map when there is one.
    std::optional<uint32_t> framePointer;

private:
    const std::vector<std::string>* loadSource(const std::string& file) const;

    cdb::DebugInfo info_;
    std::string directory_, origin_;
    std::vector<LineRange> ranges_;  // sorted by start, one per distinct start address
    mutable std::map<std::string, std::vector<std::string>> sources_;
    mutable std::map<std::string, bool> missing_;
};

}  // namespace qmx::debugger
