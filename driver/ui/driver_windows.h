// The driver's windows as the host reaches them: the extension-menu actions (Target Settings,
// About QMX, Modeless Dialog and its kill function) and the two setup requests of DllUv3Cap.
#pragma once

#include <atomic>
#include <cstdint>

#include "qmx/host_interface.h"
#include "services/host_channel.h"
#include "ui/target_setup_dialog.h"

namespace qmx {

class EmulatorLink;
class HostMessaging;
class SerialPort;

// What the driver's windows are given by the driver that owns them.
struct WindowsContext {
    const Variant& variant;
    HostMessaging& messaging;                // runs the dialogs
    HostChannel& host;                       // the host's callback, its message boxes, the exit rule
    const std::atomic<void*>& hostWindow;    // owner of the dialogs
    std::atomic<void**>& activeDialog;       // the host's active-dialog variable
    TargetSettings& settings;                // the dialogs edit it in place
    EmulatorLink& link;                      // configuration and identification reads, reconnection
    const SerialPort& port;                  // with `linkLost`: whether a session has the link
    const std::atomic<bool>& linkLost;
    const std::atomic<bool>& targetRunning;  // the menu actions do nothing while the target runs
    uint8_t* deviceRecord;                   // handed to the host again when the link is rebuilt
};

class DriverWindows {
public:
    explicit DriverWindows(const WindowsContext& context) : c_(context) {}

    // Runs the Target Setup dialog; a confirmed change reconnects the emulator with the new
    // values. It and showAbout report a link lost during them to the host (message 5), as
    // entry points do.
    void showTargetSettings();
    void showAbout();
    void toggleModelessDialog(MenuEntry* entry);

    // DllUv3Cap 1 and 110 over the request record's option string: 1 after OK, else 0. A link
    // that was up when request 1 came and is lost after it is reported to the host.
    int32_t targetSetupRequest(void* record);
    int32_t flashSetupRequest(void* record);

private:
    bool runTargetSettings();

    WindowsContext c_;
};

// The kill function of the modeless dialog's record.
void CloseModelessDialog(MenuDialogRecord* record);

// The Target Setup dialog's view of a driver's link and host.
class DriverSetupServices : public TargetSetupServices {
public:
    explicit DriverSetupServices(const WindowsContext& context) : c_(context) {}
    bool linkOpen() override;
    void readConfiguration(TargetSettings& settings) override;
    bool probePort(int n) override;
    int messageBox(void* owner, const char* text, const char* caption, uint32_t style) override;

private:
    const WindowsContext& c_;
};

}  // namespace qmx
