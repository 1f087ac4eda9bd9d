// The Flash Download Setup dialog (template 5002): three check boxes that switch the erase,
// program and verify steps of a download (-O bits 8..10). Each click changes the settings at
// once; neither OK nor Cancel undoes it.
#pragma once

#include "ui/dialog_model.h"
#include "settings/settings.h"

namespace qmx {

class FlashSetupDialog : public DialogModel {
public:
    explicit FlashSetupDialog(TargetSettings& settings);

    void onInit() override;
    void onCommand(int id) override;

    static constexpr int kTemplateId = 5002;
    static constexpr int kBitmapId = 5005;   // the chip picture (a bitmap resource)
    static constexpr int kEraseBox = 5003;
    static constexpr int kProgramBox = 5004;
    static constexpr int kVerifyBox = 5005;

    static const QmxDialogTemplate& dialogTemplateData();

private:
    TargetSettings& settings_;
};

}  // namespace qmx
