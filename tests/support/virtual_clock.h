// A clock that advances only when someone sleeps on it, so time-outs of seconds cost no real
// time. A hook lets a test act at a given moment (a fake device delivering bytes, say).
#pragma once

#include <atomic>
#include <functional>

#include "platform/clock.h"

namespace qmx::test {

class VirtualClock : public Clock {
public:
    uint32_t tickMs() override { return now_; }
    void sleepMs(uint32_t ms) override {
        now_ += ms == 0 ? 0 : ms;
        if (onSleep) onSleep(now_);
    }
    void advance(uint32_t ms) { now_ += ms; }
    uint32_t now() const { return now_; }

    std::function<void(uint32_t now)> onSleep;

private:
    std::atomic<uint32_t> now_{1000};
};

}  // namespace qmx::test
