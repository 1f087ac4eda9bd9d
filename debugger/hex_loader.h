// Loading an Intel HEX program into the target's code memory through the driver, as an IDE's
// download does: AG_MemAcc code 3 writes, piece by piece, with a progress bar on a terminal.
#pragma once

#include <cstdint>
#include <string>

#include "console.h"
#include "ihex/ihex.h"
#include "session.h"

namespace qmx::debugger {

struct LoadResult {
    bool ok = false;
    uint32_t bytes = 0;        // bytes written
    std::string message;       // the summary line, or what failed
};

// The program file a name means: the name itself, else NAME.ihx or NAME.hex when the name
// has no extension (as SDCC writes NAME.ihx).
std::string resolveProgram(const std::string& path);

// Reads and checks `path` (errors name the file and line); false with `error`. A file that is
// not Intel HEX at all (a .bin, .omf, .cdb) says so, with a hint.
bool readProgram(const std::string& path, ihex::Image& image, std::string* error);

// Writes every segment of `image` to code memory.
LoadResult loadProgram(Session& session, Console& console, const ihex::Image& image, const std::string& name);

}  // namespace qmx::debugger
