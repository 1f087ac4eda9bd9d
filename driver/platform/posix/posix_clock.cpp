/*
 * Implements the system clock on CLOCK_MONOTONIC, with milliseconds cut to 32 bits so the tick
 * wraps, and sleeps that resume after interruption.
 */
#include <sched.h>
#include <time.h>

#include "platform/clock.h"

namespace qmx {

namespace {

class PosixClock : public Clock {
public:
    uint32_t tickMs() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
    }
    void sleepMs(uint32_t ms) override {
        if (ms == 0) {
            sched_yield();
            return;
        }
        timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        // nanosleep writes the time still left back into ts, so an interrupted sleep continues for
        // the remainder.
        while (nanosleep(&ts, &ts) != 0) {
        }
    }
};

}  // namespace

Clock& systemClock() {
    static PosixClock clock;
    return clock;
}

}  // namespace qmx
