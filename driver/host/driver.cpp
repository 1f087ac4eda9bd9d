/*
 * Implements the Driver's lifetime, the calls the emulator link makes back into it, its output to
 * the host, and session start, end and reset. The exported AG_Init is mostly a switch: it stores
 * the host's window, message, callback, breakpoint list and PC pointer in `context`, and routes
 * open, end, reset and flash codes to the methods here. Output goes through hostPrintText, so
 * flash-time text and ordinary text reach the host under different message codes. sessionStart
 * clears the state of the previous session, holds the fine timer and connects; sessionEnd releases
 * the timer and writes the option string back into the record that EnumUv351 saved.
 */
#include "host/driver.h"

#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/host_messaging.h"
#include "platform/port_device.h"
#include "ui/comm_error_dialog.h"
#include "ui/driver_windows.h"
#include "variants/variant.h"

namespace qmx {

namespace {

// The driver the host's plain function pointers act on; set by each constructor.
std::atomic<Driver*> currentDriver{nullptr};

// The host gets a bare function pointer, which cannot carry an instance, so the call looks up the
// current driver and does nothing when there is none.
void updateCurrentDriverDialogs() {
    if (Driver* d = Driver::current()) d->menu.UpdateDriverDialogs();
}

}  // namespace

Driver::Driver(const Variant& v, std::unique_ptr<PortDevice> d, Clock& c, HostMessaging& h)
    : device(std::move(d)),
      serialPort(*device, c),
      variant(v),
      clock(c),
      host(h),
      cache(settings, flags.registersValid),
      link(LinkContext{serialPort, linkMutex, clock, variant, flags.linkLost, flags.breakRequest, flags.registersValid,
                       settings.port,
                       settings.baudRate, settings.configBlock, cycleCounter, *this}) {
    currentDriver = this;
}

Driver::~Driver() {
    // The exchange makes sure a held timer is released exactly once, whether sessionEnd already
    // ran or not.
    if (fineTimerHeld_.exchange(false)) clock.releaseFineTimer();
    Driver* self = this;
    // Clears the pointer only if it still names this driver, so destroying an older driver does
    // not orphan a newer one.
    currentDriver.compare_exchange_strong(self, nullptr);
}

Driver* Driver::current() { return currentDriver; }

// ---- What the emulator link reports ----

bool Driver::askTryAgain() {
    CommErrorDialog dialog;
    host.runDialog(context.window, dialog);
    // Any other way of closing the dialog counts as giving up.
    return dialog.choice() == CommErrorDialog::kTryAgain;
}

void Driver::portOpenFailed() { messageBox("Open com failed!", "Emulator Notification!", kMbIconWarning); }

void Driver::linkRebuilt() { cache.invalidateAll(); }

void Driver::linkAbandoned() {
    cache.invalidateAfterRun();
    menu.CloseDriverDialogs();
}

void Driver::connected(const char* version, int port, int baudRate) {
    HostPrintf("\r\nConnect to QMX Debugger DLL %s%s", version, "\r\n");
    // The host keeps the pointer, so the text goes into a member buffer rather than onto the
    // stack.
    std::snprintf(connectionStatus_, sizeof connectionStatus_, "Connected! Com%d %d  ", port, baudRate);
    callHost(QMX_CB_STATUS_TEXT, connectionStatus_);
}

void Driver::stepUnanswered(uint32_t windowMs) {
    // Whole seconds, rounded down: a 2500 ms window prints as 2.
    HostPrintf("*** Error: the emulator did not answer the step within %u seconds: the step was stopped and the link "
               "rebuilt.\n",
               static_cast<unsigned>(windowMs / 1000));
}

void Driver::targetText(const char* text) { hostPrintText(text); }

void* Driver::callHost(uint32_t code, void* argument) {
    QmxHostCallback cb = context.callback;
    return cb ? cb(code, argument) : nullptr;
}

int Driver::messageBox(const char* text, const char* caption, uint32_t style) {
    return host.messageBox(context.window, text, caption, style);
}

void Driver::hostPrintText(const char* text) {
    // While a flash download runs, the text goes to the host under the flash message code instead
    // of the ordinary one.
    const uintptr_t code = flags.flashInProgress ? QMX_MSG_FLASH_TEXT : QMX_MSG_TEXT;
    host.send(context.window, context.message, code, reinterpret_cast<intptr_t>(text));
}

void Driver::HostPrintf(const char* format, ...) {
    char buffer[kHostPrintfBuffer];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);  // cuts, never overruns
    va_end(args);
    // The formatted text goes out unchanged, so a '%' produced by an argument is not read as a
    // format again.
    hostPrintText(buffer);
}

void Driver::ReportLinkLost() {
    // The link is dropped first; the host hears of it through a posted message, so this call does
    // not wait.
    DisconnectLink();
    host.post(context.window, context.message, QMX_MSG_LINK_LOST, 0);
}

uint32_t Driver::sessionStart() {
    // The protocol's pauses of a few milliseconds last what they say for the whole session.
    if (!fineTimerHeld_.exchange(true)) clock.holdFineTimer();
    flags.featureBits = 0;
    flags.linkLost = false;
    flags.flashInProgress = false;
    // Nothing of an earlier session's runs carries over: a stop asked for then, a run that
    // ended on a lost link with the breakpoints still marked as loaded.
    flags.targetRunning = false;
    flags.stopRequested = false;
    flags.breakRequest = false;
    breakpoints.armed = false;
    breakpoints.runToNode = nullptr;
    link.forgetTargetLine();  // a line the target began in an earlier session is not continued
    callHost(QMX_CB_SLOT_TABLE, cache.slotTable());
    mapDefaultRanges();
    std::memset(deviceRecord, 0, sizeof deviceRecord);
    callHost(QMX_CB_DEVICE_RECORD, deviceRecord);
    // ConnectLink's nonzero codes all collapse to 1 for the host; the register view is handed over
    // only after a successful connect.
    const uint32_t result = ConnectLink() == 0 ? 0 : 1;
    if (result == 0) callHost(QMX_CB_REGISTER_VIEW, registerWindow.view());
    flags.historyCount = 0;
    return result;
}

void Driver::sessionEnd() {
    flags.flashInProgress = false;
    // Marking the link lost makes the entry points that check flags.linkLost return at once until
    // the next session starts.
    flags.linkLost = true;
    menu.CloseDriverDialogs();
    DisconnectLink();
    if (fineTimerHeld_.exchange(false)) clock.releaseFineTimer();
    // The record saved by EnumUv351 code 2 gets the current settings written back as its option
    // string.
    if (uint8_t* record = targetOptionsRecord) {
        FormatOptionString(variant, settings, reinterpret_cast<char*>(record + QMX_TARGET_OPTIONS_STRING),
                           kOptionStringCapacity);
    }
}

void Driver::resetTarget() {
    // The emulator gets no reset command: PC 0, the cache forgets what the target held, the
    // cycle count starts again.
    resetTargetState();
    flags.historyCount = 0;
}

void Driver::resetTargetState() {
    link.ResetTargetState();
    cache.invalidateAfterRun();
}

uint32_t Driver::AG_Init(uint32_t code, void* value) {
    // Only the low 16 bits select the action.
    code &= 0xFFFF;
    uint32_t result = 0;
    switch (code) {
        case kInitOpenSession: result = sessionStart(); break;
        case kInitGetMenu:
            if (value) *static_cast<MenuEntry**>(value) = menu.entries();
            break;
        case kInitGetDialogUpdate:
            if (value) *static_cast<void (**)(void)>(value) = &updateCurrentDriverDialogs;
            break;
        case kInitActiveDialog: context.activeDialog = static_cast<void**>(value); break;
        case kInitHostWindow: context.window = value; break;
        case kInitBreakpointList: context.breakpointList = static_cast<BreakpointNode**>(value); break;
        case kInitCurrentPc: context.currentPc = static_cast<uint32_t*>(value); break;
        case kInitMessage: context.message = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value)); break;
        case kInitCallback: context.callback = reinterpret_cast<QmxHostCallback>(value); break;
        case kInitFlashPrepare:
            flags.flashInProgress = true;
            result = flash.eraseStep();
            break;
        case kInitFlashRun: result = flash.programAndVerify(); break;
        case kInitEndSession: sessionEnd(); break;
        case kInitResetTarget:
            // On a lost link the early return skips the reportIfLinkLost below, so the loss is
            // reported once.
            if (flags.linkLost) {
                ReportLinkLost();
                return 0;
            }
            if (!context.window) return 0;
            resetTarget();
            break;
        default:
            // A feature query answers one bit of featureBits: the code three above
            // kInitFeatureFirst returns bit 3, as 0 or 1.
            if (code >= kInitFeatureFirst && code <= kInitFeatureLast)
                result = (flags.featureBits >> (code - kInitFeatureFirst)) & 1u;
            break;
    }
    reportIfLinkLost();
    return result;
}

int32_t Driver::EnumUv351(void* record, uint32_t code) {
    // Only code 2 is answered: it saves the record pointer for sessionEnd and loads the settings
    // from its option string.
    if (code != 2) return 0;
    targetOptionsRecord = static_cast<uint8_t*>(record);
    if (record) ParseOptionString(variant, settings, static_cast<const char*>(record) + QMX_TARGET_OPTIONS_STRING);
    return 8051;
}

int32_t Driver::DllUv3Cap(uint32_t code, void* record) {
    switch (code) {
        case 1: return windows.targetSetupRequest(record);
        case 2: return 8051;
        case 100: return 1;
        case 110: return windows.flashSetupRequest(record);
        default: return 0;
    }
}

}  // namespace qmx
