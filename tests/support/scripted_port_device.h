// A fake COM device for the link's unit tests, working in virtual time. It plays the
// emulator from a script: each step names the request bytes it expects and the reply it gives
// (any bytes: a good reply, a NAK, a bad checksum, a reply missing a byte, or nothing at all),
// with the reply's delay and the spacing of its bytes. Every byte written, every open, close
// and modem-line change is recorded with its time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "frames.h"
#include "platform/port_device.h"
#include "virtual_clock.h"

namespace qmx::test {

using namespace qmx::frames;

class ScriptedPortDevice : public PortDevice {
public:
    struct Event {
        enum Kind { Open, Close, Write, Rts, Dtr, Purge } kind;
        uint32_t at;
        Bytes bytes;  // Write
        bool on;      // Rts, Dtr
        int port;     // Open
        int baud;     // Open
    };

    explicit ScriptedPortDevice(VirtualClock& clock) : clock_(clock) {}

    // The next request expected and the reply it gets, `delayMs` after the request's last byte,
    // one byte every `spacingMs`.
    void expect(Bytes request, Bytes reply, uint32_t delayMs = 0, uint32_t spacingMs = 0) {
        script_.push_back({std::move(request), std::move(reply), delayMs, spacingMs});
    }
    // Bytes that arrive without a request.
    void deliver(const Bytes& bytes, uint32_t delayMs = 0, uint32_t spacingMs = 0) { schedule(bytes, delayMs, spacingMs); }

    std::size_t stepsLeft() const { return script_.size(); }
    const std::vector<std::string>& mismatches() const { return mismatches_; }
    const std::vector<Event>& events() const { return events_; }
    void clearRecord() { events_.clear(); written_.clear(); }
    // Every byte written, in order.
    const Bytes& written() const { return written_; }
    // The writes as they were made (one entry per write call).
    std::vector<Bytes> writes() const {
        std::vector<Bytes> out;
        for (const Event& e : events_) if (e.kind == Event::Write) out.push_back(e.bytes);
        return out;
    }
    int count(Event::Kind kind) const {
        return static_cast<int>(std::count_if(events_.begin(), events_.end(), [&](const Event& e) { return e.kind == kind; }));
    }

    bool refuseOpen = false;   // the port is missing or in use
    // Called after every successful open, e.g. to script what the emulator on that port does.
    std::function<void(int portNumber, int baudRate)> onOpen;
    bool rtsAsserted = false;
    bool dtrAsserted = false;

    // ---- PortDevice ----
    bool open(int portNumber, int baudRate) override {
        if (refuseOpen || open_) return false;
        open_ = true;
        incoming_.clear();
        pending_.clear();
        events_.push_back({Event::Open, clock_.now(), {}, false, portNumber, baudRate});
        if (onOpen) onOpen(portNumber, baudRate);
        return true;
    }
    void close() override {
        if (!open_) return;
        rtsAsserted = dtrAsserted = false;
        incoming_.clear();
        pending_.clear();
        open_ = false;
        events_.push_back({Event::Close, clock_.now(), {}, false, 0, 0});
    }
    bool isOpen() const override { return open_; }
    int write(const uint8_t* bytes, int count) override {
        if (!open_) return 0;
        Bytes b(bytes, bytes + count);
        events_.push_back({Event::Write, clock_.now(), b, false, 0, 0});
        written_.insert(written_.end(), b.begin(), b.end());
        pending_.insert(pending_.end(), b.begin(), b.end());
        match();
        return count;
    }
    int queuedBytes() override {
        int n = 0;
        for (const auto& in : incoming_) n += in.at <= clock_.now();
        return n;
    }
    int read(uint8_t* buffer, int count) override {
        int n = 0;
        while (n < count && !incoming_.empty() && incoming_.front().at <= clock_.now()) {
            buffer[n++] = incoming_.front().byte;
            incoming_.pop_front();
        }
        return n;
    }
    // Advances virtual time to the moment the count-th byte is queued, or by the whole time-out
    // when the script holds no such byte. Sleeping on the clock lets its hook act meanwhile.
    int waitQueued(int count, uint32_t timeoutMs) override {
        const uint32_t start = clock_.now();
        for (;;) {
            const int queued = queuedBytes();
            const uint32_t waited = clock_.now() - start;
            if (!open_ || queued >= count || waited >= timeoutMs) return queued;
            uint32_t step = timeoutMs - waited;
            if (count >= 1 && incoming_.size() >= static_cast<std::size_t>(count)) {
                std::vector<uint32_t> due;
                for (const auto& in : incoming_) due.push_back(in.at);
                std::nth_element(due.begin(), due.begin() + (count - 1), due.end());
                const uint32_t at = due[static_cast<std::size_t>(count - 1)];
                if (at - clock_.now() < step) step = at - clock_.now();
            }
            clock_.sleepMs(step > 0 ? step : 1);
        }
    }
    void setRts(bool on) override {
        rtsAsserted = on;
        events_.push_back({Event::Rts, clock_.now(), {}, on, 0, 0});
    }
    void setDtr(bool on) override {
        dtrAsserted = on;
        events_.push_back({Event::Dtr, clock_.now(), {}, on, 0, 0});
    }
    void purge() override {
        incoming_.clear();
        events_.push_back({Event::Purge, clock_.now(), {}, false, 0, 0});
    }

private:
    struct Step {
        Bytes request;
        Bytes reply;
        uint32_t delayMs;
        uint32_t spacingMs;
    };
    struct Incoming {
        uint32_t at;
        uint8_t byte;
    };

    void schedule(const Bytes& bytes, uint32_t delayMs, uint32_t spacingMs) {
        uint32_t at = clock_.now() + delayMs;
        for (uint8_t b : bytes) {
            incoming_.push_back({at, b});
            at += spacingMs;
        }
    }

    // Unscripted traffic is taken silently; scripted steps must match byte for byte.
    void match() {
        while (!pending_.empty()) {
            if (script_.empty()) {
                pending_.clear();
                return;
            }
            const Step& step = script_.front();
            const std::size_t n = std::min(pending_.size(), step.request.size());
            if (!std::equal(pending_.begin(), pending_.begin() + n, step.request.begin())) {
                mismatches_.push_back("expected " + hex(step.request) + ", got " + hex(pending_));
                pending_.clear();
                return;
            }
            if (pending_.size() < step.request.size()) return;  // more of the request to come
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(step.request.size()));
            schedule(step.reply, step.delayMs, step.spacingMs);
            script_.pop_front();
        }
    }

    VirtualClock& clock_;
    bool open_ = false;
    std::deque<Step> script_;
    std::deque<Incoming> incoming_;
    Bytes pending_;
    Bytes written_;
    std::vector<Event> events_;
    std::vector<std::string> mismatches_;
};

}  // namespace qmx::test
