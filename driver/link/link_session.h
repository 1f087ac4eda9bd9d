// The emulator link held by one thread: constructing a LinkSession takes the link mutex (it is
// re-entrant for its owner) and every byte on the wire goes through it, so code that talks to
// the emulator shows in its signature that it holds the link.
//
// The waits are those of the emulator's protocol:
//   WaitAckReply      an ACK reply 06 status r1 r2 r3 r4 04 within a 2000 ms window that every
//                     received byte restarts; bytes before the 06 are skipped, but after 100
//                     polls any such byte ends the wait;
//   WaitAckReplyLong  the same with 6000 ms and 60 ms polls (QmxBond's slow writes);
//   waitDataLead      the lead byte 0x02 of a data reply; any other first byte makes the reply
//                     a bad frame.
// An ACK whose lead arrived but whose other bytes did not is a bad frame too (damaged, not
// silent).
#pragma once

#include <array>
#include <cstdint>

#include "link/frame.h"
#include "link/transaction.h"
#include "platform/link_mutex.h"

namespace qmx {

class Clock;
class SerialPort;
struct Variant;

class LinkSession {
public:
    LinkSession(LinkMutex& mutex, SerialPort& port, Clock& clock, const Variant& variant);
    LinkSession(LinkSession&&) = default;

    // Lets the link go for a while (a reconnection takes it itself) and takes it again.
    void unlock() { lock_.unlock(); }
    void lock() { lock_.lock(); }

    // Writes all `count` bytes; false when fewer went out.
    bool LinkSend(const uint8_t* bytes, int count);
    template <std::size_t N>
    bool LinkSend(const std::array<uint8_t, N>& bytes) { return LinkSend(bytes.data(), static_cast<int>(N)); }
    // Reads up to `count` bytes within the serial port's time allowance; the number read.
    unsigned LinkReceive(uint8_t* buffer, unsigned count, unsigned timeoutMs);
    bool receiveByte(uint8_t& byte, unsigned timeoutMs) { return LinkReceive(&byte, 1, timeoutMs) == 1; }
    // Reads and drops up to `count` bytes: ends once the line has been quiet for a few byte
    // times, and lasts at most as long as a read of `count` bytes with `timeoutMs`.
    void drain(unsigned count, unsigned timeoutMs);

    Outcome WaitAckReply(AckReply& reply);
    Outcome WaitAckReplyLong(AckReply& reply);
    // `sentAt`: the tick at which the request went out (QmxStd waits 2000 ms from there).
    Outcome waitDataLead(uint32_t sentAt);
    // A whole data reply: the lead byte, `count` bytes (each within `byteMs`) and the checksum
    // that makes the frame sum to 0.
    Outcome receiveDataReply(uint32_t sentAt, uint8_t* data, uint32_t count, unsigned byteMs);

    uint32_t now();
    void sleepMs(uint32_t ms);
    SerialPort& port() { return port_; }
    const Variant& variant() const { return variant_; }

    static constexpr uint32_t kAckWindowMs = 2000;
    static constexpr uint32_t kLongAckWindowMs = 6000;
    static constexpr uint32_t kLongAckPollMs = 60;
    static constexpr int kAckPolls = 100;
    static constexpr unsigned kAckByteMs = 100;
    // A drain ends after this much silence on the line: the longer of these and its time-out.
    static constexpr uint32_t kQuietLineMinMs = 10;
    static constexpr unsigned kQuietLineBytes = 3;

private:
    Outcome waitAck(AckReply& reply, uint32_t windowMs, uint32_t pollMs, bool attemptCheckAfterLead);

    LinkLock lock_;
    SerialPort& port_;
    Clock& clock_;
    const Variant& variant_;
};

}  // namespace qmx
