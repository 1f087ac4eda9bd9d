// Link throughput of the shipped drivers against the virtual emulator with the line paced at
// the configured rate, reported as a share of what the wire itself can carry (rate / 10 bytes
// per second). A read of N bytes costs its request frames, the reply frames and the polling
// gaps; the closer the share is to 1, the less the driver wastes on a slow serial line.
//
//   bench_link_throughput [--benchmark_filter=...]     (needs the built libQmx*.so)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "hostkit.h"
#include "pty_server.h"

namespace {

struct Bench {
    std::string library;
    int baud = 0;
    std::unique_ptr<qmx::emu::PtyServer> server;
    std::unique_ptr<qmx::hostkit::Host> host;
};

// One session per library and rate, kept for the whole run (a library holds its state for the
// process, as in an IDE).
Bench& session(const char* library, bool bond, int baud) {
    static std::vector<std::unique_ptr<Bench>> sessions;
    for (auto& b : sessions)
        if (b->baud == baud && b->library == library) return *b;
    for (auto& b : sessions) {  // one host at a time
        b->host->endSession();
        b->host.reset();
        b->server.reset();
    }
    sessions.clear();
    auto b = std::make_unique<Bench>();
    b->library = library;
    b->baud = baud;
    qmx::emu::PtyServer::Options options;
    options.throttle = true;
    b->server = std::make_unique<qmx::emu::PtyServer>(
        std::make_unique<qmx::emu::Emulator>(bond ? qmx::emu::Variant::Bond : qmx::emu::Variant::Std), options);
    std::string error;
    if (!b->server->start(&error)) throw std::runtime_error(error);
    b->host = std::make_unique<qmx::hostkit::Host>();
    if (!b->host->load(library)) throw std::runtime_error(b->host->error());
    b->host->mapComPort(1, b->server->slavePath());
    b->host->enumerate("-S1 -B" + std::to_string(baud));
    b->host->handOverContext();
    if (b->host->openSession() != 0) throw std::runtime_error("no session with the emulator");
    sessions.push_back(std::move(b));
    return *sessions.back();
}

// Reads `bytes` bytes of `space` per iteration. With the default settings no cache answers
// these reads, so each one goes over the wire.
void readThroughput(benchmark::State& state, const char* library, bool bond, uint32_t space) {
    const int baud = static_cast<int>(state.range(0));
    const uint32_t bytes = static_cast<uint32_t>(state.range(1));
    Bench* b = nullptr;
    try {
        b = &session(library, bond, baud);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    std::vector<uint8_t> buffer(bytes);
    double seconds = 0;
    for (auto _ : state) {
        AddressRecord record{};
        record.address = (space << 24) | 0x1000;
        const auto start = std::chrono::steady_clock::now();
        if (b->host->driver().AG_MemAcc(QMX_MEM_READ, buffer.data(), &record, bytes) != 0) {
            state.SkipWithError("read failed");
            return;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double bytesPerSecond = static_cast<double>(bytes) * static_cast<double>(state.iterations()) / seconds;
    state.counters["bytes_per_s"] = bytesPerSecond;
    state.counters["share_of_wire"] = bytesPerSecond / (baud / 10.0);  // 1.0 = the line's own limit
}

void args(benchmark::internal::Benchmark* b) {
    for (int baud : {9600, 57600}) b->Args({baud, 1020});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

}  // namespace

BENCHMARK_CAPTURE(readThroughput, bond_xdata, QMX_BOND_LIBRARY, true, 0x01u)->Apply(args);
BENCHMARK_CAPTURE(readThroughput, bond_code, QMX_BOND_LIBRARY, true, 0xFFu)->Apply(args);
BENCHMARK_CAPTURE(readThroughput, std_xdata, QMX_STD_LIBRARY, false, 0x01u)->Apply(args);
BENCHMARK_CAPTURE(readThroughput, std_code, QMX_STD_LIBRARY, false, 0xFFu)->Apply(args);

BENCHMARK_MAIN();
