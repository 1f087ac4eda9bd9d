#include "host/extension_menu.h"

#include "host/driver.h"
#include "ui/driver_windows.h"

namespace qmx {

namespace {

// Menu actions: the driver's windows (ui/driver_windows.h) for the driver the host holds.
void ShowTargetSettings(MenuEntry*) {
    if (Driver* d = Driver::current()) d->windows.showTargetSettings();
}
void ShowAbout(MenuEntry*) {
    if (Driver* d = Driver::current()) d->windows.showAbout();
}
void ToggleModelessDialog(MenuEntry* entry) {
    if (Driver* d = Driver::current()) d->windows.toggleModelessDialog(entry);
}
void updateModelessDialog() {}

}  // namespace

ExtensionMenu::ExtensionMenu()
    : modeless_{0, nullptr, nullptr, {-1, -1, -1, -1}, &updateModelessDialog, &qmx::CloseModelessDialog},
      entries_{
          {QMX_MENU_ITEM, "Target Settings", &ShowTargetSettings, 0, 0, nullptr},
          {QMX_MENU_ITEM, "About QMX", &ShowAbout, 0, 0, nullptr},
          // The modeless entry carries the end marker: the menu offers two items.
          {QMX_MENU_END, "Modeless Dialog", &ToggleModelessDialog, 0, 0, &modeless_},
          {QMX_MENU_END, nullptr, nullptr, 0, 0, nullptr},
      } {}

void ExtensionMenu::UpdateDriverDialogs() {
    for (MenuEntry* e = entries_; e->kind != QMX_MENU_END; ++e)
        if (e->dialog && e->dialog->update) e->dialog->update();
}

void ExtensionMenu::CloseDriverDialogs() {
    for (MenuEntry* e = entries_; e->kind != QMX_MENU_END; ++e)
        if (e->dialog && e->dialog->window && e->dialog->kill) e->dialog->kill(e->dialog);
}

}  // namespace qmx
