// The driver's windows as the host reaches them: the extension-menu actions (Target Settings,
// About QMX, Modeless Dialog and its kill function) and the two setup requests of DllUv3Cap.
#pragma once

#include <cstdint>

#include "qmx/host_interface.h"
#include "ui/target_setup_dialog.h"

namespace qmx {

class Driver;

// Runs the Target Setup dialog; a confirmed change reconnects the emulator with the new values.
// It and ShowAbout report a link lost during them to the host (message 5), as entry points do.
void ShowTargetSettings(Driver& driver);
void ShowAbout(Driver& driver);
void ToggleModelessDialog(Driver& driver, MenuEntry* entry);
void CloseModelessDialog(MenuDialogRecord* record);

// DllUv3Cap 1 and 110 over the request record's option string: 1 after OK, else 0. A link
// that was up when request 1 came and is lost after it is reported to the host.
int32_t TargetSetupRequest(Driver& driver, void* record);
int32_t FlashSetupRequest(Driver& driver, void* record);

// The Target Setup dialog's view of a driver's link and host.
class DriverSetupServices : public TargetSetupServices {
public:
    explicit DriverSetupServices(Driver& driver) : driver_(driver) {}
    bool linkOpen() override;
    void readConfiguration(TargetSettings& settings) override;
    bool probePort(int n) override;
    int messageBox(void* owner, const char* text, const char* caption, uint32_t style) override;

private:
    Driver& driver_;
};

}  // namespace qmx
