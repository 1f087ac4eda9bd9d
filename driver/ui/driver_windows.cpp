#include "ui/driver_windows.h"

#include <cstring>

#include "host/driver.h"
#include "platform/host_messaging.h"
#include "ui/about_dialog.h"
#include "ui/flash_setup_dialog.h"
#include "ui/modeless_dialog.h"
#include "variants/variant.h"

namespace qmx {

bool DriverSetupServices::linkOpen() { return driver_.serialPort.isOpen() && !driver_.flags.linkLost; }

// One byte per read, in the option string's order (QmxBond ucfg1, configByte1, auxOptions;
// QmxStd auxOptions). A byte that cannot be read keeps the record's value.
void DriverSetupServices::readConfiguration(TargetSettings& settings) {
    for (const ConfigByteOption& option : driver_.variant.configOptions) {
        if (const auto value = driver_.link.ReadInfoByte(static_cast<uint32_t>(option.blockIndex)))
            settings.configBlock[option.blockIndex] = *value;
    }
}

bool DriverSetupServices::probePort(int n) {
    const bool answered = driver_.link.ProbePort(n) == 0;
    driver_.link.DisconnectLink();
    return answered;
}

int DriverSetupServices::messageBox(void* owner, const char* text, const char* caption, uint32_t style) {
    return driver_.host.messageBox(owner, text, caption, style);
}

namespace {

// The dialog, and after a confirmed change the new link.
void runTargetSettings(Driver& d) {
    const TargetSettings copy = d.settings;
    DriverSetupServices services(d);
    auto dialog = TargetSetupDialog::create(d.variant, d.settings, services);
    const int result = d.host.runDialog(d.context.window, *dialog);
    if (result != kIdOk) {
        d.settings = copy;
        return;
    }
    if (std::memcmp(&copy, &d.settings, sizeof copy) == 0) return;
    if (d.messageBox("Configuration has been changed, take new values ?", "Target Monitor Notification",
                     kMbOkCancel | kMbIconWarning) != kIdOk) {
        d.settings = copy;
        return;
    }
    // Start the link again as a session does, with the new port, speed and configuration.
    d.DisconnectLink();
    std::memset(d.deviceRecord, 0, sizeof d.deviceRecord);
    d.callHost(QMX_CB_DEVICE_RECORD, d.deviceRecord);
    d.ConnectLink();  // a failure leaves the link lost, which the action reports
    if (d.variant.id == VariantId::Bond) d.callHost(QMX_CB_REFRESH, nullptr);
}

}  // namespace

// Both menu actions end as every entry point does: the dialogs read from the emulator, and a
// link given up meanwhile (the user chose "Stop Debug" after a read went unanswered, or the
// new link could not be made) is reported to the host, which otherwise would go on with a
// session whose every request is refused.
void ShowTargetSettings(Driver& d) {
    if (d.flags.targetRunning) return;
    runTargetSettings(d);
    d.reportIfLinkLost();
}

void ShowAbout(Driver& d) {
    if (d.flags.targetRunning) return;
    AboutDialog dialog(d.variant, [&d] {
        d.link.ReadEmulatorInfo();  // emulator ID, emulator type, MCU type, in this order
        const EmulatorInfo& info = d.link.emulatorInfo();
        return AboutTexts{d.link.emulatorVersion(), info.mcuType, info.emulatorType, info.emulatorId};
    });
    d.host.runDialog(d.context.window, dialog);
    d.reportIfLinkLost();
}

void ToggleModelessDialog(Driver& d, MenuEntry* entry) {
    if (!entry || !entry->dialog) return;
    ModelessDialog::toggle(d.host, *entry->dialog, d.context.activeDialog);
}

void CloseModelessDialog(MenuDialogRecord* record) {
    if (record) ModelessDialog::close(*record);
}

namespace {

char* optionStringOf(void* record) {
    return record ? static_cast<CapabilityRecord*>(record)->optionString : nullptr;
}

}  // namespace

int32_t TargetSetupRequest(Driver& d, void* record) {
    char* text = optionStringOf(record);
    if (!text) return 0;
    ParseOptionString(d.variant, d.settings, text);
    DriverSetupServices services(d);
    // Inside a session the dialog reads the emulator's configuration, and a link given up
    // meanwhile is reported as after a menu action. Outside one there is no link to lose (a
    // port search closes the port it probed).
    const bool linkWasUp = services.linkOpen();
    auto dialog = TargetSetupDialog::create(d.variant, d.settings, services);
    const int result = d.host.runDialog(d.context.window, *dialog);
    if (linkWasUp) d.reportIfLinkLost();
    if (result != kIdOk) return 0;
    FormatOptionString(d.variant, d.settings, text, kOptionStringCapacity);
    return 1;
}

int32_t FlashSetupRequest(Driver& d, void* record) {
    char* text = optionStringOf(record);
    if (!text) return 0;
    ParseOptionString(d.variant, d.settings, text);
    FlashSetupDialog dialog(d.settings);
    if (d.host.runDialog(d.context.window, dialog) != kIdOk) return 0;
    FormatOptionString(d.variant, d.settings, text, kOptionStringCapacity);
    if ((d.settings.optionBits & (kFlashErase | kFlashProgram | kFlashVerify)) == 0)
        d.messageBox("Nothing to do. All Download Functions are now disabled.", "Flash Download Warning",
                     kMbOk | kMbIconWarning);
    return 1;
}

}  // namespace qmx
