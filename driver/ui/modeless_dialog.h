// The sample modeless dialog (template 5001) behind the "Modeless Dialog" menu entry. It has
// no function of its own: it lives beside the host, remembers its screen rectangle in the
// entry's MenuDialogRecord between openings and tells the host, through the active-dialog
// variable, while it is the active window.
#pragma once

#include <atomic>

#include "platform/host_messaging.h"
#include "qmx/host_interface.h"
#include "ui/dialog_model.h"

namespace qmx {

class ModelessDialog : public DialogModel, private ModelessWindowOwner {
public:
    static constexpr int kTemplateId = 5001;
    static const QmxDialogTemplate& dialogTemplateData();

    // The menu action: closes the open dialog of `record`, or opens a new one.
    static void toggle(HostMessaging& host, MenuDialogRecord& record, std::atomic<void**>& activeDialog);
    // The kill function: closes the dialog of `record` if one is open; clears the record's
    // reopen flag and window handle.
    static void close(MenuDialogRecord& record);
    // The open dialog of `record`, or null.
    static ModelessDialog* openDialogOf(const MenuDialogRecord& record);

private:
    ModelessDialog(HostMessaging& host, MenuDialogRecord& record, std::atomic<void**>& activeDialog);
    ~ModelessDialog() override;

    void activated(void* window, bool active) override;
    void closeRequested() override;

    HostMessaging& host_;
    MenuDialogRecord& record_;
    std::atomic<void**>& activeDialog_;
    void* window_ = nullptr;
};

}  // namespace qmx
