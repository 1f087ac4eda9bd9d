// The question after ten failed handshakes: "Try Again" or "Stop Debug" (template 5003, the
// same in both drivers). The dialog keeps a one-byte choice: 0 when it opens, 1 for "Try
// Again", 3 for "Stop Debug"; closing it any other way leaves 0, which the link takes as stop.
#pragma once

#include <cstdint>

#include "ui/dialog_model.h"

namespace qmx {

class CommErrorDialog : public DialogModel {
public:
    CommErrorDialog();

    void onInit() override { choice_ = kNoChoice; }
    void onCommand(int id) override;
    void onClose() override { end(choice_); }

    uint8_t choice() const { return choice_; }

    static constexpr int kTemplateId = 5003;
    static constexpr int kTryAgainButton = 5040;
    static constexpr int kStopDebugButton = 5042;
    static constexpr uint8_t kNoChoice = 0;
    static constexpr uint8_t kTryAgain = 1;
    static constexpr uint8_t kStopDebug = 3;

    static const QmxDialogTemplate& dialogTemplateData();

private:
    uint8_t choice_ = kNoChoice;
};

}  // namespace qmx
