// The shipped drivers against the virtual emulator with the line paced at the configured rate
// (qmx-emu --throttle), each figure set against what the wire itself allows (rate / 10 bytes per
// second, 10 bits a byte):
//
//   code_read / code_download   64 KiB of code through AG_MemAcc (codes 1 and 3), as a share
//                               of the wire limit for the data bytes (57600 and 115200: the
//                               median of three runs)
//   step                        one AG_GoStep step: its median time against the wire time of
//                               the bytes it exchanged (counted by the emulator's trace); the
//                               mean and the 90th percentile beside it
//   target_output               characters per second of a target that prints without pause,
//                               against the limit of the poll/answer pair (one byte each way,
//                               one after the other: rate / 20); an answer later than the
//                               driver's 20 ms poll window lets the next poll overlap it, and
//                               the pair limit no longer binds (the line is full duplex)
//   connect                     AG_Init's session start: handshake, drain, identification and
//                               the configuration write
//   cached_code_view            a code view (AG_MemAcc code 4) repeated: the wire requests it
//                               costs (0: the cache answered)
//   pty_round_trip              the machine's floor: a one-byte echo across a bare pty pair
//
//   bench_link_throughput [--benchmark_filter=...]     (needs the built libQmx*.so)
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hostkit.h"
#include "pty_server.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Bytes on the wire in both directions, counted from the emulator's trace.
struct WireCount {
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> droppedFrames{0};
    void onTrace(const std::string& line) {
        // A frame the emulator dropped costs a reply window and a reconnection: shown apart.
        if (line.find("frame dropped") != std::string::npos) ++droppedFrames;
        if (line.rfind("->", 0) != 0 && line.rfind("<-", 0) != 0) return;
        // "-> 04 05 00 10 01 E6 note": each byte is " XX" after the direction.
        std::size_t n = 0;
        for (std::size_t i = 2; i + 3 <= line.size() && line[i] == ' '; i += 3) {
            const bool hexByte = std::isxdigit(static_cast<unsigned char>(line[i + 1])) &&
                                 std::isxdigit(static_cast<unsigned char>(line[i + 2])) &&
                                 (i + 3 == line.size() || line[i + 3] == ' ');
            if (!hexByte) break;
            ++n;
        }
        bytes += n;
    }
};

struct Bench {
    std::string library;
    int baud = 0;
    std::unique_ptr<qmx::emu::PtyServer> server;
    std::unique_ptr<qmx::hostkit::Host> host;
    std::shared_ptr<WireCount> wire = std::make_shared<WireCount>();
};

// One session per library and rate, kept until another is asked for (a library holds its state
// for the process, as in an IDE).
Bench& session(const char* library, bool bond, int baud) {
    static std::unique_ptr<Bench> current;
    if (current && current->baud == baud && current->library == library) return *current;
    if (current) {
        current->host->endSession();
        current->host.reset();
        current->server.reset();
        current.reset();
    }
    auto b = std::make_unique<Bench>();
    b->library = library;
    b->baud = baud;
    qmx::emu::PtyServer::Options options;
    options.throttle = true;
    auto emulator = std::make_unique<qmx::emu::Emulator>(bond ? qmx::emu::Variant::Bond : qmx::emu::Variant::Std);
    auto wire = b->wire;
    emulator->setTrace([wire](const std::string& line) { wire->onTrace(line); });
    b->server = std::make_unique<qmx::emu::PtyServer>(std::move(emulator), options);
    std::string error;
    if (!b->server->start(&error)) throw std::runtime_error(error);
    b->host = std::make_unique<qmx::hostkit::Host>();
    if (!b->host->load(library)) throw std::runtime_error(b->host->error());
    b->host->mapComPort(1, b->server->slavePath());
    b->host->enumerate("-S1 -B" + std::to_string(baud));
    b->host->handOverContext();
    if (b->host->openSession() != 0) throw std::runtime_error("no session with the emulator");
    current = std::move(b);
    return *current;
}

Bench* sessionOrSkip(benchmark::State& state, const char* library, bool bond, int baud) {
    try {
        return &session(library, bond, baud);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return nullptr;
    }
}

constexpr uint32_t kCodeTag = 0xFFu << 24;
constexpr uint32_t kCodeBytes = 65536;

// 64 KiB of code read (code 1) or downloaded (code 3) per iteration. With the default settings
// no cache answers the reads.
void codeTransfer(benchmark::State& state, const char* library, bool bond, uint32_t code) {
    const int baud = static_cast<int>(state.range(0));
    Bench* b = sessionOrSkip(state, library, bond, baud);
    if (!b) return;
    std::vector<uint8_t> buffer(kCodeBytes);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 7 + 3);
    double seconds = 0;
    const uint64_t bytesBefore = b->wire->bytes;
    const uint64_t dropsBefore = b->wire->droppedFrames;
    for (auto _ : state) {
        AddressRecord record{};
        record.address = code == 1 ? kCodeTag : 0;
        const auto start = Clock::now();
        if (b->host->driver().AG_MemAcc(code, buffer.data(), &record, kCodeBytes) != 0) {
            state.SkipWithError("transfer failed");
            return;
        }
        seconds += secondsSince(start);
    }
    const double bytesPerSecond = kCodeBytes * static_cast<double>(state.iterations()) / seconds;
    state.counters["bytes_per_s"] = bytesPerSecond;
    state.counters["share_of_wire"] = bytesPerSecond / (baud / 10.0);  // goal >= 0.90
    state.counters["wire_bytes"] = static_cast<double>(b->wire->bytes - bytesBefore) / static_cast<double>(state.iterations());
    state.counters["frames_dropped"] = static_cast<double>(b->wire->droppedFrames - dropsBefore);
}

// One step as the host asks for it (the step, then the register reload), timed against the
// wire time of the bytes it exchanged.
void step(benchmark::State& state, const char* library, bool bond) {
    const int baud = static_cast<int>(state.range(0));
    Bench* b = sessionOrSkip(state, library, bond, baud);
    if (!b) return;
    std::vector<double> stepMs;
    const uint64_t bytesBefore = b->wire->bytes;
    const uint64_t dropsBefore = b->wire->droppedFrames;
    for (auto _ : state) {
        const auto start = Clock::now();
        b->host->driver().AG_GoStep(QMX_GO_STEP, 1, nullptr);
        stepMs.push_back(secondsSince(start) * 1000.0);
    }
    const double n = static_cast<double>(state.iterations());
    const double bytes = static_cast<double>(b->wire->bytes - bytesBefore) / n;
    const double wireMs = bytes * 10.0 * 1000.0 / baud;
    double totalMs = 0;
    for (double ms : stepMs) totalMs += ms;
    // The median is the step as the user sees it; the mean also carries the rare stalls of a
    // shared machine (a pty's bytes wait for a kernel worker thread), which the 90th percentile
    // shows apart.
    std::sort(stepMs.begin(), stepMs.end());
    const double median = stepMs[stepMs.size() / 2];
    state.counters["step_ms"] = median;
    state.counters["wire_bytes"] = bytes;
    state.counters["wire_ms"] = wireMs;
    state.counters["over_wire_ms"] = median - wireMs;  // goal <= 1
    state.counters["over_wire_mean_ms"] = totalMs / n - wireMs;
    state.counters["over_wire_p90_ms"] = stepMs[stepMs.size() * 9 / 10] - wireMs;
    state.counters["frames_dropped"] = static_cast<double>(b->wire->droppedFrames - dropsBefore);
}

// A target that prints "x\n" without pause; the driver polls its text while it runs. The
// characters that arrived between the first and the last line, per second.
void targetOutput(benchmark::State& state, const char* library, bool bond) {
    const int baud = static_cast<int>(state.range(0));
    Bench* b = sessionOrSkip(state, library, bond, baud);
    if (!b) return;
    // 0000: MOV SBUF,#'x'; MOV SBUF,#0x0A; SJMP 0000
    const uint8_t program[] = {0x75, 0x99, 0x78, 0x75, 0x99, 0x0A, 0x80, 0xF8};
    b->server->withEmulator([&](qmx::emu::Emulator& e) {
        for (uint16_t i = 0; i < sizeof program; ++i) e.cpu().setCode(i, program[i]);
    });
    std::mutex mutex;
    uint64_t chars = 0;
    Clock::time_point first, last;
    bool seen = false;
    b->host->onOutput = [&](const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto now = Clock::now();
        if (!seen) {
            seen = true;
            first = now;
        } else {
            chars += text.size();
        }
        last = now;
    };
    const double runSeconds = baud < 20000 ? 3.0 : 1.5;
    for (auto _ : state) {
        // A reset puts the PC at 0, where the program starts.
        b->host->driver().AG_Init(QMX_INIT_RESET_TARGET, nullptr);
        b->host->driver().AG_GoStep(7, 0, nullptr);
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::duration<double>(runSeconds));
            b->host->driver().AG_GoStep(QMX_GO_STOP, 0, nullptr);
        });
        b->host->driver().AG_GoStep(QMX_GO_GO, 0, nullptr);
        stopper.join();
    }
    b->host->onOutput = nullptr;
    const double span = std::chrono::duration<double>(last - first).count();
    const double cps = span > 0 ? static_cast<double>(chars) / span : 0;
    state.counters["chars_per_s"] = cps;
    state.counters["share_of_pair_limit"] = cps / (baud / 20.0);
}

// A session start: port, handshake, drain, identification, configuration.
void connect(benchmark::State& state, const char* library, bool bond) {
    const int baud = static_cast<int>(state.range(0));
    Bench* b = sessionOrSkip(state, library, bond, baud);
    if (!b) return;
    double seconds = 0;
    for (auto _ : state) {
        b->host->endSession();
        const auto start = Clock::now();
        const uint32_t result = b->host->openSession();
        seconds += secondsSince(start);
        if (result != 0) {
            state.SkipWithError("no session");
            return;
        }
    }
    state.counters["connect_ms"] = seconds * 1000.0 / static_cast<double>(state.iterations());
}

// A code view asked for again: the requests it sent (0: the cache answered).
void cachedCodeView(benchmark::State& state, const char* library, bool bond) {
    Bench* b = sessionOrSkip(state, library, bond, 57600);
    if (!b) return;
    std::vector<uint8_t> buffer(256);
    auto view = [&] {
        AddressRecord record{};
        record.address = kCodeTag | 0x0100;
        return b->host->driver().AG_MemAcc(QMX_MEM_READ_CODE, buffer.data(), &record, static_cast<uint32_t>(buffer.size()));
    };
    if (view() != 0) {
        state.SkipWithError("code view failed");
        return;
    }
    const uint64_t requestsBefore = b->server->withEmulator([](qmx::emu::Emulator& e) { return e.requestCount(); });
    const uint64_t bytesBefore = b->wire->bytes;
    for (auto _ : state) view();
    const uint64_t requests =
        b->server->withEmulator([](qmx::emu::Emulator& e) { return e.requestCount(); }) - requestsBefore;
    state.counters["wire_requests"] = static_cast<double>(requests);
    state.counters["wire_bytes"] = static_cast<double>(b->wire->bytes - bytesBefore);
}

// The machine's own floor: a one-byte echo across a bare pseudo-terminal pair, with the line
// idle for a while before each byte as on a slow line. Every exchange above pays at least two
// such crossings; the 99th percentile and the worst show the stalls that no driver can avoid.
void ptyRoundTrip(benchmark::State& state) {
    const int idleUs = static_cast<int>(state.range(0));
    int master = -1;
    int slave = -1;
    struct termios raw {};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
        state.SkipWithError("no pty");
        return;
    }
    constexpr int kRounds = 1000;
    std::thread echo([&] {
        uint8_t byte = 0;
        for (int i = 0; i < kRounds; ++i) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0 || ::read(master, &byte, 1) != 1) return;
            if (::write(master, &byte, 1) != 1) return;
        }
    });
    std::vector<double> us;
    for (auto _ : state) {
        for (int i = 0; i < kRounds; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(idleUs));
            const auto start = Clock::now();
            uint8_t byte = 0x11;
            pollfd p{slave, POLLIN, 0};
            if (::write(slave, &byte, 1) != 1 || ::poll(&p, 1, 1000) <= 0 || ::read(slave, &byte, 1) != 1) break;
            us.push_back(secondsSince(start) * 1e6);
        }
    }
    echo.join();
    ::close(slave);
    ::close(master);
    if (us.empty()) {
        state.SkipWithError("no echo");
        return;
    }
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p90_us"] = us[us.size() * 9 / 10];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["max_us"] = us.back();
}

void rates(benchmark::internal::Benchmark* b) {
    for (int baud : {9600, 57600, 115200}) b->Arg(baud);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}
// 64 KiB at 9600 baud take over a minute: one run. The faster rates run three times and report
// the median, as a shared machine's stalls move a single run by a few hundredths.
void slowTransferArgs(benchmark::internal::Benchmark* b) {
    b->Arg(9600)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}
void transferArgs(benchmark::internal::Benchmark* b) {
    b->Arg(57600)->Arg(115200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    b->Repetitions(3)->ReportAggregatesOnly(true);
}
void stepArgs(benchmark::internal::Benchmark* b) { rates(b); b->Iterations(200); }
void outputArgs(benchmark::internal::Benchmark* b) { rates(b); b->Iterations(1); }
void connectArgs(benchmark::internal::Benchmark* b) {
    for (int baud : {600, 9600}) b->Arg(baud);
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

}  // namespace

BENCHMARK_CAPTURE(codeTransfer, bond_code_read, QMX_BOND_LIBRARY, true, 1u)->Apply(slowTransferArgs);
BENCHMARK_CAPTURE(codeTransfer, bond_code_read, QMX_BOND_LIBRARY, true, 1u)->Apply(transferArgs);
BENCHMARK_CAPTURE(codeTransfer, bond_code_download, QMX_BOND_LIBRARY, true, 3u)->Apply(slowTransferArgs);
BENCHMARK_CAPTURE(codeTransfer, bond_code_download, QMX_BOND_LIBRARY, true, 3u)->Apply(transferArgs);
BENCHMARK_CAPTURE(step, bond, QMX_BOND_LIBRARY, true)->Apply(stepArgs);
BENCHMARK_CAPTURE(targetOutput, bond, QMX_BOND_LIBRARY, true)->Apply(outputArgs);
BENCHMARK_CAPTURE(codeTransfer, std_code_read, QMX_STD_LIBRARY, false, 1u)->Apply(slowTransferArgs);
BENCHMARK_CAPTURE(codeTransfer, std_code_read, QMX_STD_LIBRARY, false, 1u)->Apply(transferArgs);
BENCHMARK_CAPTURE(codeTransfer, std_code_download, QMX_STD_LIBRARY, false, 3u)->Apply(slowTransferArgs);
BENCHMARK_CAPTURE(codeTransfer, std_code_download, QMX_STD_LIBRARY, false, 3u)->Apply(transferArgs);
BENCHMARK_CAPTURE(step, std, QMX_STD_LIBRARY, false)->Apply(stepArgs);
BENCHMARK_CAPTURE(targetOutput, std, QMX_STD_LIBRARY, false)->Apply(outputArgs);
BENCHMARK_CAPTURE(cachedCodeView, bond, QMX_BOND_LIBRARY, true)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(cachedCodeView, std, QMX_STD_LIBRARY, false)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(connect, bond, QMX_BOND_LIBRARY, true)->Apply(connectArgs);
BENCHMARK_CAPTURE(connect, std, QMX_STD_LIBRARY, false)->Apply(connectArgs);

BENCHMARK(ptyRoundTrip)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
