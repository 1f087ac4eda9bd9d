#include "headless.h"

#include <algorithm>

namespace qmx::emu {

namespace {

constexpr uint8_t kIE = 0xA8;

// Steps between two hand-overs of the UART output.
constexpr uint64_t kChunk = uint64_t(1) << 20;

}  // namespace

HeadlessResult runHeadless(Cpu8051& cpu, const HeadlessOptions& options,
                           const std::function<void(const std::vector<uint8_t>&)>& output) {
    std::vector<uint64_t> map;
    Cpu8051::RunOptions run;
    if (options.until) {
        map.assign(0x10000 / 64, 0);
        map[*options.until >> 6] |= uint64_t(1) << (*options.until & 63);
        run.breakpoints = map.data();
    }
    run.stopAtSelfJump = true;
    if (!options.input.empty()) cpu.receiveSerial(options.input.data(), options.input.size());

    HeadlessResult result;
    bool idleWakeable = false;
    for (;;) {
        uint64_t chunk = kChunk;
        if (options.maxInstructions) {
            if (result.steps >= *options.maxInstructions) {
                result.end = HeadlessEnd::Limit;
                break;
            }
            chunk = std::min(chunk, *options.maxInstructions - result.steps);
        }
        run.maxSteps = chunk;
        // In idle with an interrupt that can wake the core, the timers run on; otherwise idle
        // is the end of the program.
        run.stopAtIdle = !idleWakeable;
        idleWakeable = false;
        const Cpu8051::RunResult r = cpu.run(run);
        result.steps += r.steps;
        result.cycles += r.cycles;
        std::vector<uint8_t> out = cpu.takeSerialOutput();
        if (!out.empty()) output(out);
        bool done = true;
        switch (r.stop) {
        case Cpu8051::Stop::Limit: done = false; break;
        case Cpu8051::Stop::Breakpoint: result.end = HeadlessEnd::Until; break;
        case Cpu8051::Stop::SelfJump: result.end = HeadlessEnd::SelfJump; break;
        case Cpu8051::Stop::PowerDown: result.end = HeadlessEnd::PowerDown; break;
        case Cpu8051::Stop::Idle: {
            const uint8_t ie = cpu.direct(kIE);
            idleWakeable = (ie & 0x80) && (ie & 0x3F);
            if (idleWakeable) done = false;
            else result.end = HeadlessEnd::Idle;
            break;
        }
        }
        if (done) break;
    }
    return result;
}

const char* headlessEndText(HeadlessEnd end) {
    switch (end) {
    case HeadlessEnd::SelfJump: return "endless self-jump";
    case HeadlessEnd::PowerDown: return "power-down";
    case HeadlessEnd::Idle: return "idle with no interrupt to wake it";
    case HeadlessEnd::Until: return "reached the --until address";
    case HeadlessEnd::Limit: return "instruction limit reached";
    }
    return "";
}

}  // namespace qmx::emu
