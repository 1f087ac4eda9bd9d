// The soak: a seeded random sequence of host operations through a shipped driver library
// against qmx-emu on a pty, with about one exchange in a hundred hit by a wire fault. Every
// value the host is shown is checked against a shadow model of what the host wrote (memory)
// or against the emulator itself (the PC); every call must return within a bound.
//
//   qmx-soak --variant bond|std --seed N --ops N [--fault-percent P] [--verbose]
//
// --verbose traces every request and reply of the emulator on stderr.
//
// Prints one line "variant V seed N: operations N, faults N, failures N, mismatches N,
// hangs N" and exits 1 when there was a mismatch or a hang. A failure is a call that said it
// failed: not a finding, as long as nothing false was shown.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hostkit.h"
#include "pty_server.h"

namespace {

using namespace qmx;
using Clock = std::chrono::steady_clock;

// The watchdog counts a driver call as a hang once it has run longer than this.
constexpr auto kCallBound = std::chrono::seconds(30);
// goTill keeps every target below this address, so the run-to address is always a NOP that the
// loop reaches, after wrapping if needed.
constexpr uint16_t kLoopEnd = 0x00F0;  // NOPs up to here, then LJMP 0000
// The random regions below are filled in open and mirrored in the shadow maps; reads and writes
// pick their ranges inside them.
constexpr uint16_t kCodeTableAt = 0x0100;
constexpr uint16_t kCodeTableSize = 0x100;
constexpr uint16_t kXdataAt = 0x0400;
constexpr uint16_t kXdataSize = 0x400;
constexpr uint8_t kDataAt = 0x30;
constexpr uint8_t kDataSize = 0x50;

// Run-control codes passed to AG_GoStep.
enum : uint32_t { kStop = 1, kStep = 2, kGoTill = 3 };

// The counters printed by main; only mismatches and hangs make the exit status 1.
struct Figures {
    uint64_t operations = 0, faults = 0, failures = 0, mismatches = 0, hangs = 0;
};

// Drives one host and one emulator through random operations, keeping shadow copies of the memory
// it wrote and a watchdog thread that catches calls running past kCallBound.
class Soak {
public:
    // The seed fixes the initial memory contents and every random choice of operation, range and
    // fault.
    Soak(bool bond, uint64_t seed, double faultRate, bool verbose)
        : bond_(bond), random_(seed), faultRate_(faultRate), verbose_(verbose) {}

    // The order matters: memory and shadows are filled before the server starts, COM1 is mapped to
    // the pty before enumerate selects -S1, and the watchdog starts only once a session exists.
    // Any failure returns false and leaves the cleanup to close.
    bool open(const char* library) {
        server_ = std::make_unique<emu::PtyServer>(std::make_unique<emu::Emulator>(bond_ ? emu::Variant::Bond : emu::Variant::Std));
        server_->withEmulator([&](emu::Emulator& e) {
            // Addresses 0 to kLoopEnd-1 become NOPs, followed by the jump back to 0, so steps and
            // runs never leave this loop.
            for (uint16_t a = 0; a < kLoopEnd; ++a) e.cpu().setCode(a, 0x00);
            e.cpu().setCode(kLoopEnd, 0x02);
            e.cpu().setCode(kLoopEnd + 1, 0x00);
            e.cpu().setCode(kLoopEnd + 2, 0x00);
            // The code table is only ever read, so its shadow stays as filled here and every read
            // of it must match.
            for (uint16_t a = 0; a < kCodeTableSize; ++a) {
                const uint8_t v = static_cast<uint8_t>(random_());
                e.cpu().setCode(static_cast<uint16_t>(kCodeTableAt + a), v);
                code_[kCodeTableAt + a] = v;
            }
            // The data region is internal RAM 0x30 to 0x7F.
            for (uint8_t a = 0; a < kDataSize; ++a) {
                const uint8_t v = static_cast<uint8_t>(random_());
                e.cpu().setIram(static_cast<uint8_t>(kDataAt + a), v);
                data_[kDataAt + a] = v;
            }
            for (uint16_t a = 0; a < kXdataSize; ++a) {
                const uint8_t v = static_cast<uint8_t>(random_());
                e.cpu().setXdata(static_cast<uint16_t>(kXdataAt + a), v);
                xdata_[kXdataAt + a] = v;
            }
        });
        if (verbose_)
            server_->withEmulator([](emu::Emulator& e) {
                e.setTrace([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
            });
        std::string error;
        if (!server_->start(&error)) {
            std::fprintf(stderr, "qmx-soak: %s\n", error.c_str());
            return false;
        }
        host_ = std::make_unique<hostkit::Host>();
        if (!host_->load(library)) {
            std::fprintf(stderr, "qmx-soak: %s\n", host_->error().c_str());
            return false;
        }
        // -S1 in the enumerate string selects port 1, which now points at the pty's slave side.
        host_->mapComPort(1, server_->slavePath());
        host_->enumerate("-S1 -B115200");
        host_->handOverContext();
        if (host_->openSession() != 0) {
            std::fprintf(stderr, "qmx-soak: no session with the emulator\n");
            return false;
        }
        // The result is not checked; a later PC check would show a reset that failed.
        driver().AG_Init(QMX_INIT_RESET_TARGET, nullptr);  // reset: PC 0
        watchdog_ = std::thread([this] { watch(); });
        return true;
    }

    // done_ is set and the watchdog joined before the session ends, so watch() cannot call the
    // driver while the host is torn down. Each step checks what open got to, so close works after
    // a partial open.
    void close() {
        done_ = true;
        if (watchdog_.joinable()) watchdog_.join();
        if (host_) host_->endSession();
        host_.reset();
        if (server_) server_->stop();
    }

    Figures run(uint64_t operations) {
        // Each plan is cleared after its operation, so a fault aimed at an exchange that never
        // happened cannot carry over into the next operation.
        for (uint64_t i = 0; i < operations; ++i) {
            maybeFault();
            operation();
            ++figures_.operations;
            disarm();
        }
        return figures_;
    }

private:
    const hostkit::DriverExports& driver() { return host_->driver(); }

    // The tag in the address's high byte selects the memory space; status 0 means success.
    uint32_t access(uint32_t code, uint32_t address, uint8_t* buffer, uint32_t count) {
        AddressRecord record{};
        record.address = address;
        return driver().AG_MemAcc(code, buffer, &record, count);
    }

    // ---- Faults ----
    void maybeFault() {
        // With --fault-percent 1 the rate is 0.01, so about one operation in a hundred gets a
        // fault.
        if (std::uniform_real_distribution<double>(0, 1)(random_) >= faultRate_) return;
        ++figures_.faults;
        emu::FaultPlan plan;
        const uint64_t at = 1 + random_() % 2;  // the first or second exchange of the operation
        // The ten fault kinds are equally likely; every kind except trickle targets exchange at.
        switch (random_() % 10) {
            case 0: plan.dropReplies = {at}; break;
            case 1: plan.corruptReplies = {at}; plan.corruptByte = static_cast<int>(random_() % 8); break;
            case 2: plan.nakRequests = {at}; break;
            case 3: plan.duplicateReplies = {at}; break;
            // The delay falls between 2200 and 2699 ms.
            case 4: plan.lateReplies = {at}; plan.lateMs = 2200 + random_() % 500; break;
            case 5: plan.garbageBeforeReplies = {at}; break;
            case 6: plan.cutReplies = {at}; plan.cutMs = 100; break;
            case 7: plan.silentFromRequest = at; plan.silentMs = 200; break;
            case 8: plan.powerCycleAtRequest = at; plan.powerCycleMs = 100; break;  // memory survives
            case 9: plan.trickleMs = 3; break;
        }
        server_->withEmulator([&](emu::Emulator& e) { e.setFaultPlan(plan); });
    }
    void disarm() {
        server_->withEmulator([](emu::Emulator& e) { e.setFaultPlan(emu::FaultPlan{}); });
    }

    // ---- Operations ----
    void operation() {
        // The eight operations are equally likely; code space is only read, never written.
        switch (random_() % 8) {
            // Tag 0x01000000 addresses xdata, 0xF0000000 internal RAM and 0xFF000000 code,
            // matching the spaces the write fallback reads back from the emulator.
            case 0: readSpace(0x01000000u, kXdataAt, kXdataSize, xdata_, 1); break;
            case 1: writeSpace(0x01000000u, kXdataAt, kXdataSize, xdata_); break;
            case 2: readSpace(0xF0000000u, kDataAt, kDataSize, data_, 1); break;
            case 3: writeSpace(0xF0000000u, kDataAt, kDataSize, data_); break;
            case 4: readSpace(0xFF000000u, kCodeTableAt, kCodeTableSize, code_, 1); break;
            case 5: step(); break;
            case 6: goTill(); break;
            case 7: readPc(); break;
        }
    }

    void mismatch(const std::string& what) {
        ++figures_.mismatches;
        // The operation counter is incremented after each operation, so this is the zero-based
        // index of the current one.
        std::fprintf(stderr, "mismatch at operation %llu: %s\n", static_cast<unsigned long long>(figures_.operations),
                     what.c_str());
    }

    // Failures are expected under faults; they are counted always but printed only with --verbose.
    void failed(const char* what) {
        ++figures_.failures;
        if (verbose_)
            std::fprintf(stderr, "failure at operation %llu: %s (link lost notices %d)\n",
                         static_cast<unsigned long long>(figures_.operations), what, host_->linkLostNotices());
    }

    // The lock is not held during the call, so the watchdog can see a call that blocks. The name
    // pointers are string literals, which lets watch() compare them by address.
    template <typename F>
    uint32_t timed(const char* what, F call) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            callStart_ = Clock::now();
            inCall_ = what;
        }
        const uint32_t result = call();
        std::lock_guard<std::mutex> lock(mutex_);
        inCall_ = nullptr;
        return result;
    }

    // A call past the bound is a hang: counted, and stopped as the user would stop it.
    void watch() {
        // Remembers which call was already reported, so one long call counts as one hang; it is
        // cleared whenever the watchdog finds no call in flight.
        const char* counted = nullptr;
        while (!done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::lock_guard<std::mutex> lock(mutex_);
            if (!inCall_) {
                counted = nullptr;
                continue;
            }
            // Checked every 100 ms, so a hang is reported between 30.0 and about 30.1 seconds
            // after the call started.
            if (Clock::now() - callStart_ > kCallBound && counted != inCall_) {
                counted = inCall_;
                ++figures_.hangs;
                std::fprintf(stderr, "hang at operation %llu: %s\n", static_cast<unsigned long long>(figures_.operations),
                             inCall_);
                // The stop goes through the driver from this thread while the main thread is still
                // inside the call, with the mutex held.
                driver().AG_GoStep(kStop, 0, nullptr);
            }
        }
    }

    void readSpace(uint32_t tag, uint16_t base, uint16_t size, std::map<uint32_t, uint8_t>& shadow, uint32_t code) {
        // Reads 1 to 32 bytes starting at base to base+size-count-1; for the data region with
        // count 32 the start lies between 0x30 and 0x5F.
        const uint16_t count = static_cast<uint16_t>(1 + random_() % 32);
        const uint16_t at = static_cast<uint16_t>(base + random_() % (size - count));
        std::vector<uint8_t> got(count, 0xEE);
        const uint32_t status = timed("read", [&] { return access(code, tag | at, got.data(), count); });
        // A failed read shows nothing, so there is nothing to compare.
        if (status != 0) {
            failed("read");
            return;
        }
        // Only the first differing byte is reported, so one read adds at most one mismatch.
        for (uint16_t i = 0; i < count; ++i)
            if (got[i] != shadow[at + i]) {
                char text[96];
                std::snprintf(text, sizeof text, "read %08X+%u: %02X, written %02X", tag | at, i, got[i], shadow[at + i]);
                mismatch(text);
                return;
            }
    }

    void writeSpace(uint32_t tag, uint16_t base, uint16_t size, std::map<uint32_t, uint8_t>& shadow) {
        // Writes 1 to 16 random bytes with access code 2, where reads use 1.
        const uint16_t count = static_cast<uint16_t>(1 + random_() % 16);
        const uint16_t at = static_cast<uint16_t>(base + random_() % (size - count));
        std::vector<uint8_t> bytes(count);
        for (auto& b : bytes) b = static_cast<uint8_t>(random_());
        const uint32_t status = timed("write", [&] { return access(2, tag | at, bytes.data(), count); });
        if (status != 0) {
            // A failed write may have reached the emulator or not: the emulator says which.
            failed("write");
            // The whole range is read back from the emulator into the shadow, so later reads are
            // compared with what actually landed, including a partial write.
            const bool code = tag == 0xFF000000u;
            server_->withEmulator([&](emu::Emulator& e) {
                for (uint16_t i = 0; i < count; ++i) {
                    const uint16_t a = static_cast<uint16_t>(at + i);
                    shadow[a] = code ? e.cpu().code(a) : tag == 0x01000000u ? e.cpu().xdata(a) : e.cpu().iram(static_cast<uint8_t>(a));
                }
            });
            return;
        }
        // The shadow changes only on success, and then to exactly the bytes sent.
        for (uint16_t i = 0; i < count; ++i) shadow[at + i] = bytes[i];
    }

    // Reads the PC from the emulator directly, bypassing the driver and the wire.
    uint32_t emulatorPc() {
        return server_->withEmulator([](emu::Emulator& e) { return static_cast<uint32_t>(e.cpu().pc()); });
    }

    void checkPc(const char* after) {
        uint32_t pc = 0;
        const uint32_t status = timed("pc read", [&] { return driver().AG_RegAcc(1, 0x500, &pc); });
        if (status != 0) {
            failed("pc read");
            return;
        }
        // Only the low 16 bits of the host's value are compared with the emulator's PC.
        if ((pc & 0xFFFF) != emulatorPc()) {
            char text[96];
            std::snprintf(text, sizeof text, "PC after %s: host %04X, emulator %04X", after, pc & 0xFFFF, emulatorPc());
            mismatch(text);
        }
    }

    void step() {
        const uint32_t count = 1 + random_() % 3;
        // The step's status is not checked; the PC check runs in any case, because the host's PC
        // must agree with the emulator even after a failed step.
        timed("step", [&] { return driver().AG_GoStep(kStep, count, nullptr); });
        checkPc("step");
    }

    void goTill() {
        const uint32_t pc = emulatorPc();
        // The target lies 2 to 41 bytes past the PC and wraps below kLoopEnd; for example PC 0xE0
        // plus 2 plus 30 gives 0x100, which becomes 0x10.
        uint32_t target = pc + 2 + random_() % 40;
        if (target >= kLoopEnd) target -= kLoopEnd;
        AddressRecord record{};
        record.address = 0xFF000000u | target;
        timed("go", [&] { return driver().AG_GoStep(kGoTill, 0, &record); });
        checkPc("go");
    }

    void readPc() { checkPc("nothing"); }

    bool bond_;
    std::mt19937_64 random_;
    double faultRate_;
    bool verbose_;
    std::unique_ptr<emu::PtyServer> server_;
    std::unique_ptr<hostkit::Host> host_;
    std::map<uint32_t, uint8_t> xdata_, data_, code_;
    Figures figures_;
    std::thread watchdog_;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    Clock::time_point callStart_{};
    const char* inCall_ = nullptr;
};

}  // namespace

// Defaults are the bond variant, seed 1, 200 operations and 1 percent faults. Exit status is 2 for
// bad arguments or a failed open, 1 for any mismatch or hang, and 0 otherwise.
int main(int argc, char** argv) {
    std::string variant = "bond";
    uint64_t seed = 1, operations = 200;
    double percent = 1.0;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances i past the value it returns, and returns an empty string when the flag is the
        // last argument.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--variant") variant = next();
        else if (a == "--seed") seed = std::stoull(next());
        else if (a == "--ops") operations = std::stoull(next());
        else if (a == "--fault-percent") percent = std::stod(next());
        else if (a == "--verbose") verbose = true;
        else {
            std::fprintf(stderr, "usage: qmx-soak --variant bond|std --seed N --ops N [--fault-percent P]\n");
            return 2;
        }
    }
    if (variant != "bond" && variant != "std") {
        std::fprintf(stderr, "qmx-soak: --variant bond or std\n");
        return 2;
    }
    const bool bond = variant == "bond";
    // The percentage becomes the per-operation probability that maybeFault compares against.
    Soak soak(bond, seed, percent / 100.0, verbose);
    if (!soak.open(bond ? QMX_BOND_LIBRARY : QMX_STD_LIBRARY)) {
        // close tears down whatever open had already started.
        soak.close();
        return 2;
    }
    const Figures f = soak.run(operations);
    soak.close();
    std::printf("variant %s seed %llu: operations %llu, faults %llu, failures %llu, mismatches %llu, hangs %llu\n",
                variant.c_str(), static_cast<unsigned long long>(seed), static_cast<unsigned long long>(f.operations),
                static_cast<unsigned long long>(f.faults), static_cast<unsigned long long>(f.failures),
                static_cast<unsigned long long>(f.mismatches), static_cast<unsigned long long>(f.hangs));
    return f.mismatches == 0 && f.hangs == 0 ? 0 : 1;
}
