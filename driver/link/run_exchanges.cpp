#include "link/run_exchanges.h"

#include "link/emulator_link.h"
#include "link/frame.h"
#include "link/link_session.h"
#include "link/serial_port.h"
#include "variants/variant.h"

namespace qmx {

namespace {

constexpr uint32_t kBreakWindowMs = 2000;  // a break must stop the target within this
constexpr unsigned kRunPollMs = 20;        // wait for the answer to one run-time poll
constexpr unsigned kRunDrainBytes = 10;    // dropped after the stop byte

// 0C F4 -> ACK 06 x pcHi pcLo mark status 04. While the reply is awaited a break request sends
// one 0x1B; when the wait after it brings nothing either, the link is rebuilt and the step
// ends there (the host asked to stop: sending it again would wait for the same silence).
// A reply that has not come within kStepReplyWindowMs is taken as such a stop, asked for by
// the link itself. A damaged reply fails the exchange like any other command's.
class StepExchange : public Exchange {
public:
    explicit StepExchange(std::atomic<bool>& breakRequest) : breakRequest_(breakRequest) {}

    Outcome exchange(LinkSession& link) override {
        link.LinkSend(kStepCommand);
        const uint32_t sentAt = link.now();
        breakRequest_ = false;
        int breaks = 0;
        AckReply reply;
        for (;;) {
            if (!breakRequest_ && link.now() - sentAt >= kStepReplyWindowMs) {
                timedOut_ = true;
                breakRequest_ = true;
            }
            if (breakRequest_) {
                if (++breaks > 1) {
                    unanswered_ = true;
                    return Outcome::NoReply;
                }
                const uint8_t breakByte = kBreakByte;
                link.LinkSend(&breakByte, 1);
            }
            const Outcome answer = link.WaitAckReply(reply);
            if (answer == Outcome::Ok) break;
            // A damaged reply is not to be waited out. Once the break went out, its own answer
            // (a probe answer in an idle emulator) may come first: only the reply counts then.
            if (answer != Outcome::NoReply && breaks == 0) return answer;
            if (!link.port().isOpen()) return Outcome::NoReply;  // nothing can arrive
        }
        // A negative reply: the emulator refused the step and executed nothing.
        if (reply.status() != 0) return Outcome::Negative;
        report_ = {0xFF000000u | static_cast<uint32_t>(reply.bytes[2]) << 8 | reply.bytes[3], reply.bytes[4],
                   reply.bytes[5]};
        return Outcome::Ok;
    }
    bool resendAfterReconnect() const override { return !unanswered_; }
    bool replyEndsTheInput() const override { return false; }
    const StepReport& report() const { return report_; }
    // The step was ended because its reply did not come in time, not by the host.
    bool timedOut() const { return timedOut_; }

private:
    std::atomic<bool>& breakRequest_;
    StepReport report_{};
    bool unanswered_ = false;
    bool timedOut_ = false;
};

// The go frame and its acknowledgement, then the run: polls until the target reports its stop,
// passing its text lines up. Once a break is wanted (or the link is marked lost) the target
// must stop within the break window; otherwise the link is rebuilt and the go ends.
class GoExchange : public Exchange {
public:
    GoExchange(uint32_t pc, bool resendAfterReconnect, std::atomic<bool>& breakRequest, std::atomic<bool>& linkLost,
               LineBuffer& line, LinkEvents& events)
        : pc_(pc), resendUnacknowledged_(resendAfterReconnect), breakRequest_(breakRequest), linkLost_(linkLost),
          line_(line), events_(events) {}

    Outcome exchange(LinkSession& link) override {
        link.LinkSend(goCommand(pc_));
        breakRequest_ = false;
        AckReply ack;  // its contents are not examined
        const Outcome acknowledged = link.WaitAckReply(ack);
        if (acknowledged != Outcome::Ok) return acknowledged;
        started_ = true;
        if (poll(link)) return Outcome::Ok;
        return Outcome::NoReply;
    }
    bool resendAfterReconnect() const override { return !started_ && resendUnacknowledged_; }
    bool replyEndsTheInput() const override { return false; }
    GoEnd end(bool succeeded) const {
        if (succeeded) return GoEnd::Stopped;
        return started_ ? GoEnd::NoStop : GoEnd::NotStarted;
    }

private:
    // True once the target reported its stop.
    bool poll(LinkSession& link) {
        const Variant& v = link.variant();
        int breakPasses = 0;
        uint32_t breakAt = 0;
        for (;;) {
            if (!link.port().isOpen()) return false;  // nothing more can arrive
            uint8_t poll = kProbeByte;
            if (breakRequest_ || linkLost_) {
                ++breakPasses;
                if (v.repeatsBreakByte) {
                    if (breakPasses <= 2) breakAt = link.now();
                    poll = kBreakByte;
                } else if (breakPasses == 1) {
                    breakAt = link.now();
                    poll = kBreakByte;
                }
                if (link.now() - breakAt > kBreakWindowMs) return false;
            }
            link.LinkSend(&poll, 1);
            uint8_t byte = 0;
            if (!link.receiveByte(byte, kRunPollMs)) continue;
            if (byte == kProbeAnswerLow || byte == kProbeAnswerHigh) {
                link.drain(kRunDrainBytes, v.runDrainMs);
                return true;
            }
            if (const char* text = line_.take(byte)) events_.targetText(text);
        }
    }

    uint32_t pc_;
    bool resendUnacknowledged_;
    std::atomic<bool>& breakRequest_;
    std::atomic<bool>& linkLost_;
    LineBuffer& line_;
    LinkEvents& events_;
    bool started_ = false;
};

}  // namespace

std::array<uint8_t, 10> goCommand(uint32_t pc) {
    return withChecksum<10>({0x08, 0x00, 0x01, 0x05, static_cast<uint8_t>(pc >> 8), static_cast<uint8_t>(pc), 0x00,
                             0x00, 0x00, 0x00});
}

const char* LineBuffer::take(uint8_t byte) {
    // A line ends at its line feed, with or without a carriage return before it (C programs
    // print "\n" alone).
    const bool endsLine = byte == 0x0A;
    buffer_[index_++] = static_cast<char>(byte);
    // The last place is kept for the terminator: a full buffer goes out as it is.
    if (!endsLine && index_ < kSize - 1) return nullptr;
    buffer_[index_] = '\0';
    index_ = 0;
    return buffer_;
}

std::optional<StepReport> EmulatorLink::Step() {
    StepExchange step(c_.breakRequest);
    const bool succeeded = run(step);
    if (step.timedOut() && !succeeded) c_.events.stepUnanswered(kStepReplyWindowMs);
    if (!succeeded) return std::nullopt;
    return step.report();
}

GoEnd EmulatorLink::Go(uint32_t pc, bool resendAfterReconnect) {
    GoExchange go(pc, resendAfterReconnect, c_.breakRequest, c_.linkLost, targetLine_, c_.events);
    return go.end(run(go));
}

}  // namespace qmx
