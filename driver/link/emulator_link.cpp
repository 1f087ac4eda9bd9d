// The generic transaction and the two block transactions.
#include "link/emulator_link.h"

#include "link/serial_port.h"
#include "variants/variant.h"

namespace qmx {

namespace {

// Time limit handed to receiveDataReply for each byte of a block read's reply.
constexpr unsigned kDataByteMs = 300;
// Non-code writes pause after every byte: 16 bytes take at least 16 × 10 + 2 = 162 ms before the
// acknowledgement is awaited.
constexpr uint32_t kWriteBytePauseMs = 10;
constexpr uint32_t kWriteChecksumPauseMs = 2;

// 04 space hi lo count ck -> 02 data... ck
class ReadBlockExchange : public Exchange {
public:
    // The buffer must hold count bytes; readSucceeded has checked it is non-null and that count is
    // between 1 and kMaxReadCount.
    ReadBlockExchange(uint8_t space, uint8_t* buffer, uint32_t address, uint32_t count)
        : space_(space), buffer_(buffer), address_(address), count_(count) {}

    Outcome exchange(LinkSession& link) override {
        const uint32_t sentAt = link.now();
        if (!link.LinkSend(readRequest(space_, address_, count_))) return Outcome::SendFailed;
        return link.receiveDataReply(sentAt, buffer_, count_, kDataByteMs);
    }

private:
    uint8_t space_;
    uint8_t* buffer_;
    uint32_t address_;
    uint32_t count_;
};

// 02 space hi lo count data... ck -> ACK with status 0
class WriteBlockExchange : public Exchange {
public:
    WriteBlockExchange(uint8_t space, const uint8_t* data, uint32_t address, uint32_t count, bool longAck)
        : space_(space), data_(data), address_(address), count_(count), longAck_(longAck) {}

    Outcome exchange(LinkSession& link) override {
        // The checksum is the two's complement of the byte sum of header and data: a sum of 0x2F
        // gives 0xD1, and a sum of 0 gives 0x100, which the cast turns into 0.
        const auto header = writeHeader(space_, address_, count_);
        uint8_t sum = 0;
        for (uint8_t b : header) sum = static_cast<uint8_t>(sum + b);
        for (uint32_t i = 0; i < count_; ++i) sum = static_cast<uint8_t>(sum + data_[i]);
        const uint8_t checksum = static_cast<uint8_t>(0x100 - sum);

        bool sent = link.LinkSend(header);
        if (space_ == kSpaceCode) {
            // Code goes as one burst so that downloads run at the line's speed.
            uint8_t burst[257];
            for (uint32_t i = 0; i < count_; ++i) burst[i] = data_[i];
            burst[count_] = checksum;
            // The send is made before `&& sent` is tested, so the body still goes out after a
            // failed header and the failure is reported only once all of it was sent.
            sent = link.LinkSend(burst, static_cast<int>(count_ + 1)) && sent;
        } else {
            // Other spaces take their bytes one at a time.
            for (uint32_t i = 0; i < count_; ++i) {
                sent = link.LinkSend(&data_[i], 1) && sent;
                link.sleepMs(kWriteBytePauseMs);
            }
            link.sleepMs(kWriteChecksumPauseMs);
            sent = link.LinkSend(&checksum, 1) && sent;
        }
        if (!sent) return Outcome::SendFailed;
        AckReply ack;
        // The long acknowledgement wait applies only to info-space addresses below
        // kInfoLongAckLimit on variants with hasLongAckWait.
        const Outcome reply = longAck_ ? link.WaitAckReplyLong(ack) : link.WaitAckReply(ack);
        if (reply != Outcome::Ok) return reply;
        // A nonzero status is Negative, left for recoveryFor to judge.
        return ack.status() == 0 ? Outcome::Ok : Outcome::Negative;
    }

private:
    uint8_t space_;
    const uint8_t* data_;
    uint32_t address_;
    uint32_t count_;
    bool longAck_;
};

}  // namespace

EmulatorLink::EmulatorLink(const LinkContext& context) : c_(context) {}

// Every call builds a new LinkSession over the shared mutex, port, clock and variant.
LinkSession EmulatorLink::session() { return LinkSession(c_.mutex, c_.port, c_.clock, c_.variant); }

bool EmulatorLink::run(Exchange& exchange) {
    LinkSession link = session();
    int resends = 0;
    for (;;) {
        if (c_.linkLost) return false;
        // Whatever waits in the input queue now answers no request of ours: it goes before the
        // request does, so that it can never be taken for the reply.
        staleBytesDropped_ += c_.port.DiscardInput();
        Outcome outcome = exchange.exchange(link);
        // For exchanges whose reply ends the input, bytes behind a complete reply mean it was not
        // the answer to this request, so the attempt is counted as a bad frame.
        if (outcome == Outcome::Ok && exchange.replyEndsTheInput()) {
            if (const unsigned behind = c_.port.DiscardInput(); behind > 0) {
                staleBytesDropped_ += behind;
                outcome = Outcome::BadFrame;
            }
        }
        switch (recoveryFor(outcome, resends)) {
            case Recovery::Done: return true;
            case Recovery::GiveUp: return false;
            case Recovery::Reconnect: break;
        }
        // ConnectLink opens its own session on the same mutex, so the lock is given up first and
        // taken again before the next attempt.
        link.unlock();
        if (ConnectLink() != 0) return false;
        if (!exchange.resendAfterReconnect()) return false;
        // The reconnection's handshake failures and the resends so far decide whether another
        // attempt is made.
        if (!resendAfterReconnection(lastHandshakeFailures_, resends)) return false;
        exchange.afterReconnect();
        link.lock();
    }
}

bool EmulatorLink::readSucceeded(uint8_t space, uint8_t* buffer, uint32_t address, uint32_t count) {
    // An empty, null or oversized read fails without touching the link.
    if (!buffer || count == 0 || count > kMaxReadCount) return false;
    ReadBlockExchange exchange(space, buffer, address, count);
    return run(exchange);
}

bool EmulatorLink::writeSucceeded(uint8_t space, const uint8_t* data, uint32_t address, uint32_t count) {
    // A null data pointer is accepted only with count 0, as WritePc sends it.
    if ((!data && count > 0) || count > kMaxWriteCount) return false;
    const bool longAck = c_.variant.hasLongAckWait && space == kSpaceInfo && address < kInfoLongAckLimit;
    WriteBlockExchange exchange(space, data, address, count, longAck);
    return run(exchange);
}

uint32_t EmulatorLink::ReadBlock(uint8_t space, uint8_t* buffer, uint32_t address, uint32_t count) {
    return readSucceeded(space, buffer, address, count) ? 0 : address;
}

uint32_t EmulatorLink::WriteBlock(uint8_t space, const uint8_t* data, uint32_t address, uint32_t count) {
    return writeSucceeded(space, data, address, count) ? 0 : address;
}

}  // namespace qmx
