#include "ui/comm_error_dialog.h"

namespace qmx {

namespace {

// The same controls, texts and rectangles as the resource template in
// templates/comm_error_dialog.rc.
const QmxDialogControl kControls[] = {
    {-1, QMX_CONTROL_STATIC, "Error communication with Emulator!", 0, 8, 6, 119, 10},
    {CommErrorDialog::kTryAgainButton, QMX_CONTROL_PUSHBUTTON, "Try Again", 0, 7, 22, 50, 11},
    {-1, QMX_CONTROL_STATIC, "Try communicate again.", 0, 66, 23, 114, 12},
    {CommErrorDialog::kStopDebugButton, QMX_CONTROL_PUSHBUTTON, "Stop Debug", 0, 7, 47, 50, 11},
    {-1, QMX_CONTROL_STATIC, "Stop debugging session and exit.", 0, 65, 48, 114, 12},
};

const QmxDialogTemplate kTemplate = {
    CommErrorDialog::kTemplateId, "", 183, 66, "System", 10, sizeof kControls / sizeof kControls[0], kControls,
};

}  // namespace

const QmxDialogTemplate& CommErrorDialog::dialogTemplateData() { return kTemplate; }

CommErrorDialog::CommErrorDialog() : DialogModel(kTemplate) {}

void CommErrorDialog::onCommand(int id) {
    switch (id) {
        case kTryAgainButton: choice_ = kTryAgain; end(choice_); break;
        case kStopDebugButton: choice_ = kStopDebug; end(choice_); break;
        case kIdOkButton:      // Enter and Esc close the dialog without a choice
        case kIdCancelButton: end(choice_); break;
        default: break;
    }
}

}  // namespace qmx
