#include "link/link_session.h"

#include <algorithm>

#include "link/deadline.h"
#include "link/serial_port.h"
#include "platform/clock.h"
#include "variants/variant.h"

namespace qmx {

LinkSession::LinkSession(LinkMutex& mutex, SerialPort& port, Clock& clock, const Variant& variant)
    : lock_(mutex), port_(port), clock_(clock), variant_(variant) {}

bool LinkSession::LinkSend(const uint8_t* bytes, int count) { return port_.Write(bytes, count) == count; }

unsigned LinkSession::LinkReceive(uint8_t* buffer, unsigned count, unsigned timeoutMs) {
    return port_.Read(buffer, count, timeoutMs);
}

void LinkSession::drain(unsigned count, unsigned timeoutMs) {
    if (!port_.isOpen()) return;
    // Never longer than a read of all `count` bytes would wait; and over as soon as the line
    // has been quiet for a few byte times (at least the quiet minimum, and at least the
    // caller's time-out): whatever was still on its way has arrived by then and is dropped.
    const uint32_t longest = timeoutMs + port_.wireMs(count);
    const uint32_t quiet = std::max({timeoutMs, kQuietLineMinMs, port_.wireMs(kQuietLineBytes)});
    const Deadline whole(clock_, longest);
    uint8_t scratch[1024];
    while (count > 0) {
        const uint32_t elapsed = whole.elapsed();
        if (elapsed > longest) return;
        const uint32_t wait = std::min(quiet, longest + 1 - elapsed);
        const unsigned part = count < sizeof scratch ? count : static_cast<unsigned>(sizeof scratch);
        const unsigned got = port_.ReadSome(scratch, part, wait);
        if (got == 0) return;
        count -= got;
    }
}

uint32_t LinkSession::now() { return clock_.tickMs(); }
void LinkSession::sleepMs(uint32_t ms) { clock_.sleepMs(ms); }

Outcome LinkSession::WaitAckReply(AckReply& reply) {
    return waitAck(reply, kAckWindowMs, variant_.ackPollMs, variant_.ackAttemptCheckAfterLead);
}

Outcome LinkSession::WaitAckReplyLong(AckReply& reply) {
    return waitAck(reply, kLongAckWindowMs, kLongAckPollMs, true);
}

Outcome LinkSession::waitAck(AckReply& reply, uint32_t windowMs, uint32_t pollMs, bool attemptCheckAfterLead) {
    if (!port_.isOpen()) return Outcome::NoReply;  // nothing can arrive; do not spin the window
    Deadline window(clock_, windowMs);
    int attempts = 0;
    bool lead = false;
    bool otherBytes = false;
    while (!window.expired()) {
        const uint32_t t = clock_.tickMs();
        uint8_t byte = 0;
        if (receiveByte(byte, pollMs)) {
            window.restartAt(t);  // every byte keeps the emulator's answer window open
            if (byte == kLeadAck) {
                lead = true;
                break;
            }
            otherBytes = true;
            if (attempts >= kAckPolls) return Outcome::BadFrame;
        }
        ++attempts;
    }
    if (!lead) return otherBytes ? Outcome::BadFrame : Outcome::NoReply;
    if (attemptCheckAfterLead && attempts >= kAckPolls) return Outcome::BadFrame;
    reply.bytes[0] = kLeadAck;
    // A reply that began and broke off is a damaged frame, not silence.
    for (int i = 1; i < 7; ++i)
        if (!receiveByte(reply.bytes[i], kAckByteMs)) return Outcome::BadFrame;
    return reply.bytes[6] == kAckTrailer ? Outcome::Ok : Outcome::BadFrame;
}

Outcome LinkSession::receiveDataReply(uint32_t sentAt, uint8_t* data, uint32_t count, unsigned byteMs) {
    const Outcome lead = waitDataLead(sentAt);
    if (lead != Outcome::Ok) return lead;
    uint8_t sum = kLeadData;
    for (uint32_t i = 0; i < count; ++i) {
        if (!receiveByte(data[i], byteMs)) return Outcome::NoReply;
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    uint8_t checksum = 0;
    if (!receiveByte(checksum, byteMs)) return Outcome::NoReply;
    return static_cast<uint8_t>(sum + checksum) == 0 ? Outcome::Ok : Outcome::BadFrame;
}

Outcome LinkSession::waitDataLead(uint32_t sentAt) {
    const int polls = variant_.leadBytePolls > 0 || variant_.leadByteWindowMs > 0 ? variant_.leadBytePolls : kAckPolls;
    if (!port_.isOpen()) return Outcome::NoReply;
    // QmxStd waits a window counted from the request; QmxBond a window as long as its polls
    // (100 x 10 ms), counted from now. Either ends at the first byte that arrives.
    const bool fromRequest = variant_.leadByteWindowMs != 0;
    const uint32_t windowMs = fromRequest ? variant_.leadByteWindowMs : static_cast<uint32_t>(polls) * variant_.leadBytePollMs;
    Deadline window(clock_, windowMs);
    if (fromRequest) window.restartAt(sentAt);
    for (;;) {
        const uint32_t elapsed = window.elapsed();
        if (elapsed >= windowMs) break;
        uint8_t byte = 0;
        if (!receiveByte(byte, windowMs - elapsed)) continue;
        // Any other first byte is not the start of this request's reply (a stale answer,
        // noise): what follows it cannot be trusted to be either.
        return byte == kLeadData ? Outcome::Ok : Outcome::BadFrame;
    }
    return Outcome::NoReply;
}

}  // namespace qmx
