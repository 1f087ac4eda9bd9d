// What a headless run's coverage and profile need to know of the program's code, as flat tables
// indexed by code address: the function each address belongs to and the C lines each address's
// instruction counts for, from SDCC's debug file (.cdb) and the linker's map.
//
// Functions come from the debug file's F records (with their start and end addresses); the
// linker map's code labels add the run-time library's routines (`_gptrget`, `_mulint`) and the
// startup code (`_sdcc_gsinit_startup`), which the debug file does not describe, each running
// up to the next label. Code that neither names belongs to a function named
// after the address where that stretch of unnamed code starts ("0x0000"), so that every address
// has a function and the profile's totals account for every cycle.
//
// Lines: a line record (L:C$file$line$...:addr) starts the code of that line; the code runs to
// the next record's address within the same function, or to the function's end. Several
// records at one address (a function's opening brace and its first statement, two statements
// merged into one instruction) share that code: an instruction there counts for all of them.
// A record outside every function (the startup code's initialisation of a global) counts for
// the one instruction at its address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cdb/cdb.h"

namespace qmx::emu {

class CodeMap {
public:
    struct Function {
        std::string name;
        std::string file;      // source file of its first line; empty when it has no lines
        uint32_t line = 0;     // its first line (the lowest at its start address); 0 when none
        uint32_t start = 0;
        uint32_t end = 0;      // last address of its code, inclusive
        bool described = false;  // from the debug file: a C function with lines
        bool isr = false;
        int isrNumber = 0;
    };
    // The code from `start` up to `end` (exclusive) counts for `lines` (indexes into lines()).
    struct Range {
        uint32_t start = 0, end = 0;
        std::vector<uint32_t> lines;  // in the debug file's order: the last is where a profile
                                      // puts the range's cycles
    };
    struct Line {
        uint32_t file = 0;  // index into files()
        uint32_t line = 0;
    };
    static constexpr uint32_t kNoRange = 0xFFFFFFFF;

    // An empty map: every address in one unnamed function, no lines.
    CodeMap();
    // From a debug file and, optionally, the linker map of the same program (nullptr for none).
    // SDCC names source files without their folder: they are looked for in `sourceDirs` in
    // order, then in the working directory, and a file found is named by its absolute path.
    CodeMap(const cdb::DebugInfo* debug, const cdb::DebugInfo* linkerMap, const std::vector<std::string>& sourceDirs);

    const std::vector<Function>& functions() const { return functions_; }
    const std::vector<std::string>& files() const { return files_; }
    const std::vector<Line>& lines() const { return lines_; }
    const std::vector<Range>& ranges() const { return ranges_; }

    // Every address has a function. An interrupt routine's vector (the jump to the routine) is
    // part of the routine: the hardware's call and that jump are the first cycles of its runs.
    uint32_t functionAt(uint16_t address) const { return functionAt_[address]; }
    uint32_t rangeAt(uint16_t address) const { return rangeAt_[address]; }

private:
    void addUnnamedFunctions();

    std::vector<Function> functions_;
    std::vector<std::string> files_;
    std::vector<Line> lines_;
    std::vector<Range> ranges_;
    std::vector<uint32_t> functionAt_;  // 0x10000 entries
    std::vector<uint32_t> rangeAt_;     // 0x10000 entries
};

// The 8052's interrupt vectors: 0x0003 + 8 * n for sources 0 to 5.
constexpr bool isInterruptVector(uint16_t address) {
    return address >= 0x0003 && address <= 0x002B && (address & 7) == 3;
}

}  // namespace qmx::emu
