#include <windows.h>

#include "platform/clock.h"

namespace qmx {

namespace {

class Win32Clock : public Clock {
public:
    uint32_t tickMs() override { return GetTickCount(); }
    void sleepMs(uint32_t ms) override { Sleep(ms); }
};

}  // namespace

Clock& systemClock() {
    static Win32Clock clock;
    return clock;
}

}  // namespace qmx
