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
    const std::optional<StepReport> step = d.link.Step();
    if (!step) return 0;
    d.flags.currentPc = step->pc;
    reportRunStatus(d, step->resetMark, step->runStatus);
    if (v.resetsPcAfterPowerDown && step->runStatus == kPowerDownStatus) d.link.WritePc(0);
    return 1;
}

void GoTarget(Driver& d) {
    const Variant& v = d.variant;
    if (v.countsRunCycles) d.cycleCounter.beginRun();
    for (;;) {  // QmxBond starts here again after a go the emulator did not acknowledge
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
        // QmxStd sends an unacknowledged go again once the link is back; QmxBond checks first.
        const GoEnd end = d.link.Go(d.flags.currentPc, !v.checksInterruptBeforeGo);
        if (end != GoEnd::NotStarted || d.flags.linkLost || !v.checksInterruptBeforeGo) return;
    }
}

int RequestBreak(Driver& d) {
    d.flags.breakRequest = true;
    return 0;
}

}  // namespace qmx
