#include "link/run_exchanges.h"

#include "host/driver.h"
#include "link/frame.h"
#include "link/link_session.h"
#include "platform/host_messaging.h"
#include "variants/variant.h"

namespace qmx {

namespace {

constexpr uint32_t kBreakWindowMs = 2000;  // a break must stop the target within this
constexpr unsigned kRunPollMs = 20;        // wait for the answer to one run-time poll
constexpr unsigned kRunDrainBytes = 10;    // dropped after the stop byte
constexpr uint8_t kInternalResetMark = 7;  // step reply byte 4 (QmxBond)
constexpr uint8_t kPowerDownStatus = 5;
constexpr uint8_t kInterruptBits = 0x07;   // of the system word's last (least significant) byte

constexpr const char* kStatusTexts[] = {
    nullptr,
    "Not find external Clock!\n",
    "Find external Reset!\n",
    "",
    "External Clock Disappear!\n",
    "System in PowerDown or IDLE mode !\n",
    "Emulator running error!\n",
};
// QmxBond reports the target's own condition in the high nibble.
constexpr const char* kTargetStatusTexts[] = {
    nullptr,
    "Not find external clock!\n",
    "Find external reset!\n",
    "",
    "External clock disappear!\n",
    "Target in PowerDown/IDLE mode !\n",
    "Target in PowerDown mode,must reset to return!\n",
};
constexpr unsigned kStatusValues = sizeof kStatusTexts / sizeof kStatusTexts[0];

constexpr char kInterruptCaption[] = "Emulator Notification";
constexpr char kInterruptQuestion[] =
    "Warnning:\nYou are going to run code from Interrupt Service Routine(ISR),now\n"
    "LPC93X Bondout not suport this.Would you like to Step out from ISR?\n\n"
    "OK      Auto Steps out from ISR,stop at main routine.\n"
    "No      Run directly,maybe wrong.\n"
    "Cancle  Don't Run.";

void printStatus(Driver& d, const char* const (&texts)[kStatusValues], unsigned value) {
    if (value < kStatusValues && texts[value]) d.hostPrintText(texts[value]);
}

// QmxBond: the target would start inside an interrupt service routine. A failed read counts
// as "no".
bool startsInInterrupt(Driver& d) {
    uint8_t word[4] = {};
    if (d.link.ReadSystemWord(word) != 0) return false;
    return (word[3] & kInterruptBits) != 0;
}

// QmxBond: single steps until the target has left its interrupt service routines, or a stop.
void stepOutOfInterrupt(Driver& d) {
    do {
        if (d.flags.breakRequest) break;
        StepTarget(d);
    } while (startsInInterrupt(d) && !d.flags.breakRequest);
    d.flags.targetRunning = false;
}

enum class RunEnd { Stopped, NoStop };

// Polls the running target until it reports the stop. Prints its text lines meanwhile; once a
// break is wanted (or the link is marked lost) the target must stop within the break window.
RunEnd pollRun(Driver& d, LinkSession& link) {
    const Variant& v = d.variant;
    LineBuffer& line = d.targetOutput;
    int breakPasses = 0;
    uint32_t breakAt = 0;
    for (;;) {
        if (!link.port().isOpen()) return RunEnd::NoStop;  // nothing more can arrive
        uint8_t poll = kProbeByte;
        if (d.flags.breakRequest || d.flags.linkLost) {
            ++breakPasses;
            if (v.repeatsBreakByte) {
                if (breakPasses <= 2) breakAt = link.now();
                poll = kBreakByte;
            } else if (breakPasses == 1) {
                breakAt = link.now();
                poll = kBreakByte;
            }
            if (link.now() - breakAt > kBreakWindowMs) return RunEnd::NoStop;
        }
        link.LinkSend(&poll, 1);
        uint8_t byte = 0;
        if (!link.receiveByte(byte, kRunPollMs)) continue;
        if (byte == kProbeAnswerLow || byte == kProbeAnswerHigh) {
            link.drain(kRunDrainBytes, v.runDrainMs);
            return RunEnd::Stopped;
        }
        if (const char* text = line.take(byte)) d.hostPrintText(text);
    }
}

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

void reportRunStatus(Driver& d, uint8_t resetMark, uint8_t runStatus) {
    const Variant& v = d.variant;
    if (v.marksInternalReset && resetMark == kInternalResetMark) {
        d.link.ResetTargetState();
        d.hostPrintText("Find internal Reset!\n");
    }
    if (v.decodesBothStatusNibbles) {
        printStatus(d, kStatusTexts, runStatus & 0x0F);
        printStatus(d, kTargetStatusTexts, runStatus >> 4);
    } else {
        printStatus(d, kStatusTexts, runStatus);
    }
}

int StepTarget(Driver& d) {
    const Variant& v = d.variant;
    if (v.countsRunCycles) d.cycleCounter.beginRun();
    LinkSession link = d.link.session();
    if (d.flags.linkLost) return 0;
    int resends = 0;
    for (;;) {
        if (!v.countsRunCycles) d.cycleCounter.fresh = false;
        link.LinkSend(kStepCommand);
        d.flags.breakRequest = false;
        int breaks = 0;
        AckReply reply;
        bool answered = false;
        for (;;) {
            if (d.flags.breakRequest) {
                // One 0x1B; when the wait after it brings nothing either, the link is rebuilt.
                if (++breaks > 1) break;
                const uint8_t breakByte = kBreakByte;
                link.LinkSend(&breakByte, 1);
            }
            if (link.WaitAckReply(reply) == Outcome::Ok) {
                answered = true;
                break;
            }
            if (!link.port().isOpen()) break;  // nothing can arrive: rebuild the link
        }
        // A negative reply: the emulator refused the step and executed nothing. It is sent
        // again after a reconnection, a bounded number of times, like any refused request.
        const bool refused = answered && reply.status() != 0;
        if (refused && recoveryFor(Outcome::Negative, resends) == Recovery::GiveUp) return 0;
        if (answered && !refused) {
            d.flags.currentPc = 0xFF000000u | static_cast<uint32_t>(reply.bytes[2]) << 8 | reply.bytes[3];
            const uint8_t status = reply.bytes[5];
            reportRunStatus(d, reply.bytes[4], status);
            if (v.resetsPcAfterPowerDown && status == kPowerDownStatus) {
                link.unlock();
                d.link.WritePc(0);
            }
            return 1;
        }
        link.unlock();
        if (d.ConnectLink() != 0) return 0;
        if (refused && !resendAfterReconnection(d.link.lastHandshakeFailures(), resends)) return 0;
        link.lock();
        if (d.flags.linkLost) return 0;
        // The link was rebuilt because a stop went unanswered: the host asked to stop, so the
        // step ends here. Sending it again would wait for the same silence until another stop.
        if (breaks > 1) return 0;
    }
}

void GoTarget(Driver& d) {
    const Variant& v = d.variant;
    if (v.countsRunCycles) d.cycleCounter.beginRun();
    for (;;) {  // QmxBond starts here again after a reconnection
        if (v.checksInterruptBeforeGo) {
            d.cycleCounter.fresh = false;
            if (startsInInterrupt(d)) {
                const int answer = d.messageBox(kInterruptQuestion, kInterruptCaption, kMbYesNoCancel | kMbIconWarning);
                if (answer == kIdYes) {
                    stepOutOfInterrupt(d);
                    return;
                }
                if (answer != kIdNo) return;  // Cancel: do not run
            }
        }
        LinkSession link = d.link.session();
        if (d.flags.linkLost) return;
        bool acknowledged = false;
        for (;;) {
            link.LinkSend(goCommand(d.flags.currentPc));
            d.flags.breakRequest = false;
            AckReply ack;
            if (link.WaitAckReply(ack) == Outcome::Ok) {
                acknowledged = true;
                break;
            }
            link.unlock();
            if (d.ConnectLink() != 0) return;
            if (v.checksInterruptBeforeGo) break;  // the check is made again
            link.lock();
            if (d.flags.linkLost) return;
        }
        if (!acknowledged) continue;
        if (pollRun(d, link) == RunEnd::Stopped) return;
        // The target did not stop within the break window: rebuild the link.
        link.unlock();
        d.ConnectLink();
        return;
    }
}

int RequestBreak(Driver& d) {
    d.flags.breakRequest = true;
    return 0;
}

}  // namespace qmx
