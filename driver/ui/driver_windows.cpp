#include "ui/driver_windows.h"

#include <cstring>

#include "link/emulator_link.h"
#include "link/serial_port.h"
#include "platform/host_messaging.h"
#include "ui/about_dialog.h"
#include "ui/flash_setup_dialog.h"
#include "ui/modeless_dialog.h"
#include "variants/variant.h"

namespace qmx {

bool DriverSetupServices::linkOpen() { return c_.port.isOpen() && !c_.linkLost; }

// One byte per read, in the option string's order (QmxBond ucfg1, configByte1, auxOptions;
// QmxStd auxOptions). A byte that cannot be read keeps the record's value.
void DriverSetupServices::readConfiguration(TargetSettings& settings) {
    for (const ConfigByteOption& option : c_.variant.configOptions) {
        if (const auto value = c_.link.ReadInfoByte(static_cast<uint32_t>(option.blockIndex)))
            settings.configBlock[option.blockIndex] = *value;
    }
}

bool DriverSetupServices::probePort(int n) {
    const bool answered = c_.link.ProbePort(n) == 0;
    c_.link.DisconnectLink();
    return answered;
}

int DriverSetupServices::messageBox(void* owner, const char* text, const char* caption, uint32_t style) {
    return c_.messaging.messageBox(owner, text, caption, style);
}

// The dialog, and after a confirmed change the new link; true when that link could not be made.
bool DriverWindows::runTargetSettings() {
    const TargetSettings copy = c_.settings;
    DriverSetupServices services(c_);
    auto dialog = TargetSetupDialog::create(c_.variant, c_.settings, services);
    const int result = c_.messaging.runDialog(c_.hostWindow, *dialog);
    if (result != kIdOk) {
        c_.settings = copy;
        return false;
    }
    if (std::memcmp(&copy, &c_.settings, sizeof copy) == 0) return false;
    if (c_.host.messageBox("Configuration has been changed, take new values ?", "Target Monitor Notification",
                           kMbOkCancel | kMbIconWarning) != kIdOk) {
        c_.settings = copy;
        return false;
    }
    // Start the link again as a session does, with the new port, speed and configuration.
    c_.link.DisconnectLink();
    std::memset(c_.deviceRecord, 0, QMX_DEVICE_RECORD_SIZE);
    c_.host.callHost(QMX_CB_DEVICE_RECORD, c_.deviceRecord);
    const bool connected = c_.link.ConnectLink() == 0;  // a failure leaves the link lost
    if (c_.variant.id == VariantId::Bond) c_.host.callHost(QMX_CB_REFRESH, nullptr);
    return !connected;
}

// Both menu actions end as every entry point does: the dialogs read from the emulator, and a
// link given up meanwhile (the user chose "Stop Debug" after a read went unanswered, or the
// new link could not be made) is reported to the host, which otherwise would go on with a
// session whose every request is refused. A link that was down already has nothing to report
// of the dialog's reads, but a new link the confirmed change could not make is always reported.
void DriverWindows::showTargetSettings() {
    if (c_.targetRunning) return;
    const bool linkWasUp = c_.port.isOpen() && !c_.linkLost;
    const bool reconnectionFailed = runTargetSettings();
    if (linkWasUp || reconnectionFailed) c_.host.reportIfLinkLost();
}

void DriverWindows::showAbout() {
    if (c_.targetRunning) return;
    const bool linkWasUp = c_.port.isOpen() && !c_.linkLost;
    EmulatorLink& link = c_.link;
    AboutDialog dialog(c_.variant, [&link] {
        link.ReadEmulatorInfo();  // emulator ID, emulator type, MCU type, in this order
        const EmulatorInfo& info = link.emulatorInfo();
        return AboutTexts{link.emulatorVersion(), info.mcuType, info.emulatorType, info.emulatorId};
    });
    c_.messaging.runDialog(c_.hostWindow, dialog);
    if (linkWasUp) c_.host.reportIfLinkLost();
}

void DriverWindows::toggleModelessDialog(MenuEntry* entry) {
    if (!entry || !entry->dialog) return;
    ModelessDialog::toggle(c_.messaging, *entry->dialog, c_.activeDialog);
}

void CloseModelessDialog(MenuDialogRecord* record) {
    if (record) ModelessDialog::close(*record);
}

namespace {

char* optionStringOf(void* record) {
    return record ? static_cast<CapabilityRecord*>(record)->optionString : nullptr;
}

}  // namespace

int32_t DriverWindows::targetSetupRequest(void* record) {
    char* text = optionStringOf(record);
    if (!text) return 0;
    ParseOptionString(c_.variant, c_.settings, text);
    DriverSetupServices services(c_);
    // Inside a session the dialog reads the emulator's configuration, and a link given up
    // meanwhile is reported as after a menu action. Outside one there is no link to lose (a
    // port search closes the port it probed).
    const bool linkWasUp = services.linkOpen();
    auto dialog = TargetSetupDialog::create(c_.variant, c_.settings, services);
    const int result = c_.messaging.runDialog(c_.hostWindow, *dialog);
    if (linkWasUp) c_.host.reportIfLinkLost();
    if (result != kIdOk) return 0;
    FormatOptionString(c_.variant, c_.settings, text, kOptionStringCapacity);
    return 1;
}

int32_t DriverWindows::flashSetupRequest(void* record) {
    char* text = optionStringOf(record);
    if (!text) return 0;
    ParseOptionString(c_.variant, c_.settings, text);
    FlashSetupDialog dialog(c_.settings);
    if (c_.messaging.runDialog(c_.hostWindow, dialog) != kIdOk) return 0;
    FormatOptionString(c_.variant, c_.settings, text, kOptionStringCapacity);
    if ((c_.settings.optionBits & (kFlashErase | kFlashProgram | kFlashVerify)) == 0)
        c_.host.messageBox("Nothing to do. All Download Functions are now disabled.", "Flash Download Warning",
                           kMbOk | kMbIconWarning);
    return 1;
}

}  // namespace qmx
