// Instruction rate of the 8051 core against the reference simulator s51 on the same program in
// the same run: the bare core (its own run loop, and step() called in a loop), a free run
// inside the emulator's protocol engine (30 breakpoints armed, none hit, timer 0 running), and
// the headless run of `qmx-emu --run`: in this process, free and with coverage and profile
// recorded, and as a child process; each reported as instructions per second and as ratios at
// the end. The headless runs are also measured on a variant of the program that calls a
// subroutine for every bit (a call or a return every sixth instruction), the recorder's worst
// case.
//
//   bench_core_speed [--benchmark_filter=...]    (s51 from the package sdcc-ucsim)
//
// The program is a bitwise CRC-16/CCITT over 256 bytes of XDATA, repeated, with timer 0 counting
// in mode 2; it ends in SJMP $. The rates of s51 and of qmx-emu --run are taken from two runs of
// different lengths, so that start-up and the loading of the program cancel out. Every rate is
// per CPU second (of this thread, or of the child process), so that other load on the machine
// does not distort the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>

#include "cdb/cdb.h"
#include "code_map.h"
#include "emulator.h"
#include "execution_trace.h"
#include "headless.h"
#include "pty_server.h"

namespace {

using qmx::emu::Cpu8051;
using qmx::emu::Emulator;

constexpr uint16_t kHalt = 0x002B;   // SJMP $
constexpr uint16_t kRepeats = 0x0006;  // operand of MOV R7,#K

std::vector<uint8_t> crcProgram(uint8_t repeats) {
    return {
        0x75, 0x89, 0x02,  // 0000 MOV TMOD,#02h      timer 0, mode 2
        0xD2, 0x8C,        // 0003 SETB TR0
        0x7F, repeats,     // 0005 MOV R7,#K
        0x90, 0x00, 0x00,  // 0007 MOV DPTR,#0        L0
        0x7C, 0x00,        // 000A MOV R4,#0          CRC high
        0x7D, 0x00,        // 000C MOV R5,#0          CRC low
        0x7E, 0x00,        // 000E MOV R6,#0          256 bytes
        0xE0,              // 0010 MOVX A,@DPTR       L1
        0x6C,              // 0011 XRL A,R4
        0xFC,              // 0012 MOV R4,A
        0x7B, 0x08,        // 0013 MOV R3,#8
        0xC3,              // 0015 CLR C              L2
        0xED,              // 0016 MOV A,R5
        0x33,              // 0017 RLC A
        0xFD,              // 0018 MOV R5,A
        0xEC,              // 0019 MOV A,R4
        0x33,              // 001A RLC A
        0xFC,              // 001B MOV R4,A
        0x50, 0x06,        // 001C JNC L3
        0x63, 0x05, 0x21,  // 001E XRL 05h,#21h
        0x63, 0x04, 0x10,  // 0021 XRL 04h,#10h
        0xDB, 0xEF,        // 0024 DJNZ R3,L2         L3
        0xA3,              // 0026 INC DPTR
        0xDE, 0xE7,        // 0027 DJNZ R6,L1
        0xDF, 0xDC,        // 0029 DJNZ R7,L0
        0x80, 0xFE,        // 002B SJMP $
    };
}

// The same CRC with the bit step as a subroutine, called eight times a byte; it runs for ever.
std::vector<uint8_t> crcCallsProgram() {
    std::vector<uint8_t> p = {
        0x75, 0x89, 0x02,  // 0000 MOV TMOD,#02h
        0xD2, 0x8C,        // 0003 SETB TR0
        0x7F, 0xFF,        // 0005 MOV R7,#255
        0x90, 0x00, 0x00,  // 0007 MOV DPTR,#0        L0
        0x7C, 0x00,        // 000A MOV R4,#0
        0x7D, 0x00,        // 000C MOV R5,#0
        0x7E, 0x00,        // 000E MOV R6,#0
        0xE0,              // 0010 MOVX A,@DPTR       L1
        0x6C,              // 0011 XRL A,R4
        0xFC,              // 0012 MOV R4,A
        0x7B, 0x08,        // 0013 MOV R3,#8
        0x12, 0x00, 0x30,  // 0015 LCALL BIT          L2
        0xDB, 0xFB,        // 0018 DJNZ R3,L2
        0xA3,              // 001A INC DPTR
        0xDE, 0xF3,        // 001B DJNZ R6,L1
        0xDF, 0xE8,        // 001D DJNZ R7,L0
        0x80, 0xE4,        // 001F SJMP 0005h
    };
    const std::vector<uint8_t> bit = {
        0xC3, 0xED, 0x33, 0xFD, 0xEC, 0x33, 0xFC,  // 0030 BIT: CLR C; MOV A,R5; RLC A; MOV R5,A; MOV A,R4; RLC A; MOV R4,A
        0x50, 0x06,                                // 0037 JNC +6
        0x63, 0x05, 0x21, 0x63, 0x04, 0x10,        // 0039 XRL 05h,#21h; XRL 04h,#10h
        0x22,                                      // 003F RET
    };
    p.resize(0x30 + bit.size(), 0x00);
    for (size_t i = 0; i < bit.size(); ++i) p[0x30 + i] = bit[i];
    return p;
}

// What the debug file of the CRC programs would say: one function per routine, a C line per
// loop level, as a compiler lays them out.
qmx::cdb::DebugInfo crcDebugInfo() {
    qmx::cdb::DebugInfo info;
    auto function = [&](const char* name, uint32_t start, uint32_t end) {
        qmx::cdb::Function f;
        f.name = name;
        f.start = start;
        f.end = end;
        info.functions.push_back(f);
    };
    function("crc", 0x0000, 0x0020);
    function("bit", 0x0030, 0x003F);
    const uint32_t lines[][2] = {{1, 0x00}, {2, 0x05}, {3, 0x07}, {4, 0x10}, {5, 0x15}, {6, 0x1A}, {7, 0x1D},
                                 {8, 0x30}, {9, 0x37}, {10, 0x39}, {11, 0x3F}};
    for (const auto& l : lines) info.lines.push_back({"crc.c", l[0], 0, 0, l[1]});
    return info;
}

// With `endless` the final SJMP goes back to MOV R7,#K: the CRC loop runs for ever.
void load(Cpu8051& cpu, const std::vector<uint8_t>& program, bool endless = false) {
    for (size_t i = 0; i < program.size(); ++i) cpu.setCode(uint16_t(i), program[i]);
    if (endless) cpu.setCode(kHalt + 1, uint8_t(0x05 - (kHalt + 2)));
}

// Instructions from reset to the SJMP $ (not counting it).
uint64_t instructionsToHalt(uint8_t repeats) {
    Cpu8051 cpu;
    load(cpu, crcProgram(repeats));
    uint64_t n = 0;
    while (cpu.pc() != kHalt) {
        cpu.step();
        ++n;
    }
    return n;
}

// CPU seconds of this thread: the machine may be shared, and time spent by other processes
// must not count against the core.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds of the child processes waited for so far (s51).
double childSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Rates measured in this run, for the ratios printed at the end.
std::map<std::string, double>& rates() {
    static std::map<std::string, double> r;
    return r;
}

// Each benchmark runs several times; the ratios use the best run of each, the one least
// disturbed by whatever else the machine does.
void record(benchmark::State& state, const char* name, double instructions, double seconds) {
    const double rate = instructions / seconds;
    double& best = rates()[name];
    if (rate > best) best = rate;
    state.counters["instr_per_s"] = rate;
}

// The bare core: step() in a loop.
void BM_CoreStep(benchmark::State& state) {
    Cpu8051 cpu;
    load(cpu, crcProgram(255), true);
    double instructions = 0, seconds = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        for (int i = 0; i < 100000; ++i) benchmark::DoNotOptimize(cpu.step());
        seconds += threadSeconds() - t0;
        instructions += 100000;
    }
    record(state, "core_step", instructions, seconds);
}
BENCHMARK(BM_CoreStep)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The bare core on its own run loop, no breakpoints: the rate a free run is held to.
void BM_CoreRun(benchmark::State& state) {
    Cpu8051 cpu;
    load(cpu, crcProgram(255), true);
    Cpu8051::RunOptions o;
    o.maxSteps = 100000;
    double instructions = 0, seconds = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        const auto r = cpu.run(o);
        seconds += threadSeconds() - t0;
        instructions += double(r.steps);
    }
    record(state, "core_run", instructions, seconds);
}
BENCHMARK(BM_CoreRun)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The bare core's run loop on the program with a call per bit, for the headless runs' ratios.
void BM_CoreRunCalls(benchmark::State& state) {
    Cpu8051 cpu;
    load(cpu, crcCallsProgram());
    Cpu8051::RunOptions o;
    o.maxSteps = 100000;
    double instructions = 0, seconds = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        const auto r = cpu.run(o);
        seconds += threadSeconds() - t0;
        instructions += double(r.steps);
    }
    record(state, "core_run_calls", instructions, seconds);
}
BENCHMARK(BM_CoreRunCalls)->Unit(benchmark::kMillisecond)->Repetitions(5);

// `qmx-emu --run` on the program: free (arg 0), or with every instruction recorded for
// coverage and profile (arg 1); the CRC as it is, or with a call per bit (name suffix).
void headlessRun(benchmark::State& state, const std::vector<uint8_t>& program, bool endless, const char* name) {
    const bool traced = state.range(0) != 0;
    const qmx::cdb::DebugInfo debug = crcDebugInfo();
    const qmx::emu::CodeMap map(&debug, nullptr, {});
    qmx::emu::ExecutionTrace trace(map);
    Cpu8051 cpu;
    load(cpu, program, endless);
    qmx::emu::HeadlessOptions o;
    o.maxInstructions = 2'000'000;
    if (traced) o.trace = &trace;
    double instructions = 0, seconds = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        const auto r = qmx::emu::runHeadless(cpu, o, [](const std::vector<uint8_t>&) {});
        seconds += threadSeconds() - t0;
        instructions += double(r.steps);
        if (r.end != qmx::emu::HeadlessEnd::InstructionLimit) {
            state.SkipWithError("the program ended");
            return;
        }
    }
    record(state, (std::string(name) + (traced ? "_traced" : "_free")).c_str(), instructions, seconds);
}
void BM_Headless(benchmark::State& state) { headlessRun(state, crcProgram(255), true, "headless"); }
BENCHMARK(BM_Headless)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5);
void BM_HeadlessCalls(benchmark::State& state) { headlessRun(state, crcCallsProgram(), false, "headless_calls"); }
BENCHMARK(BM_HeadlessCalls)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5);

// A free run inside the protocol engine, slice after slice, with breakpoints armed elsewhere.
void BM_FreeRun(benchmark::State& state) {
    constexpr unsigned kSlice = 100000;
    Emulator::Options o;
    o.sliceInstructions = kSlice;
    o.sliceMs = 60000;  // slices end by count only: every service() runs kSlice instructions
    Emulator emu(qmx::emu::Variant::Bond, o);
    load(emu.cpu(), crcProgram(255), true);
    for (uint16_t a = 0; a < 30; ++a) emu.breakpoints().set(uint16_t(0x4000 + 0x10 * a));
    const std::vector<uint8_t> go{0x08, 0x00, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF2};
    emu.receive(go);
    (void)emu.takeOutput();
    if (!emu.running()) {
        state.SkipWithError("go refused");
        return;
    }
    double instructions = 0, seconds = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        emu.service();
        seconds += threadSeconds() - t0;
        instructions += kSlice;
        if (!emu.running()) {
            state.SkipWithError("the target stopped");
            return;
        }
    }
    record(state, "free_run", instructions, seconds);
}
BENCHMARK(BM_FreeRun)->Unit(benchmark::kMillisecond)->Repetitions(5);

// CPU seconds of the whole process.
double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The same free run served on a pseudo-terminal, as qmx-emu runs it: the serving thread's run
// slices between its looks at the line. Instructions are counted from the machine cycles the
// emulator adds up, at the program's own instructions per cycle; time is the process's CPU time
// while this thread only sleeps.
void BM_PtyFreeRun(benchmark::State& state) {
    double perCycle;
    {
        Cpu8051 cpu;
        load(cpu, crcProgram(255), true);
        Cpu8051::RunOptions o;
        o.maxSteps = 10'000'000;
        const auto r = cpu.run(o);
        perCycle = double(r.steps) / double(r.cycles);
    }
    auto emulator = std::make_unique<Emulator>(qmx::emu::Variant::Bond);
    load(emulator->cpu(), crcProgram(255), true);
    for (uint16_t a = 0; a < 30; ++a) emulator->breakpoints().set(uint16_t(0x4000 + 0x10 * a));
    qmx::emu::PtyServer server(std::move(emulator));
    std::string error;
    if (!server.start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const int fd = ::open(server.slavePath().c_str(), O_RDWR | O_NOCTTY);
    usleep(20000);
    const std::vector<uint8_t> go{0x08, 0x00, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF2};
    server.withEmulator([&](Emulator& e) { e.receive(go); });
    usleep(20000);
    auto clocks = [&] { return server.withEmulator([](Emulator& e) { return e.info().clocks() / e.info().clocksPerCycle(); }); };
    double instructions = 0, seconds = 0;
    for (auto _ : state) {
        const uint64_t c0 = clocks();
        const double t0 = processSeconds();
        usleep(100000);
        const double t1 = processSeconds();
        instructions += double(clocks() - c0) * perCycle;
        seconds += t1 - t0;
    }
    if (!server.withEmulator([](Emulator& e) { return e.running(); })) state.SkipWithError("the target stopped");
    else record(state, "pty_free_run", instructions, seconds);
    server.stop();
    if (fd >= 0) ::close(fd);
}
BENCHMARK(BM_PtyFreeRun)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

// Writes `program` at address 0 as an Intel HEX file.
void writeHex(const std::string& path, const std::vector<uint8_t>& program) {
    std::ofstream hex(path);
    for (size_t at = 0; at < program.size(); at += 16) {
        const size_t n = std::min<size_t>(16, program.size() - at);
        unsigned sum = unsigned(n) + unsigned(at >> 8) + unsigned(at & 0xFF);
        char line[80];
        int k = std::snprintf(line, sizeof line, ":%02X%04X00", unsigned(n), unsigned(at));
        for (size_t i = 0; i < n; ++i) {
            k += std::snprintf(line + k, sizeof line - size_t(k), "%02X", program[at + i]);
            sum += program[at + i];
        }
        std::snprintf(line + k, sizeof line - size_t(k), "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
        hex << line << "\n";
    }
    hex << ":00000001FF\n";
}

// Runs `command` and returns the CPU seconds it took (its own and its children's), or -1 when
// it failed with a status other than `okStatus`.
double childRun(const std::string& command, int okStatus = 0) {
    const double t0 = childSeconds();
    const int rc = std::system(command.c_str());
    const double s = childSeconds() - t0;
    return WIFEXITED(rc) && WEXITSTATUS(rc) == okStatus ? s : -1;
}

// s51 runs the program to the SJMP $ at two lengths; the difference is pure execution.
double s51Seconds(uint8_t repeats) {
    char dir[] = "/tmp/qmx-bench-XXXXXX";
    if (!mkdtemp(dir)) return -1;
    const std::string base = dir;
    writeHex(base + "/p.ihx", crcProgram(repeats));
    std::ofstream(base + "/cmd") << "fill xram 0 0xff 0\nbreak 0x" << std::hex << kHalt << "\nrun\nquit\n";
    const double s = childRun("s51 -t 8052 -b -q " + base + "/p.ihx < " + base + "/cmd > " + base + "/out 2>&1");
    std::system(("rm -rf " + base).c_str());
    return s;
}

// qmx-emu --run, the program as a CI job runs it: the endless CRC loop to an instruction limit
// (exit status 1), at two limits; the difference is pure execution.
void BM_EmuRunProcess(benchmark::State& state) {
    char dir[] = "/tmp/qmx-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string base = dir;
    auto program = crcProgram(255);
    program[kHalt + 1] = uint8_t(0x05 - (kHalt + 2));  // SJMP back to MOV R7,#K: endless
    writeHex(base + "/p.ihx", program);
    auto run = [&](uint64_t limit) {
        return childRun(std::string(QMX_EMU_PROGRAM) + " --run " + base + "/p.ihx --max-instructions " +
                            std::to_string(limit) + " > /dev/null 2>&1",
                        1);
    };
    constexpr uint64_t kShort = 1'000'000, kLong = 201'000'000;
    for (auto _ : state) {
        const double a = run(kShort), b = run(kLong);
        if (a < 0 || b < 0 || b <= a) {
            state.SkipWithError("qmx-emu --run failed");
            break;
        }
        state.SetIterationTime(b - a);
        record(state, "emu_run_process", double(kLong - kShort), b - a);
    }
    std::system(("rm -rf " + base).c_str());
}
BENCHMARK(BM_EmuRunProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5);

void BM_S51(benchmark::State& state) {
    if (std::system("command -v s51 >/dev/null 2>&1") != 0) {
        state.SkipWithError("s51 not found (package sdcc-ucsim)");
        return;
    }
    constexpr uint8_t kShort = 10, kLong = 250;
    const double delta = double(instructionsToHalt(kLong) - instructionsToHalt(kShort));
    for (auto _ : state) {
        const double a = s51Seconds(kShort), b = s51Seconds(kLong);
        if (a < 0 || b < 0 || b <= a) {
            state.SkipWithError("s51 failed");
            return;
        }
        state.SetIterationTime(b - a);
        record(state, "s51", delta, b - a);
    }
}
BENCHMARK(BM_S51)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);

void printRatios() {
    const auto& r = rates();
    auto ratio = [&](const char* a, const char* b, const char* text, const char* goal) {
        if (!r.count(a) || !r.count(b)) return;
        std::printf("%-32s %8.2f   %s\n", text, r.at(a) / r.at(b), goal);
    };
    std::printf("\nratio                               value   goal\n");
    ratio("core_run", "s51", "bare core (run) / s51", ">= 15");
    ratio("core_step", "s51", "bare core (step) / s51", "");
    ratio("free_run", "s51", "qmx-emu free run / s51", "");
    ratio("free_run", "core_run", "qmx-emu free run / bare core", ">= 0.80");
    ratio("pty_free_run", "core_run", "qmx-emu on a pty / bare core", ">= 0.80");
    ratio("emu_run_process", "core_run", "qmx-emu --run / bare core", ">= 0.90");
    // Time, not rate: how much longer the same instructions take than on the bare core.
    auto slower = [&](const char* a, const char* b, const char* text, const char* goal) {
        if (!r.count(a) || !r.count(b)) return;
        std::printf("%-32s %8.2f   %s\n", text, r.at(b) / r.at(a), goal);
    };
    slower("headless_free", "core_run", "--run time / bare core", "");
    slower("headless_traced", "core_run", "--run traced time / bare core", "<= 1.5");
    slower("headless_calls_free", "core_run_calls", "calls: --run time / bare core", "");
    slower("headless_calls_traced", "core_run_calls", "calls: traced time / bare core", "<= 1.5");
    for (const auto& [name, rate] : r)
        std::printf("%-32s %8.1f M instructions/s (best run)\n", name.c_str(), rate / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatios();
    return 0;
}
