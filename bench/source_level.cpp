// qmx-debug's source-level commands over a slow serial line: the virtual emulator paces its
// line (qmx-emu --throttle) and qmx-debug runs tests/engine/programs/frames.c, as a user types
// the commands:
//
//   backtrace/five_deep      `backtrace` at the innermost of five calls (six frames with main)
//   backtrace/recursion      `backtrace` at the bottom of a recursion four calls deep, five
//                            frames of depth() and main (the --stack-auto build: every
//                            frame's arguments on the stack; recursion: the small model)
//   next/median              `next` over each line of a function with a loop and calls, from
//                            its first line to its return: the median line
//   finish                   `finish` from the innermost of the five calls
//   load                     `load` of a 64 KiB program at 9600, 57600 and 115200, of about
//                            15 s of the wire at the other rates the drivers offer (the share
//                            does not depend on the size once a load is many pieces long)
//
// Each is timed from the command to its last line of output, the first command after a stop
// (what a later one finds cached does not count). Beside the time: the round trips (requests
// the emulator answered), the bytes on the wire both ways and the wire share, the time those
// bytes take at the line's rate over the command's time. A load's share_of_wire is its data
// bytes over the wire's limit (rate/10 bytes per second), as bench_link_throughput counts it.
//
//   bench_source_level [--benchmark_filter=...]     (needs the built libQmx*.so and the
//                                                    programs SDCC built)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "console.h"
#include "debugger.h"
#include "ihex/ihex.h"
#include "session.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kPrograms = QMX_FRAMES_DIR;  // small/, large/, stack-auto/: frames.ihx with frames.cdb

// The line of frames.c that carries the marker comment "bp:NAME".
std::string lineOf(const std::string& marker) {
    std::ifstream in(kPrograms + "/small/frames.c");
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
        if (line.find("/* bp:" + marker + " */") != std::string::npos) return "frames.c:" + std::to_string(n);
    throw std::runtime_error("no marker bp:" + marker + " in frames.c");
}

// Bytes on the wire in both directions, from the emulator's trace.
struct WireCount {
    std::atomic<uint64_t> bytes{0};
    void onTrace(const std::string& line) {
        if (line.rfind("->", 0) != 0 && line.rfind("<-", 0) != 0) return;
        uint64_t n = 0;
        for (std::size_t i = 2; i + 3 <= line.size() && line[i] == ' '; i += 3) {
            if (!std::isxdigit(static_cast<unsigned char>(line[i + 1])) || !std::isxdigit(static_cast<unsigned char>(line[i + 2])) ||
                (i + 3 != line.size() && line[i + 3] != ' '))
                break;
            ++n;
        }
        bytes += n;
    }
};

struct Rig {
    std::string key;
    int baud = 0;
    std::vector<std::string> output;  // the lines of the last command (the session's last line
                                      // arrives as it closes: declared before it, it outlives it)
    std::shared_ptr<WireCount> wire = std::make_shared<WireCount>();
    std::unique_ptr<qmx::debugger::Console> console;
    std::unique_ptr<qmx::debugger::Session> session;
    std::unique_ptr<qmx::debugger::Debugger> debugger;

    bool run(const std::string& command) {
        output.clear();
        return debugger->execute(command, false);
    }
    size_t linesStartingWith(const std::string& prefix) const {
        return static_cast<size_t>(std::count_if(output.begin(), output.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
};

std::unique_ptr<Rig> current;  // ended before the driver library's own objects go

Rig& rig(bool bond, int baud, const std::string& program) {
    const std::string key = std::string(bond ? "bond" : "std") + "/" + std::to_string(baud) + "/" + program;
    if (current && current->key == key) return *current;
    current.reset();
    auto r = std::make_unique<Rig>();
    r->key = key;
    r->baud = baud;
    r->console = std::make_unique<qmx::debugger::Console>(false);
    Rig* self = r.get();
    r->console->sink = [self](qmx::debugger::Console::Stream, const std::string& line) { self->output.push_back(line); };
    r->session = std::make_unique<qmx::debugger::Session>(*r->console);
    qmx::debugger::Options options;
    options.variant = bond ? "bond" : "std";
    options.optionString = "-S1 -B" + std::to_string(baud);
    options.throttle = true;
    std::string error;
    if (!r->session->open(options, bond ? QMX_BOND_LIBRARY : QMX_STD_LIBRARY, &error)) throw std::runtime_error(error);
    auto wire = r->wire;
    r->session->traceEmulator([wire](const std::string& line) { wire->onTrace(line); });
    r->debugger = std::make_unique<qmx::debugger::Debugger>(*r->session, *r->console);
    if (!program.empty() && !r->debugger->load(program)) throw std::runtime_error("cannot load " + program);
    current = std::move(r);
    return *current;
}

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// What one timed command cost: its time, round trips and wire bytes.
struct Cost {
    double ms = 0;
    uint64_t trips = 0, bytes = 0;
};

Cost timed(Rig& r, const std::string& command, bool* ok) {
    const uint64_t trips = r.session->emulatorRequests();
    const uint64_t bytes = r.wire->bytes;
    const auto start = Clock::now();
    *ok = r.run(command);
    Cost c;
    c.ms = msSince(start);
    c.trips = r.session->emulatorRequests() - trips;
    c.bytes = r.wire->bytes - bytes;
    return c;
}

void report(benchmark::State& state, const Rig& r, std::vector<Cost> costs) {
    if (costs.empty()) return;
    std::sort(costs.begin(), costs.end(), [](const Cost& a, const Cost& b) { return a.ms < b.ms; });
    const Cost& median = costs[costs.size() / 2];
    state.counters["median_ms"] = median.ms;
    state.counters["round_trips"] = static_cast<double>(median.trips);
    state.counters["wire_bytes"] = static_cast<double>(median.bytes);
    const double wireMs = static_cast<double>(median.bytes) * 10.0 * 1000.0 / r.baud;
    state.counters["wire_ms"] = wireMs;
    state.counters["wire_share"] = median.ms > 0 ? wireMs / median.ms : 0;
}

// Runs the program from its reset to the breakpoint at `marker` (untimed), alone among the
// breakpoints.
bool runTo(Rig& r, const std::string& marker) {
    r.run("delete");
    if (!r.run("break " + lineOf(marker))) return false;
    r.debugger->engine().restart();
    if (!r.run("continue")) return false;
    return r.linesStartingWith("Breakpoint ") == 1;
}

void backtrace(benchmark::State& state, bool bond, const char* build, const char* marker, size_t frames) {
    std::vector<Cost> costs;
    try {
        Rig& r = rig(bond, 57600, kPrograms + "/" + build + "/frames.ihx");
        for (auto _ : state) {
            state.PauseTiming();
            if (!runTo(r, marker)) throw std::runtime_error(std::string("the program did not stop at bp:") + marker);
            state.ResumeTiming();
            bool ok = false;
            costs.push_back(timed(r, "backtrace", &ok));
            if (!ok || r.linesStartingWith("#") != frames)
                throw std::runtime_error("backtrace showed " + std::to_string(r.linesStartingWith("#")) + " frames, not " +
                                         std::to_string(frames));
        }
        report(state, r, costs);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// `next` from the first line of mix() to its return line, each line timed.
void nextLines(benchmark::State& state, bool bond) {
    std::vector<Cost> costs;
    try {
        Rig& r = rig(bond, 57600, kPrograms + "/small/frames.ihx");
        const std::string last = lineOf("mix-return");
        const std::string lastLine = last.substr(last.find(':') + 1);
        for (auto _ : state) {
            state.PauseTiming();
            if (!runTo(r, "mix")) throw std::runtime_error("the program did not stop at bp:mix");
            r.run("delete");
            state.ResumeTiming();
            for (int n = 0;; ++n) {
                bool ok = false;
                costs.push_back(timed(r, "next", &ok));
                if (!ok || n > 40) throw std::runtime_error("next did not reach the return line of mix");
                if (!r.output.empty() && r.output.back().rfind(lastLine + "\t", 0) == 0) break;
            }
        }
        state.counters["lines"] = static_cast<double>(costs.size()) / static_cast<double>(state.iterations());
        report(state, r, costs);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void finish(benchmark::State& state, bool bond) {
    std::vector<Cost> costs;
    try {
        Rig& r = rig(bond, 57600, kPrograms + "/small/frames.ihx");
        for (auto _ : state) {
            state.PauseTiming();
            if (!runTo(r, "level5")) throw std::runtime_error("the program did not stop at bp:level5");
            state.ResumeTiming();
            bool ok = false;
            costs.push_back(timed(r, "finish", &ok));
            if (!ok || r.linesStartingWith("Value returned") != 1) throw std::runtime_error("finish did not return");
        }
        report(state, r, costs);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// A load's size at `baud`: 64 KiB at 9600, 57600 and 115200; at the other rates about 15 s of
// the wire in whole KiB (at most 64 KiB, at least 2 KiB: eight of the driver's pieces), so that
// all the rates run in minutes, not in an hour.
uint32_t loadBytes(int baud) {
    if (baud == 9600 || baud == 57600 || baud == 115200) return 65536u;
    const uint32_t fifteenSeconds = static_cast<uint32_t>(baud) * 15 / 10;
    return std::clamp<uint32_t>(fifteenSeconds / 1024u * 1024u, 2048u, 65536u);
}

std::string writeImage(uint32_t bytes) {
    const std::string path = "/tmp/qmx-bench-load-" + std::to_string(bytes) + ".ihx";
    std::vector<uint8_t> code(bytes);
    for (uint32_t i = 0; i < bytes; ++i) code[i] = static_cast<uint8_t>(i * 7 + 3);
    std::ofstream(path) << qmx::ihex::write({{0, code}});
    return path;
}

void load(benchmark::State& state, bool bond) {
    const int baud = static_cast<int>(state.range(0));
    try {
        Rig& r = rig(bond, baud, "");
        const uint32_t bytes = loadBytes(baud);
        const std::string image = writeImage(bytes);
        std::vector<Cost> costs;
        for (auto _ : state) {
            bool ok = false;
            costs.push_back(timed(r, "load " + image, &ok));
            if (!ok) {
                std::string said;
                for (const std::string& line : r.output) said += " | " + line;
                throw std::runtime_error("the load failed" + said);
            }
        }
        report(state, r, costs);
        const double seconds = costs[costs.size() / 2].ms / 1000.0;
        state.counters["bytes"] = bytes;
        state.counters["share_of_wire"] = bytes / seconds / (baud / 10.0);  // goal >= 0.90
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

template <bool Bond>
void fiveDeep(benchmark::State& s) { backtrace(s, Bond, "small", "level5", 6); }
template <bool Bond>
void fiveDeepLarge(benchmark::State& s) { backtrace(s, Bond, "large", "level5", 6); }
template <bool Bond>
void fiveDeepStackAuto(benchmark::State& s) { backtrace(s, Bond, "stack-auto", "level5", 6); }
template <bool Bond>
void recursion(benchmark::State& s) { backtrace(s, Bond, "stack-auto", "depth-base", 6); }
template <bool Bond>
void recursionSmall(benchmark::State& s) { backtrace(s, Bond, "small", "depth-base", 6); }
template <bool Bond>
void next(benchmark::State& s) { nextLines(s, Bond); }
template <bool Bond>
void finishCall(benchmark::State& s) { finish(s, Bond); }
template <bool Bond>
void loadCall(benchmark::State& s) { load(s, Bond); }

#define QMX_SOURCE_BENCH(fn, name, iterations)                                                                              \
    BENCHMARK(fn<true>)->Name(std::string(name) + "/bond/57600")->Unit(benchmark::kMillisecond)->Iterations(iterations);   \
    BENCHMARK(fn<false>)->Name(std::string(name) + "/std/57600")->Unit(benchmark::kMillisecond)->Iterations(iterations)

QMX_SOURCE_BENCH(fiveDeep, "backtrace/five_deep", 5);
QMX_SOURCE_BENCH(fiveDeepLarge, "backtrace/five_deep_large", 5);
QMX_SOURCE_BENCH(fiveDeepStackAuto, "backtrace/five_deep_stack_auto", 5);
QMX_SOURCE_BENCH(recursion, "backtrace/recursion_stack_auto", 5);
QMX_SOURCE_BENCH(recursionSmall, "backtrace/recursion", 5);
QMX_SOURCE_BENCH(next, "next/median", 3);
QMX_SOURCE_BENCH(finishCall, "finish", 5);

// The rates the drivers' Target Setup offers (QmxBond up to 57600, QmxStd up to 115200), and
// 115200, QmxBond's default.
const std::vector<int64_t> kRates = {600, 1200, 2400, 4800, 9600, 10473, 11520, 12800,
                                     14400, 16457, 19200, 23040, 28800, 38400, 57600, 115200};

void loadRates(benchmark::internal::Benchmark* b) {
    for (int64_t rate : kRates) b->Arg(rate);
}

BENCHMARK(loadCall<true>)->Name("load/bond")->Apply(loadRates)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(loadCall<false>)->Name("load/std")->Apply(loadRates)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    current.reset();
    return 0;
}
