// Line coverage of a traced run in lcov's tracefile format (what `genhtml` turns into pages):
// one record per source file of the program's debug file, with its C functions (FN, FNDA: how
// often each was entered) and its lines (DA: how often the line's busiest instruction ran; a
// line is hit when any instruction of its code ran).
#pragma once

#include <iosfwd>
#include <string>

#include "execution_trace.h"

namespace qmx::emu {

// `testName` goes into the TN: lines; lcov allows letters, digits and underscores, anything
// else becomes an underscore.
void writeLcov(std::ostream& out, const ExecutionTrace& trace, const std::string& testName);

}  // namespace qmx::emu
