// The cycle profile of a traced run in callgrind's format, for callgrind_annotate and
// KCachegrind: one event, Cycles; each function's own cycles by source line; for each call site
// (LCALL, ACALL) the calls made there and their inclusive cycles. Interrupt routines are
// entries of their own, called from nowhere. The functions' own cycles add up to the run's
// machine cycles exactly (the summary and totals lines).
#pragma once

#include <iosfwd>
#include <string>

#include "execution_trace.h"

namespace qmx::emu {

// `command` names the run (the cmd: line).
void writeCallgrind(std::ostream& out, const ExecutionTrace& trace, const std::string& command);

}  // namespace qmx::emu
