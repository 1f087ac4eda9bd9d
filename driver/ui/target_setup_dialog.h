// The Target Setup dialog (template 5000): COM port and link speed, the memory caches, the
// emulator's clock and auxiliary options and, in QmxBond, the target's UCFG1 byte. Every
// control writes straight into the TargetSettings record it is given; undoing the edits on
// Cancel is the caller's business. The dialog also searches COM1..COM8 for an emulator.
#pragma once

#include <cstdint>
#include <memory>

#include "ui/dialog_model.h"
#include "settings/settings.h"

namespace qmx {

struct Variant;

// What the dialog needs from the emulator link and the host.
class TargetSetupServices {
public:
    virtual ~TargetSetupServices() = default;
    // The emulator link is open (a session is connected).
    virtual bool linkOpen() = 0;
    // Reads the configuration bytes back from the emulator into `settings`.
    virtual void readConfiguration(TargetSettings& settings) = 0;
    // Probes COM`n` for an emulator and closes the port again; true when one answered.
    virtual bool probePort(int n) = 0;
    virtual int messageBox(void* owner, const char* text, const char* caption, uint32_t style) = 0;
};

class TargetSetupDialog : public DialogModel {
public:
    static constexpr int kTemplateId = 5000;

    // Control ids shared by both drivers.
    static constexpr int kPortList = 1009;
    static constexpr int kSpeedList = 1010;
    static constexpr int kCacheData = 1013;
    static constexpr int kCacheIdata = 1012;
    static constexpr int kCacheXdata = 1014;
    static constexpr int kCacheCode = 5000;
    static constexpr int kSearch = 5043;

    // Which driver's dialog to build.
    static std::unique_ptr<TargetSetupDialog> create(const Variant& variant, TargetSettings& settings,
                                                     TargetSetupServices& services);
    static const QmxDialogTemplate& dialogTemplateFor(const Variant& variant);

    void onInit() override;
    void onCommand(int id) override;
    void onSelectionChange(int id) override;

    bool searchInProgress() const { return searchInProgress_; }

    static constexpr const char* kNoticeCaption = "Emulator Notification!";

protected:
    TargetSetupDialog(const QmxDialogTemplate& t, const Variant& variant, TargetSettings& settings,
                      TargetSetupServices& services);

    // The driver's own part of the opening sequence and of the handlers.
    virtual void initVariant() = 0;
    virtual bool variantCommand(int id) = 0;
    virtual void variantSelection(int /*id*/) {}
    virtual void afterOk() {}

    uint8_t& configByte(int index) { return settings_.configBlock[index]; }
    // The cache check boxes from optionBits.
    void showCaches();
    void notice(const char* text);

    const Variant& variant_;
    TargetSettings& settings_;
    TargetSetupServices& services_;

private:
    void search();
    bool searchInProgress_ = false;
};

}  // namespace qmx
