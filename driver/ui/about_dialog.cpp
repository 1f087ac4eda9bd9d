/*
 * Builds the About dialog from one of two static templates, chosen by variant, and fills its four
 * emulator fields when the dialog opens. The driver version comes from the template text alone,
 * because nothing here sets kDriverVersion. The reader callback is stored at construction and runs
 * only in onInit, so the emulator is asked once per opening and not when the object is made.
 */
#include "ui/about_dialog.h"

#include "variants/variant.h"

namespace qmx {

namespace {

// Templates 5014 (templates/bond.rc) and 5006 (templates/std.rc). The texts of 5104..5107
// are placeholders that the dialog replaces before it is shown.
const QmxDialogControl kBondControls[] = {
    {-1, QMX_CONTROL_STATIC, "QMX Emulator Infomations", 0, 22, 6, 104, 10},
    {-1, QMX_CONTROL_GROUPBOX, "", 0, 7, 17, 133, 55},
    {-1, QMX_CONTROL_STATIC, "Drive DLL Version:", 0, 12, 25, 62, 8},
    {AboutDialog::kDriverVersion, QMX_CONTROL_STATIC, "1.02", 0, 78, 25, 58, 8},
    {-1, QMX_CONTROL_STATIC, "Emulator  Version:", 0, 12, 34, 62, 8},
    {AboutDialog::kEmulatorVersion, QMX_CONTROL_STATIC, "V1.0", 0, 78, 34, 58, 8},
    {-1, QMX_CONTROL_STATIC, "Inside MCU  Type:", 0, 12, 43, 62, 8},
    {AboutDialog::kMcuType, QMX_CONTROL_STATIC, "MCU", 0, 78, 43, 58, 8},
    {-1, QMX_CONTROL_STATIC, "Emulator Type:", 0, 12, 52, 62, 8},
    {AboutDialog::kEmulatorType, QMX_CONTROL_STATIC, "QMX", 0, 78, 52, 58, 8},
    {-1, QMX_CONTROL_STATIC, "Emulator ID:", 0, 12, 61, 62, 8},
    {AboutDialog::kEmulatorId, QMX_CONTROL_STATIC, "N0000", 0, 78, 61, 58, 8},
    {DialogModel::kIdOkButton, QMX_CONTROL_DEFPUSHBUTTON, "OK", 0, 49, 77, 50, 14},
};
// The control count comes from the array size, so a control added to kBondControls needs no other
// change.
const QmxDialogTemplate kBondTemplate = {
    5014, "About QMX", 147, 95, "Times New Roman", 9, sizeof kBondControls / sizeof kBondControls[0], kBondControls,
};

// The QmxStd layout has the same ids as kBondControls, so onInit works on either template
// unchanged.
const QmxDialogControl kStdControls[] = {
    {-1, QMX_CONTROL_STATIC, "QMX Emulator Infomations", 0, 34, 6, 104, 10},
    {-1, QMX_CONTROL_GROUPBOX, "", 0, 7, 17, 157, 55},
    {-1, QMX_CONTROL_STATIC, "Drive DLL Version:", 0, 12, 25, 66, 8},
    {AboutDialog::kDriverVersion, QMX_CONTROL_STATIC, "1.00    ", 0, 84, 25, 76, 8},
    {-1, QMX_CONTROL_STATIC, "Emulator  Version:", 0, 12, 34, 66, 8},
    {AboutDialog::kEmulatorVersion, QMX_CONTROL_STATIC, "V1.0", 0, 84, 34, 76, 8},
    {-1, QMX_CONTROL_STATIC, "Inside MCU  Type:", 0, 12, 43, 66, 8},
    {AboutDialog::kMcuType, QMX_CONTROL_STATIC, "MCU", 0, 84, 43, 76, 8},
    {-1, QMX_CONTROL_STATIC, "Emulator Type:", 0, 12, 52, 66, 8},
    {AboutDialog::kEmulatorType, QMX_CONTROL_STATIC, "QMX", 0, 84, 52, 76, 8},
    {-1, QMX_CONTROL_STATIC, "Emulator ID:", 0, 12, 61, 66, 8},
    {AboutDialog::kEmulatorId, QMX_CONTROL_STATIC, "N0000", 0, 84, 61, 76, 8},
    {DialogModel::kIdOkButton, QMX_CONTROL_DEFPUSHBUTTON, "OK", 0, 61, 76, 50, 14},
};
const QmxDialogTemplate kStdTemplate = {
    5006, "Dialog", 171, 93, "Times New Roman", 9, sizeof kStdControls / sizeof kStdControls[0], kStdControls,
};

}  // namespace

// Only VariantId::Bond gets template 5014; every other variant id falls through to the QmxStd
// template 5006.
const QmxDialogTemplate& AboutDialog::dialogTemplateFor(const Variant& variant) {
    return variant.id == VariantId::Bond ? kBondTemplate : kStdTemplate;
}

// The template is chosen before DialogModel copies its controls, and DialogModel keeps a reference
// to it; the namespace-scope templates stay alive for the whole program.
AboutDialog::AboutDialog(const Variant& variant, std::function<AboutTexts()> read)
    : DialogModel(dialogTemplateFor(variant)), read_(std::move(read)) {}

void AboutDialog::onInit() {
    // Without a reader, an empty AboutTexts turns the four fields into empty strings, replacing
    // placeholders such as "V1.0" and "N0000".
    const AboutTexts texts = read_ ? read_() : AboutTexts{};
    // Each field is set by its control id, so the order of these calls need not match the member
    // order of AboutTexts.
    setText(kEmulatorVersion, texts.emulatorVersion);
    setText(kEmulatorId, texts.emulatorId);
    setText(kEmulatorType, texts.emulatorType);
    setText(kMcuType, texts.mcuType);
}

}  // namespace qmx
