// Executing target code for run control: one instruction (StepTarget) or freely until the
// target stops (GoTarget), the break request that ends either early (RequestBreak), and the
// translation of the emulator's run status into lines for the host's output. The link carries
// the exchanges; what they mean for the session is decided here.
#pragma once

#include <cstdint>

namespace qmx {

class Driver;

// Prints what a step reply's bytes 4 (the reset mark) and 5 (the run status) report, in the
// variant's words; resets the target state after an internal reset (QmxBond).
void reportRunStatus(Driver& d, uint8_t resetMark, uint8_t runStatus);

// Executes one instruction. 1 when the step reply arrived (currentPc holds the new PC), 0 when
// the link was lost or given up, or the emulator refused the step (nothing was executed).
int StepTarget(Driver& d);

// Runs the target from `currentPc` until it stops, printing its text lines meanwhile. True when
// target code was executed (the caller reads the PC afterwards); false when nothing ran: the
// user declined (QmxBond's interrupt check), a stop came first, the link was lost, or the
// emulator never acknowledged the go (an error line says so).
bool GoTarget(Driver& d);

// Go frames sent for one GoTarget whose acknowledgements went astray and after which the target
// was found not to have run, before the go is given up.
constexpr int kMaxGoFrames = 4;

// Asks a running step or go to stop the target. Takes no lock; returns 0.
int RequestBreak(Driver& d);

}  // namespace qmx
