// The driver's handling of whatever comes back over the wire.
//
// Input: byte 0 picks the variant (bit 0), byte 1 the command the sequence starts with; the
// rest is the emulator's side, in pieces of [length][bytes]: every write the driver makes
// lets the next piece arrive (length 0 is silence for that request; a piece of length 255
// goes on with the next one). Once the input is used
// up the line stays silent and the port can no longer be opened, so every command must end
// in the link's failure path. Time is virtual: waits cost nothing.
//
// Each command of the sequence runs in turn (a lost link is brought back up while input is
// left). Nobody presses stop during a step: a step must end by itself, whatever the wire
// does. A go is asked to stop three virtual seconds after it started, as the host's stop
// button would (a target that runs and prints nothing is silent on the wire for as long as it
// runs; only a stop ends that). Checked: nothing crashes, every command returns within a
// virtual deadline, and the driver never waits for a minute of virtual time without sending
// anything (a wait that would never end).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>

#include "host/driver.h"
#include "host/target_execution.h"
#include "link/run_exchanges.h"
#include "platform/port_device.h"
#include "support/recording_host.h"
#include "support/virtual_clock.h"
#include "variants/variant.h"

namespace {

class FuzzPort : public qmx::PortDevice {
public:
    FuzzPort(const uint8_t* data, std::size_t size, qmx::Clock& clock) : data_(data), size_(size), clock_(clock) {}

    // Nothing arrived yet and nothing more will.
    bool exhausted() const { return at_ >= size_ && queue_.empty(); }

    bool open(int, int) override {
        if (open_ || exhausted()) return false;
        open_ = true;
        queue_.clear();
        return true;
    }
    void close() override {
        open_ = false;
        queue_.clear();
    }
    bool isOpen() const override { return open_; }
    int write(const uint8_t*, int count) override {
        if (!open_) return 0;
        ++writes_;
        // A piece of 255 bytes goes on with the next piece (a 256-byte read's reply is 258).
        std::size_t wanted = kLongPiece;
        while (wanted == kLongPiece && at_ < size_) {
            wanted = data_[at_++];
            const std::size_t length = std::min(wanted, size_ - at_);
            queue_.insert(queue_.end(), data_ + at_, data_ + at_ + length);
            at_ += length;
        }
        return count;
    }
    int queuedBytes() override { return static_cast<int>(queue_.size()); }
    int read(uint8_t* buffer, int count) override {
        int n = 0;
        while (n < count && !queue_.empty()) {
            buffer[n++] = queue_.front();
            queue_.pop_front();
        }
        return n;
    }
    // Bytes arrive only with a write: a wait for more than are queued lasts its whole length.
    int waitQueued(int count, uint32_t timeoutMs) override {
        if (static_cast<int>(queue_.size()) < count) clock_.sleepMs(timeoutMs);
        return static_cast<int>(queue_.size());
    }
    void setRts(bool) override {}
    void setDtr(bool) override {}
    void purge() override { queue_.clear(); }

    uint64_t writes() const { return writes_; }

private:
    static constexpr std::size_t kLongPiece = 255;

    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    qmx::Clock& clock_;
    std::deque<uint8_t> queue_;
    bool open_ = false;
    uint64_t writes_ = 0;
};

constexpr uint32_t kStopAfterMs = 3000;
constexpr uint32_t kLongestSilentWaitMs = 60000;
// No command may take longer, in virtual time, whatever it is answered: ten reconnections'
// worth of handshakes, the step window and the break window, many times over.
constexpr uint32_t kCommandDeadlineMs = 600000;

struct Harness {
    Harness(const qmx::Variant& variant, const uint8_t* data, std::size_t size) {
        auto device = std::make_unique<FuzzPort>(data, size, clock);
        port = device.get();
        driver = std::make_unique<qmx::Driver>(variant, std::move(device), clock, host);
        driver->settings.port = 1;
        driver->settings.baudRate = 9600;
        driver->context.window = &window;
        driver->mapDefaultRanges();
        clock.onSleep = [this](uint32_t now) { watch(now); };
    }

    // A lost link comes back only while the emulator's side has something left to say.
    bool up() {
        if (!driver->flags.linkLost && driver->serialPort.isOpen()) return true;
        if (!driver->serialPort.Open(driver->settings.port, driver->settings.baudRate)) return false;
        driver->flags.linkLost = false;
        return true;
    }

    void begin() {
        driver->flags.stopRequested = false;
        driver->flags.breakRequest = false;
        opStart = clock.now();
        lastWrites = port->writes();
        lastWriteAt = clock.now();
    }

    void watch(uint32_t now) {
        if (port->writes() != lastWrites) {
            lastWrites = port->writes();
            lastWriteAt = now;
        }
        if (now - lastWriteAt > kLongestSilentWaitMs) {
            std::fprintf(stderr, "driver: waited %u ms of virtual time without sending anything\n", now - lastWriteAt);
            std::abort();
        }
        if (now - opStart > kCommandDeadlineMs) {
            std::fprintf(stderr, "driver: a command did not end within %u ms of virtual time\n", kCommandDeadlineMs);
            std::abort();
        }
        if (stopping && now - opStart >= kStopAfterMs && !driver->flags.breakRequest) {
            driver->flags.stopRequested = true;
            qmx::RequestBreak(*driver);
        }
    }

    qmx::test::VirtualClock clock;
    qmx::test::RecordingHost host;
    FuzzPort* port = nullptr;
    std::unique_ptr<qmx::Driver> driver;
    int window = 0;
    bool stopping = false;
    uint32_t opStart = 0;
    uint64_t lastWrites = 0;
    uint32_t lastWriteAt = 0;
};

constexpr int kCommands = 14;

void runCommand(Harness& h, int command) {
    qmx::Driver& d = *h.driver;
    qmx::EmulatorLink& link = d.link;
    uint8_t buffer[512] = {};
    switch (command) {
        case 0: (void)link.ReadPc(); break;
        case 1: (void)link.ReadXdata(0x01000010, buffer, 16); break;
        case 2: (void)d.readCodeAhead(0xFF00FF80, buffer, 256); break;
        case 3: d.loadRegisters(); break;
        case 4: (void)d.readMemory(0xF0000070, buffer, 0x90); break;  // DATA, split at 0x80
        case 5: (void)link.ReadIdata(0xF3000000, buffer, 255); break;
        case 6: (void)qmx::StepTarget(d); break;
        case 7: qmx::GoTarget(d); break;
        case 8: link.ReadEmulatorInfo(); break;
        case 9: (void)link.ConnectLink(); break;
        case 10: (void)link.WriteXdata(0x01000000, buffer, 8); break;
        case 11: (void)link.SetBreakpoint(0xFF001234); (void)link.ClearBreakpoints(); break;
        case 12: (void)d.AG_GoStep(QMX_GO_GO, 0, nullptr); break;  // go, with the host's breakpoints
        case 13: (void)d.AG_GoStep(QMX_GO_STEP, 3, nullptr); break;  // three steps
    }
}

bool isGo(int command) { return command == 7 || command == 12; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const qmx::Variant& variant = (data[0] & 1) ? qmx::stdVariant() : qmx::bondVariant();
    const int first = data[1] % kCommands;
    Harness h(variant, data + 2, size - 2);
    for (int k = 0; k < kCommands; ++k) {
        if (!h.up()) break;
        const int command = (first + k) % kCommands;
        h.stopping = isGo(command);
        h.begin();
        runCommand(h, command);
        h.stopping = false;
    }
    h.clock.onSleep = nullptr;
    return 0;
}
