#include "host/target_execution.h"

#include "host/driver.h"
#include "platform/host_messaging.h"
#include "variants/variant.h"

namespace qmx {

namespace {

constexpr uint8_t kInternalResetMark = 7;  // step reply byte 4 (QmxBond)
constexpr uint8_t kPowerDownStatus = 5;
constexpr uint8_t kInterruptBits = 0x07;   // of the system word's last (least significant) byte

constexpr char kInterruptCaption[] = "Emulator Notification";
constexpr char kInterruptQuestion[] =
    "Warnning:\nYou are going to run code from Interrupt Service Routine(ISR),now\n"
    "LPC93X Bondout not suport this.Would you like to Step out from ISR?\n\n"
    "OK      Auto Steps out from ISR,stop at main routine.\n"
    "No      Run directly,maybe wrong.\n"
    "Cancle  Don't Run.";

void printStatus(Driver& d, const char* const* texts, unsigned value) {
    if (value < kRunStatusValues && texts[value]) d.hostPrintText(texts[value]);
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

}  // namespace

void reportRunStatus(Driver& d, uint8_t resetMark, uint8_t runStatus) {
    const Variant& v = d.variant;
    if (v.marksInternalReset && resetMark == kInternalResetMark) {
        d.resetTargetState();
        d.hostPrintText("Find internal Reset!\n");
    }
    if (v.highStatusTexts) {
        printStatus(d, v.lowStatusTexts, runStatus & 0x0F);
        printStatus(d, v.highStatusTexts, runStatus >> 4);
    } else {
        printStatus(d, v.lowStatusTexts, runStatus);
    }
}

int StepTarget(Driver& d) {
    const Variant& v = d.variant;
    if (v.countsRunCycles) d.cycleCounter.beginRun();
    else d.cycleCounter.fresh = false;
    const std::optional<StepReport> step = d.link.Step(d.flags.currentPc);
    if (!step) return 0;
    d.flags.currentPc = step->pc;
    reportRunStatus(d, step->resetMark, step->runStatus);
    if (v.resetsPcAfterPowerDown && step->runStatus == kPowerDownStatus) d.link.WritePc(0);
    return 1;
}

bool GoTarget(Driver& d) {
    const Variant& v = d.variant;
    if (v.countsRunCycles) d.cycleCounter.beginRun();
    const uint32_t startPc = d.flags.currentPc;
    for (int frames = 0;;) {  // starts here again after a go the emulator did not acknowledge
        if (v.checksInterruptBeforeGo) {
            d.cycleCounter.fresh = false;
            if (startsInInterrupt(d)) {
                const int answer = d.messageBox(kInterruptQuestion, kInterruptCaption, kMbYesNoCancel | kMbIconWarning);
                if (answer == kIdYes) {
                    stepOutOfInterrupt(d);
                    return true;
                }
                if (answer != kIdNo) return false;  // Cancel: do not run
            }
        }
        const GoEnd end = d.link.Go(d.flags.currentPc);
        ++frames;
        if (end == GoEnd::Stopped || end == GoEnd::NoStop) return true;
        if (end != GoEnd::Unacknowledged || d.flags.linkLost) return false;
        // The go frame went out but its acknowledgement did not come back, and the target is
        // not running now: it ran (and stopped already) exactly when its PC moved.
        const std::optional<uint32_t> pc = d.link.tryReadPc();
        if (!pc) return false;
        if ((*pc & 0xFFFF) != (startPc & 0xFFFF)) {
            d.flags.currentPc = *pc;
            return true;
        }
        if (frames >= kMaxGoFrames) {
            d.HostPrintf("*** Error: the emulator did not acknowledge the go command (%d attempts): "
                         "the target was not started.\n",
                         frames);
            return false;
        }
        if (d.flags.breakRequest) return false;  // a stop between two attempts ends the run
        // The emulator may have restarted behind the reconnection, its breakpoint table empty:
        // the go is sent again with the run's breakpoints loaded afresh.
        if (!d.reloadArmedBreakpoints()) return false;
    }
}

int RequestBreak(Driver& d) {
    d.flags.breakRequest = true;
    return 0;
}

}  // namespace qmx
