/*
 * Keeps at most one sample modeless dialog open per menu record. toggle allocates the dialog on
 * the heap, asks the host for a window and registers the dialog in a process-wide map keyed by the
 * record. close and closeRequested remove that entry. closeRequested, called when the window is
 * closed, saves the window rectangle into the record and deletes the dialog.
 */
#include "ui/modeless_dialog.h"

#include <map>
#include <mutex>

namespace qmx {

namespace {

const QmxDialogControl kControls[] = {
    {-1, QMX_CONTROL_STATIC, "A dummy modeless dialog with no functions !", 0, 17, 40, 153, 10},
};
const QmxDialogTemplate kTemplate = {
    ModelessDialog::kTemplateId, "Modeless Dialog", 187, 97, "MS Sans Serif", 8, 1, kControls,
};

// The open dialog of each menu record (one per loaded driver; tests build several drivers).
std::mutex openDialogsMutex;
// Each access goes through openDialogsMutex.
std::map<const MenuDialogRecord*, ModelessDialog*> openDialogs;

// A null dialog erases the record's entry instead of storing null.
void remember(const MenuDialogRecord& record, ModelessDialog* dialog) {
    std::lock_guard<std::mutex> lock(openDialogsMutex);
    if (dialog)
        openDialogs[&record] = dialog;
    else
        openDialogs.erase(&record);
}

}  // namespace

const QmxDialogTemplate& ModelessDialog::dialogTemplateData() { return kTemplate; }

ModelessDialog* ModelessDialog::openDialogOf(const MenuDialogRecord& record) {
    std::lock_guard<std::mutex> lock(openDialogsMutex);
    auto it = openDialogs.find(&record);
    return it == openDialogs.end() ? nullptr : it->second;
}

ModelessDialog::ModelessDialog(HostMessaging& host, MenuDialogRecord& record, std::atomic<void**>& activeDialog)
    : DialogModel(kTemplate), host_(host), record_(record), activeDialog_(activeDialog) {}

ModelessDialog::~ModelessDialog() = default;

void ModelessDialog::toggle(HostMessaging& host, MenuDialogRecord& record, std::atomic<void**>& activeDialog) {
    // A record that holds a window is treated as open, so this menu choice closes it.
    if (record.window) {
        close(record);
        return;
    }
    // The dialog is on the heap because it must outlive this call. It is freed by closeRequested
    // or on a failed open.
    auto* dialog = new ModelessDialog(host, record, activeDialog);
    dialog->onInit();
    // The dialog serves both as the model the window shows and as the owner that receives its
    // activation and close events.
    void* window = host.createModeless(*dialog, record.rect, *dialog);
    if (!window) {  // nothing is remembered; the next menu choice tries again
        delete dialog;
        return;
    }
    // The window is kept both here, for closeRequested, and in DialogModel, where it owns message
    // boxes.
    dialog->window_ = window;
    dialog->setWindow(window);
    remember(record, dialog);
    record.window = window;
}

void ModelessDialog::close(MenuDialogRecord& record) {
    if (ModelessDialog* dialog = openDialogOf(record)) dialog->host_.closeModeless(dialog->window_);
    // The record is cleared even when no open dialog was found.
    remember(record, nullptr);
    record.reopen = 0;
    record.window = nullptr;
}

void ModelessDialog::activated(void* window, bool active) {
    // The host's variable may not be set, in which case activation is not reported.
    if (void** variable = activeDialog_.load()) *variable = active ? window : nullptr;
}

// The rectangle is saved before the window is destroyed, so the next toggle reopens the dialog in
// the same place.
void ModelessDialog::closeRequested() {
    int32_t rect[4];
    if (host_.modelessRect(window_, rect))
        for (int i = 0; i < 4; ++i) record_.rect[i] = rect[i];
    record_.window = nullptr;
    remember(record_, nullptr);
    host_.destroyModeless(window_);
    // No member may be touched after this line.
    delete this;  // the window is gone
}

}  // namespace qmx
