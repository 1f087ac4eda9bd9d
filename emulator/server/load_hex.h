// Loading an Intel HEX program into the emulator's code memory.
#pragma once

#include <string>

#include "emulator.h"

namespace qmx::emu {

// Reads `path` and stores every byte it defines into code memory. False with a message that
// names the file (and the line, for a malformed file) in `error`.
bool loadHexFile(Emulator& emulator, const std::string& path, std::string* error);
bool loadHexFile(Cpu8051& cpu, const std::string& path, std::string* error);

}  // namespace qmx::emu
