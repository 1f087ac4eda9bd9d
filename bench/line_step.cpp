// Source-line stepping over a slow serial line: `next` over one C line of 100 instructions
// at 57600 baud against the virtual emulator pacing its line (qmx-emu --throttle), counted in
// round trips (requests the emulator answered) and time per line, beside single-stepping the
// same line one instruction at a time (`stepi 100`), as a debugger without temporary
// breakpoints would.
//
//   bench_line_step [--benchmark_filter=...]     (needs the built libQmx*.so)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>

#include "console.h"
#include "debugger.h"
#include "ihex/ihex.h"
#include "session.h"

namespace {

constexpr uint32_t kLine = 0x0100;       // line 10: 100 one-byte instructions (INC A)
constexpr uint32_t kNextLine = 0x0164;   // line 11: SJMP to itself

// A program with its debug file: main() at 0x0100, line 10 of 100 instructions, line 11 after it.
std::string writeProgram() {
    char dir[] = "/tmp/qmx-bench-XXXXXX";
    if (!mkdtemp(dir)) return {};
    std::vector<uint8_t> code = {0x02, 0x01, 0x00};  // LJMP main
    std::vector<uint8_t> main(100, 0x04);
    main.push_back(0x80);
    main.push_back(0xFE);
    const std::string base = std::string(dir) + "/line";
    std::ofstream(base + ".ihx") << qmx::ihex::write({{0, code}, {kLine, main}});
    std::ofstream(base + ".cdb") << "M:line\n"
                                    "F:G$main$0_0$0({2}DF,SV:S),C,0,0,0,0,0\n"
                                    "L:G$main$0$0:100\n"
                                    "L:C$line.c$10$1_0$1:100\n"
                                    "L:C$line.c$11$1_0$1:164\n"
                                    "L:XG$main$0$0:165\n";
    return base + ".ihx";
}

struct Rig {
    std::unique_ptr<qmx::debugger::Console> console;
    std::unique_ptr<qmx::debugger::Session> session;
    std::unique_ptr<qmx::debugger::Debugger> debugger;
};

std::unique_ptr<Rig> current;  // ended before the driver library's own objects go
bool currentBond = false;

Rig& rig(bool bond) {
    if (current && currentBond == bond) return *current;
    current.reset();
    auto r = std::make_unique<Rig>();
    r->console = std::make_unique<qmx::debugger::Console>(false);
    r->session = std::make_unique<qmx::debugger::Session>(*r->console);
    qmx::debugger::Options options;
    options.variant = bond ? "bond" : "std";
    options.optionString = "-S1 -B57600";
    options.throttle = true;
    std::string error;
    if (!r->session->open(options, bond ? QMX_BOND_LIBRARY : QMX_STD_LIBRARY, &error)) throw std::runtime_error(error);
    r->debugger = std::make_unique<qmx::debugger::Debugger>(*r->session, *r->console);
    if (!r->debugger->load(writeProgram())) throw std::runtime_error("cannot load the program");
    current = std::move(r);
    currentBond = bond;
    return *current;
}

// stdout off while the debugger talks, back for the benchmark's report.
struct Quiet {
    int saved = dup(STDOUT_FILENO);
    Quiet() {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~Quiet() {
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
};

void stepLine(benchmark::State& state, bool bond, const char* command) {
    Rig* r = nullptr;
    try {
        Quiet quiet;
        r = &rig(bond);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    uint64_t trips = 0, lines = 0;
    for (auto _ : state) {
        Quiet quiet;
        state.PauseTiming();
        r->debugger->execute("set reg pc " + std::to_string(kLine), false);
        const uint64_t before = r->session->emulatorRequests();
        state.ResumeTiming();
        r->debugger->execute(command, false);
        state.PauseTiming();
        trips += r->session->emulatorRequests() - before;
        ++lines;
        const std::optional<uint32_t> pc = r->session->pc();
        state.ResumeTiming();
        if (!pc || *pc != kNextLine) {
            state.SkipWithError("the step did not end at the next line");
            return;
        }
    }
    state.counters["round_trips_per_line"] = lines ? double(trips) / double(lines) : 0;
}

void nextBond(benchmark::State& s) { stepLine(s, true, "next"); }
void singleStepBond(benchmark::State& s) { stepLine(s, true, "stepi 100"); }
void nextStd(benchmark::State& s) { stepLine(s, false, "next"); }
void singleStepStd(benchmark::State& s) { stepLine(s, false, "stepi 100"); }

BENCHMARK(nextBond)->Name("next_100_instructions/bond/57600")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(singleStepBond)->Name("stepi_100_instructions/bond/57600")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(nextStd)->Name("next_100_instructions/std/57600")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(singleStepStd)->Name("stepi_100_instructions/std/57600")->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    {
        Quiet quiet;
        current.reset();
    }
    return 0;
}
