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
// the link itself.
//
// Once the step frame has gone out, a missing or damaged reply does not say whether the
// emulator executed the instruction: the exchange is then never sent again by the transaction
// (an instruction carried out twice is a lie to the user). The link is rebuilt and
// EmulatorLink::Step asks the emulator's PC instead. A negative reply is no proof either: an
// ACK has no checksum, and a damaged status byte reads as a refusal.
class StepExchange : public Exchange {
public:
    explicit StepExchange(std::atomic<bool>& breakRequest) : breakRequest_(breakRequest) {}

    Outcome exchange(LinkSession& link) override {
        link.LinkSend(kStepCommand);
        sent_ = true;
        const uint32_t sentAt = link.now();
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
        // A negative reply: the emulator refused the step. An ACK carries no checksum, so the
        // status byte may also be a damaged zero: the PC decides, as for any damaged reply.
        if (reply.status() != 0) return Outcome::Negative;
        report_ = {0xFF000000u | static_cast<uint32_t>(reply.bytes[2]) << 8 | reply.bytes[3], reply.bytes[4],
                   reply.bytes[5]};
        return Outcome::Ok;
    }
    // Never by the transaction: once the frame went out, EmulatorLink::Step decides.
    bool resendAfterReconnect() const override { return false; }
    bool replyEndsTheInput() const override { return false; }
    const StepReport& report() const { return report_; }
    // The step frame went out: without a good reply, the instruction may have executed.
    bool sent() const { return sent_; }
    // The step was broken off (by the host, or by the link when the reply did not come in time).
    bool unanswered() const { return unanswered_; }
    // The step was ended because its reply did not come in time, not by the host.
    bool timedOut() const { return timedOut_; }

private:
    std::atomic<bool>& breakRequest_;
    StepReport report_{};
    bool sent_ = false;
    bool unanswered_ = false;
    bool timedOut_ = false;
};

// The go frame and its acknowledgement, then the run: polls until the target reports its stop,
// passing its text lines up. Once a break is wanted (or the link is marked lost) the target
// must stop within the break window; otherwise the link is rebuilt and the go ends.
//
// A stop asked for before the go frame goes out ends the run before it starts: no frame is
// sent. A go frame whose acknowledgement is missing or damaged may still have started the
// target, so the exchange never sends it again itself: one run poll asks first. A running
// target answers it with its text or not at all, and the run goes on as if acknowledged; an
// idle emulator answers at once with a stop byte, and then the link is rebuilt and the caller
// decides from the target's PC whether the go was carried out.
class GoExchange : public Exchange {
public:
    GoExchange(uint32_t pc, std::atomic<bool>& breakRequest, std::atomic<bool>& linkLost, LineBuffer& line,
               LinkEvents& events)
        : pc_(pc), breakRequest_(breakRequest), linkLost_(linkLost), line_(line), events_(events) {}

    Outcome exchange(LinkSession& link) override {
        if (breakRequest_) {
            stoppedFirst_ = true;
            return Outcome::Refused;
        }
        link.LinkSend(goCommand(pc_));
        sent_ = true;
        AckReply ack;  // its contents are not examined
        const Outcome acknowledged = link.WaitAckReply(ack);
        if (acknowledged == Outcome::Ok) {
            // The target's text comes only as answers to polls: whatever already waits (a
            // duplicated acknowledgement, noise) answers none of them.
            link.port().DiscardInput();
        } else if (targetRuns(link)) {
            inferred_ = true;
        } else {
            return acknowledged;
        }
        started_ = true;
        if (poll(link)) return Outcome::Ok;
        return Outcome::NoReply;
    }
    bool resendAfterReconnect() const override { return false; }
    bool replyEndsTheInput() const override { return false; }
    GoEnd end(bool succeeded) const {
        // A stop byte after a go that was taken to run without its acknowledgement is also
        // what an emulator that never got the go answers once it is back: only the PC tells.
        if (succeeded) return inferred_ ? GoEnd::Unacknowledged : GoEnd::Stopped;
        if (started_) return GoEnd::NoStop;
        if (sent_ && !linkLost_) return GoEnd::Unacknowledged;
        return stoppedFirst_ ? GoEnd::StoppedBeforeStart : GoEnd::NotStarted;
    }

private:
    // After a go whose acknowledgement went astray: whether the target is running now. What
    // is left of a damaged reply goes first; then one poll. A byte of text or silence means a
    // running target (its first text byte is passed on); a stop byte, an idle emulator.
    bool targetRuns(LinkSession& link) {
        link.drain(kRunDrainBytes, link.variant().runDrainMs);
        if (!link.port().isOpen()) return false;
        const uint8_t poll = kProbeByte;
        link.LinkSend(&poll, 1);
        uint8_t byte = 0;
        if (!link.receiveByte(byte, kRunPollMs)) return true;
        if (byte == kProbeAnswerLow || byte == kProbeAnswerHigh) return false;
        if (const char* text = line_.take(byte)) events_.targetText(text);
        return true;
    }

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
    std::atomic<bool>& breakRequest_;
    std::atomic<bool>& linkLost_;
    LineBuffer& line_;
    LinkEvents& events_;
    bool stoppedFirst_ = false;
    bool sent_ = false;
    bool started_ = false;
    bool inferred_ = false;  // taken to run from a poll, without an acknowledgement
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

std::optional<StepReport> EmulatorLink::Step(uint32_t pcBefore) {
    for (int resends = 0;; ++resends) {
        StepExchange step(c_.breakRequest);
        if (run(step)) return step.report();
        const bool unanswered = step.unanswered();
        if (step.sent() && !c_.linkLost) {
            // The link was rebuilt after a step frame whose reply went astray: the emulator's PC
            // tells whether the instruction was carried out (an instruction that jumps to
            // itself looks unexecuted and may run once more, which changes nothing).
            const std::optional<uint32_t> pc = tryReadPc();
            if (!pc) return std::nullopt;
            if ((*pc & 0xFFFF) != (pcBefore & 0xFFFF)) return StepReport{*pc, 0, 0};
            // Not executed. A step that was broken off stays ended; one whose reply was damaged
            // or lost on the way goes again, a bounded number of times.
            if (!unanswered && resends < kMaxResends) continue;
        }
        if (step.timedOut()) c_.events.stepUnanswered(kStepReplyWindowMs);
        return std::nullopt;
    }
}

GoEnd EmulatorLink::Go(uint32_t pc) {
    GoExchange go(pc, c_.breakRequest, c_.linkLost, targetLine_, c_.events);
    return go.end(run(go));
}

}  // namespace qmx
