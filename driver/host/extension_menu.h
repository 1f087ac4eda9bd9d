// The driver's menu in the host: "Target Settings", "About QMX", and a modeless sample dialog
// entry that sits behind the end marker. The host reads the entries in place.
#pragma once

#include "qmx/host_interface.h"

namespace qmx {

class ExtensionMenu {
public:
    ExtensionMenu();
    MenuEntry* entries() { return entries_; }
    MenuDialogRecord& modelessRecord() { return modeless_; }

    // Calls the update function of every dialog record before the end marker.
    void UpdateDriverDialogs();
    // Calls the kill function of every open dialog record before the end marker.
    void CloseDriverDialogs();

private:
    MenuDialogRecord modeless_;
    MenuEntry entries_[4];
};

}  // namespace qmx
