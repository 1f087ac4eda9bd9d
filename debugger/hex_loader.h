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

// Reads and checks `path` (errors name the file and line); false with `error`.
bool readProgram(const std::string& path, ihex::Image& image, std::string* error);

// Writes every segment of `image` to code memory.
LoadResult loadProgram(Session& session, Console& console, const ihex::Image& image, const std::string& name);

}  // namespace qmx::debugger
