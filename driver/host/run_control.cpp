// Running the target for the host: stop, step, run to an address and go. A go runs in real
// time with the host's address breakpoints loaded into the emulator while the emulator can
// take them all; otherwise (too many of them, or any conditional or access breakpoint) the
// driver single-steps and checks the breakpoints itself.
//
// A step, run-to or go does not return before the target has stopped. The host's stop arrives
// on another thread and only sets flags (`stopRequested`, `breakRequest`) that the running
// call polls; it never waits for the link.
#include "host/driver.h"
#include "host/target_execution.h"
#include "variants/variant.h"

namespace qmx {

namespace {

enum : uint32_t {
    kGoStepStop = QMX_GO_STOP,
    kGoStepStep = QMX_GO_STEP,
    kGoStepRunTo = QMX_GO_RUN_TO,
    kGoStepGo = QMX_GO_GO,
};

constexpr uint32_t kNoRunToAddress = 0xFFFFFFFFu;

constexpr char kTooManyBreakpoints[] =
    "Application does not run in real time because of too many Address BreakPoints !\n";
constexpr char kConditionalBreakpoints[] =
    "Application does not run in real time because of conditional breakpoint(s) !\n";
constexpr char kStartPcUnknown[] = "*** Error: the target's PC could not be read: the target was not started.\n";

// The host's PC variable, when the host gave the driver one.
void storeHostPc(Driver& d) {
    if (uint32_t* pc = d.context.currentPc) *pc = d.registers.pc;
}

// After every stop, step, run-to and go: the host's views start from the target as it is. The
// register reload is the call's last transaction, so a link lost there is reported too.
void bringHostUpToDate(Driver& d) {
    d.flags.historyCount = 0;
    if (!d.flags.linkLost) {
        d.refreshRegisters();
        storeHostPc(d);
    }
    d.reportIfLinkLost();
}

// The end of a step, run-to or go.
void endRun(Driver& d) {
    d.flags.stopRequested = false;
    d.cache.invalidateAfterRun();
    d.flags.targetRunning = false;
    d.flags.historyCount = 0;
    bringHostUpToDate(d);
}

bool singleStepsOnly(const Driver& d) { return d.breakpoints.conditionalCount != 0 || d.breakpoints.accessCount != 0; }

// A breakpoint of the driver's own, not in the host's list, that stops one free run at the
// run-to address.
BreakpointNode temporaryBreakpoint(uint32_t address) {
    BreakpointNode node{};
    node.flags = QMX_BP_EXECUTION | QMX_BP_ENABLED;
    node.address = address;
    node.remainingCount = 1;
    node.secondCount = 1;
    return node;
}

// A step that did not execute (the link is lost, or the emulator refused it) ends every loop
// of run control: nothing executed, nothing to check, and looping on would never end.
bool stepped(Driver& d) { return StepTarget(d) == 1; }

bool atRunToAddress(const Driver& d, uint32_t runToAddress) {
    return runToAddress != kNoRunToAddress && (d.flags.currentPc & 0xFFFF) == (runToAddress & 0xFFFF);
}

// Clears the emulator's breakpoints when it goes out of scope, however the run ended: a run
// that ends with the breakpoints still marked as loaded would make the next run skip loading
// them and go straight through the user's breakpoints. With the link lost nothing is sent, but
// the mark is cleared all the same.
class BreakpointsDisarmed {
public:
    BreakpointsDisarmed(Driver& d, uint32_t runToAddress) : d_(d), runToAddress_(runToAddress) {}
    ~BreakpointsDisarmed() {
        d_.armBreakpoints(false, runToAddress_);
        d_.breakpoints.runToNode = nullptr;
    }
    BreakpointsDisarmed(const BreakpointsDisarmed&) = delete;
    BreakpointsDisarmed& operator=(const BreakpointsDisarmed&) = delete;

private:
    Driver& d_;
    uint32_t runToAddress_;
};

// Runs until a breakpoint whose count has run down, the run-to address, a target condition, a
// stop request or the loss of the link.
void runWithBreakpoints(Driver& d, uint32_t runToAddress) {
    d.breakpoints.runToNode = nullptr;
    if (d.flags.stopRequested) {
        d.flags.stopRequested = false;
        return;
    }
    const BreakpointsDisarmed disarm(d, runToAddress);
    if (singleStepsOnly(d)) {
        d.hostPrintText(kConditionalBreakpoints);
    } else {
        // The emulator would stop at once on a breakpoint the target sits on.
        if (d.isAddressBreakpoint(d.flags.currentPc) && !stepped(d)) return;
        if (!d.armBreakpoints(true, runToAddress)) {
            d.flags.stopRequested = false;
            return;
        }
    }
    // Set when a free run stopped on a breakpoint that let the target go on (a count not yet
    // run down, or a command): the next free run starts on it and must step off it first.
    bool resumeOnBreakpoint = false;
    for (;;) {
        if (d.flags.stopRequested || d.flags.linkLost) break;
        const bool stepping = d.isAddressBreakpoint(runToAddress) || singleStepsOnly(d);
        bool freeRun = true;
        if (stepping) {
            if (!stepped(d)) break;
            d.cache.invalidateAfterRun();
            if (d.breakpointReached(d.flags.currentPc) == kBreakStop) break;
            if (atRunToAddress(d, runToAddress)) break;  // the cursor ends the run in every mode
            freeRun = !(d.isAddressBreakpoint(d.flags.currentPc) || singleStepsOnly(d));
        }
        if (freeRun) {
            if (resumeOnBreakpoint && d.isAddressBreakpoint(d.flags.currentPc) && !stepped(d)) break;
            resumeOnBreakpoint = false;
            BreakpointNode temporary{};
            const bool withTemporary = d.breakpoints.runToNode == nullptr && runToAddress != kNoRunToAddress;
            if (withTemporary) {
                temporary = temporaryBreakpoint(runToAddress);
                d.breakpoints.runToNode = &temporary;
                if (!d.setBreak(true, &temporary)) return;
            }
            const bool ran = GoTarget(d);
            if (withTemporary) {
                // Clearing it empties the emulator's whole table.
                d.setBreak(false, &temporary);
                d.breakpoints.runToNode = nullptr;
            }
            // Nothing ran: the target is where it was, and no breakpoint was reached.
            if (!ran || d.flags.linkLost) break;
            d.flags.currentPc = d.link.ReadPc();
            const int reached = d.breakpointReached(d.flags.currentPc);
            if (reached != kBreakContinue) break;
            // The run goes on: the host's breakpoints went with the temporary one and must
            // stop the later passes too.
            if (withTemporary && d.breakpoints.armed && !d.loadAddressBreakpoints()) break;
            resumeOnBreakpoint = true;
        }
        if (d.flags.stopRequested) break;
    }
}

uint32_t stop(Driver& d) {
    d.flags.stopRequested = true;
    if (d.flags.targetRunning) {
        // The running call on the host's other thread stops the target, reloads the
        // registers and updates the host's PC itself; nothing here may wait for the link.
        RequestBreak(d);
        d.flags.historyCount = 0;
        return 0;
    }
    // Stays set: the next step, run-to or go ends at once without executing anything.
    d.flags.targetRunning = false;
    d.cache.invalidateAfterRun();
    bringHostUpToDate(d);
    return 1;
}

void step(Driver& d, uint32_t count) {
    d.flags.targetRunning = true;
    while (count > 0) {
        if (d.flags.stopRequested) break;
        if (!stepped(d)) break;
        if (count == 1) break;
        // The host shows the state between two steps and may read the target meanwhile.
        d.flags.targetRunning = false;
        d.cache.invalidateAfterRun();
        d.flags.historyCount = 0;
        d.refreshRegisters();
        storeHostPc(d);
        d.callHost(QMX_CB_REFRESH, nullptr);
        d.flags.targetRunning = true;
        if (d.isAddressBreakpoint(d.flags.currentPc)) break;
        --count;
    }
    endRun(d);
}

void runTo(Driver& d, uint32_t address) {
    d.flags.targetRunning = true;
    runWithBreakpoints(d, address);
    endRun(d);
}

void go(Driver& d) {
    d.flags.targetRunning = true;
    if (d.countAddressBreakpoints() <= static_cast<uint32_t>(d.variant.maxRealTimeBreakpoints)) {
        runWithBreakpoints(d, kNoRunToAddress);
    } else {
        d.hostPrintText(kTooManyBreakpoints);
        if (!d.flags.stopRequested) {
            for (;;) {
                if (!stepped(d)) break;
                if (d.isAddressBreakpoint(d.flags.currentPc)) break;
                if (d.flags.stopRequested) break;
            }
        }
    }
    endRun(d);
}

// A run starts where the emulator's PC is. After a target reset, a register-window edit or an
// SFR write the driver's copy is stale, and its PC may be too: it is read first. A run whose
// start could not be read does not start: the go frame would carry a PC the target never had.
bool startFromTheTargetsPc(Driver& d) {
    if (d.refreshRegisters()) return true;
    d.hostPrintText(kStartPcUnknown);
    bringHostUpToDate(d);
    return false;
}

bool startsTheTarget(uint32_t code, const AddressRecord* record) {
    return code == kGoStepStep || code == kGoStepGo || (code == kGoStepRunTo && record);
}

}  // namespace

uint32_t Driver::AG_GoStep(uint32_t code, uint32_t count, AddressRecord* record) {
    if (flags.linkLost) return 0;
    if (startsTheTarget(code, record)) {
        // A break request left from an earlier run is not this run's: from here on any stop
        // the host asks for ends this run, even one that comes before the target is started.
        flags.breakRequest = false;
        if (!startFromTheTargetsPc(*this)) return 0;
    }
    switch (code) {
        case kGoStepStop: return stop(*this);
        case kGoStepStep: step(*this, count); return 0;
        case kGoStepRunTo:
            if (!record) break;
            runTo(*this, record->address);
            return 0;
        case kGoStepGo: go(*this); return 0;
        default: break;  // any other code (or a run-to without an address): the PC is brought up to date
    }
    bringHostUpToDate(*this);
    return 0;
}

}  // namespace qmx
