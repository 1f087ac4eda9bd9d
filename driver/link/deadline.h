// Time limits of the link, measured on the injected clock: "while less than N ms have passed
// since T". Every wait of the link goes through this one helper so that the windows hold in
// virtual time as in real time, across the 32-bit tick wrap.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace qmx {

class Deadline {
public:
    // A window of `windowMs` that starts now.
    Deadline(Clock& clock, uint32_t windowMs) : clock_(clock), start_(clock.tickMs()), windowMs_(windowMs) {}

    // Milliseconds since the window (re)started.
    uint32_t elapsed() const { return clock_.tickMs() - start_; }
    // True once at least `windowMs` have passed: a window of N ms.
    bool expired() const { return elapsed() >= windowMs_; }
    // True once more than `windowMs` had passed at `tick`: the protocol's "more than N ms
    // since" (the serial port's allowance, the break window of a run).
    bool overrunAt(uint32_t tick) const { return tick - start_ > windowMs_; }
    bool overrun() const { return overrunAt(clock_.tickMs()); }
    // Starts the window again at `tick` (a time taken earlier with the same clock).
    void restartAt(uint32_t tick) { start_ = tick; }
    uint32_t start() const { return start_; }

private:
    Clock& clock_;
    uint32_t start_;
    uint32_t windowMs_;
};

}  // namespace qmx
