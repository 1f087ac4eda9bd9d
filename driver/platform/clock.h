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
};

// The operating system's clock (GetTickCount/Sleep on Windows, CLOCK_MONOTONIC elsewhere).
Clock& systemClock();

}  // namespace qmx
