// An Emulator on a virtual clock, fed and drained by the tests.
#pragma once

#include <memory>

#include "emulator.h"
#include "wire.h"

namespace qmx::emu::test {

class Engine {
public:
    explicit Engine(Variant v, unsigned capacity = 30) {
        Emulator::Options o;
        o.clockMs = [this] { return nowMs; };
        o.breakpointCapacity = capacity;
        o.sliceInstructions = 1000;
        emu = std::make_unique<Emulator>(v, o);
    }
    // Feeds the bytes all at once and returns everything answered.
    Bytes x(const Bytes& in) {
        emu->receive(in);
        return emu->takeOutput();
    }
    // Feeds the bytes one at a time, `gapMs` apart.
    Bytes xSlow(const Bytes& in, uint64_t gapMs) {
        for (uint8_t b : in) {
            emu->receive(&b, 1);
            nowMs += gapMs;
        }
        return emu->takeOutput();
    }
    void load(uint16_t at, const Bytes& code) {
        for (size_t i = 0; i < code.size(); ++i) emu->cpu().setCode(uint16_t(at + i), code[i]);
    }
    // Runs the target until it stops (bounded), then collects the poll answers up to the stop byte.
    Bytes runAndPoll(int maxPolls = 200) {
        for (int i = 0; i < 100 && emu->running(); ++i) emu->service();
        Bytes got;
        for (int i = 0; i < maxPolls; ++i) {
            Bytes a = x({0x11});
            got.insert(got.end(), a.begin(), a.end());
            if (!a.empty() && a.back() == 0x00) break;
        }
        return got;
    }
    uint64_t nowMs = 1000;
    std::unique_ptr<Emulator> emu;
};

}  // namespace qmx::emu::test
