// Milliseconds tick and sleep. The driver takes every time-out from a Clock so that tests can
// run the 2000 ms and 6000 ms windows in virtual time.
#pragma once

#include <cstdint>

namespace qmx {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since some fixed start; wraps at 2^32 like GetTickCount.
    virtual uint32_t tickMs() = 0;
    virtual void sleepMs(uint32_t ms) = 0;
    // Held while a debugging session runs: the system's timer runs at 1 ms, so that the short
    // pauses of the protocol last what they say (a Windows tick is 15.6 ms otherwise). Calls
    // pair up; the resolution is given back with the last release.
    virtual void holdFineTimer() {}
    virtual void releaseFineTimer() {}
};

// The operating system's clock (GetTickCount/Sleep on Windows, CLOCK_MONOTONIC elsewhere).
Clock& systemClock();

}  // namespace qmx
