/*
 * Ties three check boxes to the erase, program and verify bits of optionBits through the kBoxes
 * table. onInit copies the bits into the boxes. A click has already toggled its box when onCommand
 * runs, so onCommand copies the new state straight back into the shared settings. Any other id
 * goes to DialogModel, which ends the dialog on OK or Cancel.
 */
#include "ui/flash_setup_dialog.h"

namespace qmx {

namespace {

// The same controls, texts and rectangles as template 5002 in templates/flash_setup_dialog.rc.
const QmxDialogControl kControls[] = {
    {-1, QMX_CONTROL_GROUPBOX, "Download Function", 0, 7, 7, 176, 63},
    {-1, QMX_CONTROL_BITMAP, "", 0, 28, 28, 20, 20},
    {FlashSetupDialog::kEraseBox, QMX_CONTROL_CHECKBOX, "Erase Flash", 0, 81, 21, 53, 10},
    {FlashSetupDialog::kProgramBox, QMX_CONTROL_CHECKBOX, "Program Flash", 0, 81, 36, 61, 10},
    {FlashSetupDialog::kVerifyBox, QMX_CONTROL_CHECKBOX, "Verify Flash", 0, 81, 51, 52, 10},
    {DialogModel::kIdOkButton, QMX_CONTROL_DEFPUSHBUTTON, "OK", 0, 43, 74, 50, 14},
    {DialogModel::kIdCancelButton, QMX_CONTROL_PUSHBUTTON, "Cancel", 0, 97, 74, 50, 14},
};

const QmxDialogTemplate kTemplate = {
    FlashSetupDialog::kTemplateId, "Flash Download Setup", 190, 95, "MS Sans Serif", 8,
    sizeof kControls / sizeof kControls[0], kControls,
};

// Pairs each box id with its optionBits switch; both methods walk this one table.
struct FlashBox { int id; uint32_t bit; };
const FlashBox kBoxes[] = {
    {FlashSetupDialog::kEraseBox, kFlashErase},
    {FlashSetupDialog::kProgramBox, kFlashProgram},
    {FlashSetupDialog::kVerifyBox, kFlashVerify},
};

}  // namespace

const QmxDialogTemplate& FlashSetupDialog::dialogTemplateData() { return kTemplate; }

FlashSetupDialog::FlashSetupDialog(TargetSettings& settings) : DialogModel(kTemplate), settings_(settings) {}

void FlashSetupDialog::onInit() {
    for (const FlashBox& box : kBoxes) setChecked(box.id, (settings_.optionBits & box.bit) != 0);
}

void FlashSetupDialog::onCommand(int id) {
    for (const FlashBox& box : kBoxes) {
        if (box.id != id) continue;
        // Example: with optionBits 1792 (0x700), unchecking Program clears 0x200 and leaves 0x500
        // (1280).
        settings_.optionBits = checked(id) ? settings_.optionBits | box.bit : settings_.optionBits & ~box.bit;
        return;
    }
    // Only ids that are not boxes reach here, so OK and Cancel end the dialog.
    DialogModel::onCommand(id);
}

}  // namespace qmx
