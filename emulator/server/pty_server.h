// Serves an Emulator on a pseudo-terminal, on its own thread. The driver opens the slave path
// like a serial port; the server keeps the master for its whole life, so the path survives
// the driver closing and reopening the port.
//
//   auto server = std::make_unique<PtyServer>(std::make_unique<Emulator>(Variant::Bond));
//   std::string error;
//   if (!server->start(&error)) ...;
//   openPort(server->slavePath());
//   server->withEmulator([](Emulator& e) { e.injectRunStatus(kRunNoClock); });
//
// Reconnection: the driver's port open and close purge the line; the master sees that in
// packet mode, and also sees the last slave descriptor close. Either drops a half-received
// frame and pending replies and returns the protocol to idle (Emulator::linkReset).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "emulator.h"

namespace qmx::emu {

class PtyServer {
public:
    struct Options {
        // Pace the bytes in both directions at the line rate configured on the slave
        // (10 bits per byte), like a real serial line.
        bool throttle = false;
        // Open a second pty that carries the target's serial line both ways, as a USB-serial
        // adapter on the board's RX and TX pins would: what the target transmits comes out
        // there (as well as on the wire protocol's polls), and what is written there goes to
        // the target's receiver while it runs (see Emulator::sendToTargetSerial). Unpaced:
        // the target's UART keeps its own time.
        bool targetSerial = false;
    };

    explicit PtyServer(std::unique_ptr<Emulator> emulator);
    PtyServer(std::unique_ptr<Emulator> emulator, Options options);
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Creates the pty and starts serving. False with a message in `error` on failure.
    bool start(std::string* error = nullptr);
    // Stops the thread and closes the pty (the slave path goes away).
    void stop();
    bool serving() const { return thread_.joinable(); }

    const std::string& slavePath() const { return slavePath_; }
    // The target serial line's slave path (Options::targetSerial; empty without it).
    const std::string& targetSerialPath() const { return serialPath_; }
    // The rate last read from the slave's settings (0 when unknown).
    unsigned lineRate() const { return lineRate_.load(); }
    // Number of times the server saw the driver reconnect (purge or last close).
    unsigned linkResets() const { return linkResets_.load(); }

    // Runs `f` on the emulator under the server's lock.
    template <class F>
    auto withEmulator(F&& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(*emulator_);
    }

private:
    struct Timed {
        uint8_t byte;
        uint64_t dueNs;
    };
    void run();
    void watchInput();
    void inputSeen();
    void setTargetRunning(bool running);
    void readMaster(bool& hangup);
    void writeDue(uint64_t nowNs);
    bool openTargetSerial(std::string* error);
    void readTargetSerial();
    void writeTargetSerial();
    void linkResetLocked();
    uint64_t byteTimeNs();

    std::unique_ptr<Emulator> emulator_;
    Options options_;
    std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    // Raised by the watcher thread when the driver's bytes wait in the pty while the serving
    // thread runs the target; the target's slice ends at once then.
    std::thread watcher_;
    std::atomic<bool> inputWaiting_{false};
    std::atomic<bool> targetRunning_{false};  // the watcher sleeps while the target is stopped
    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    std::atomic<unsigned> lineRate_{0};
    std::atomic<unsigned> linkResets_{0};
    int master_ = -1;
    std::string slavePath_;
    std::deque<Timed> in_;
    std::deque<Timed> out_;
    uint64_t nextInNs_ = 0;
    uint64_t nextOutNs_ = 0;
    // The target serial line: its master, a slave descriptor the server holds (so that the
    // line never hangs up when users come and go), and the target's bytes the pty has not
    // taken yet (bounded: the oldest go when nobody reads).
    int serialMaster_ = -1;
    int serialHold_ = -1;
    std::string serialPath_;
    std::deque<uint8_t> serialOut_;
};

}  // namespace qmx::emu
