#include "opcode_table.h"

namespace qmx::emu {
const OpcodeInfo kOpcodeTable[256] = {};
}  // namespace qmx::emu
