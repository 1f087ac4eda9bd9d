// The About dialog (template 5014 in QmxBond, 5006 in QmxStd): the driver's own version,
// fixed in the template, and the emulator's version, MCU type, type and ID, read from the
// emulator when the dialog opens.
#pragma once

#include <functional>
#include <string>

#include "ui/dialog_model.h"

namespace qmx {

struct Variant;

struct AboutTexts {
    std::string emulatorVersion;
    std::string mcuType;
    std::string emulatorType;
    std::string emulatorId;
};

class AboutDialog : public DialogModel {
public:
    // `read` asks the emulator for its texts when the dialog opens.
    AboutDialog(const Variant& variant, std::function<AboutTexts()> read);

    void onInit() override;

    static constexpr int kDriverVersion = 5103;
    static constexpr int kEmulatorVersion = 5104;
    static constexpr int kMcuType = 5105;
    static constexpr int kEmulatorType = 5106;
    static constexpr int kEmulatorId = 5107;

    static const QmxDialogTemplate& dialogTemplateFor(const Variant& variant);

private:
    std::function<AboutTexts()> read_;
};

}  // namespace qmx
