// The Windows clock: timeGetTime, which follows the raised timer resolution to the millisecond
// (GetTickCount keeps the 15.6 ms tick) and wraps at 2^32 like it, and Sleep.
#include <windows.h>
#include <mmsystem.h>

#include <atomic>

#include "platform/clock.h"

namespace qmx {

namespace {

class Win32Clock : public Clock {
public:
    uint32_t tickMs() override { return timeGetTime(); }
    void sleepMs(uint32_t ms) override { Sleep(ms); }
    void holdFineTimer() override {
        if (holds_++ == 0) timeBeginPeriod(1);
    }
    void releaseFineTimer() override {
        int held = holds_.load();
        while (held > 0 && !holds_.compare_exchange_weak(held, held - 1)) {
        }
        if (held == 1) timeEndPeriod(1);
    }

private:
    std::atomic<int> holds_{0};
};

}  // namespace

Clock& systemClock() {
    static Win32Clock clock;
    return clock;
}

}  // namespace qmx
