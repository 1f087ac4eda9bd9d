/*
 * Builds and drives the Target Setup dialog for both drivers. create picks the QmxBond or QmxStd
 * subclass and its control template from the variant's id, and each subclass maps its check boxes
 * and radios onto bits of the TargetSettings config block. onInit fills the port and speed lists,
 * then hands over to initVariant, which reads the configuration back from the emulator when the
 * link is open and then shows it. onSelectionChange and onCommand handle the shared controls
 * (port, speed, caches, OK, Cancel, Search) and pass the rest to variantSelection or
 * variantCommand. searchInProgress_ keeps OK and Cancel inert while search probes the ports.
 */
#include "ui/target_setup_dialog.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/host_messaging.h"
#include "variants/variant.h"

namespace qmx {

namespace {

constexpr int kIdOk = DialogModel::kIdOkButton;
constexpr int kIdCancel = DialogModel::kIdCancelButton;

// ---- QmxBond ------------------------------------------------------------------------------

namespace bond {
// The radio ids are not in clock order (3 MHz has the lowest id), so the two-bit clock value each
// radio stands for comes from its position in kClockRadios, not from its id.
constexpr int kClock12 = 5035, kClock6 = 5036, kClock3 = 5034, kClockBoard = 5037;
constexpr int kOscillatorMode = 5112, kUcfg1Field = 5116;
constexpr int kWdse = 5038, kBoe = 5040, kRpd = 5041, kWdte = 5113;
constexpr int kExtReset = 5115, kExtPower = 5114;

// These are indexes into configBlock: UCFG1 is byte 0 and auxOptions byte 16, the same places
// bondVariant gives option letters 'E' and 'G' and auxOptionsIndex.
constexpr int kUcfg1 = 0, kAux = 16;

// The same controls, texts and rectangles as template 5000 in templates/bond.rc.
const QmxDialogControl kControls[] = {
    {-1, QMX_CONTROL_GROUPBOX, "Com Port Settings", 0, 7, 7, 116, 48},
    {-1, QMX_CONTROL_STATIC, "P&ort:", 0, 14, 21, 28, 8},
    {TargetSetupDialog::kPortList, QMX_CONTROL_DROPDOWN, "", 0, 46, 19, 70, 100},
    {-1, QMX_CONTROL_STATIC, "B&audrate", 0, 14, 37, 30, 8},
    {TargetSetupDialog::kSpeedList, QMX_CONTROL_DROPDOWN, "", 0, 46, 35, 70, 100},
    {-1, QMX_CONTROL_GROUPBOX, "Cache Options", 0, 7, 59, 116, 62},
    {TargetSetupDialog::kCacheData, QMX_CONTROL_CHECKBOX, "Cache &DATA(SFR)", 0, 14, 71, 100, 10},
    {TargetSetupDialog::kCacheIdata, QMX_CONTROL_CHECKBOX, "Cache &IDATA", 0, 14, 83, 100, 10},
    {TargetSetupDialog::kCacheXdata, QMX_CONTROL_CHECKBOX, "Cache &XDATA", 0, 14, 95, 100, 10},
    {TargetSetupDialog::kCacheCode, QMX_CONTROL_CHECKBOX, "Cache &Code", 0, 14, 107, 100, 10},
    {-1, QMX_CONTROL_GROUPBOX, "Select Oscillator", 0, 7, 125, 116, 62},
    {kClock12, QMX_CONTROL_RADIO, "Internal &12MHz", 1, 14, 137, 100, 10},
    {kClock6, QMX_CONTROL_RADIO, "Internal  &6MHz", 1, 14, 149, 100, 10},
    {kClock3, QMX_CONTROL_RADIO, "Internal  &3MHz", 1, 14, 161, 100, 10},
    {kClockBoard, QMX_CONTROL_RADIO, "&TestBoard OSC", 1, 14, 173, 100, 10},
    {-1, QMX_CONTROL_GROUPBOX, "System Configation", 0, 127, 7, 116, 124},
    {-1, QMX_CONTROL_STATIC, "Oscillator Mode", 0, 134, 19, 100, 8},
    {kOscillatorMode, QMX_CONTROL_DROPDOWN, "", 0, 134, 29, 102, 100},
    {-1, QMX_CONTROL_STATIC, "UCFG1", 0, 134, 50, 30, 8},
    {kUcfg1Field, QMX_CONTROL_EDIT, "", 0, 166, 48, 40, 12},
    {kWdse, QMX_CONTROL_CHECKBOX, "WDSE   Watchdog Safety ", 0, 134, 66, 104, 10},
    {kBoe, QMX_CONTROL_CHECKBOX, "BOE    Brownout Detect", 0, 134, 80, 104, 10},
    {kRpd, QMX_CONTROL_CHECKBOX, "RPD    Reset Pin Enable", 0, 134, 94, 104, 10},
    {kWdte, QMX_CONTROL_CHECKBOX, "WDTE   Watchdog Timer", 0, 134, 108, 104, 10},
    {-1, QMX_CONTROL_GROUPBOX, "Aux. Option", 0, 127, 135, 116, 52},
    {kExtReset, QMX_CONTROL_CHECKBOX, "Use Ext Reset", 0, 134, 150, 100, 10},
    {kExtPower, QMX_CONTROL_CHECKBOX, "Use External Power", 0, 134, 166, 100, 10},
    {kIdOk, QMX_CONTROL_DEFPUSHBUTTON, "OK", 0, 30, 195, 50, 14},
    {kIdCancel, QMX_CONTROL_PUSHBUTTON, "Cancel", 0, 100, 195, 50, 14},
    {TargetSetupDialog::kSearch, QMX_CONTROL_PUSHBUTTON, "Search", 0, 170, 195, 50, 14},
};
// The control count is taken from the array's size, so adding or removing a row in kControls needs
// no other edit.
const QmxDialogTemplate kTemplate = {
    TargetSetupDialog::kTemplateId, "Target Setup", 250, 216, "MS Sans Serif", 8,
    sizeof kControls / sizeof kControls[0], kControls,
};

// OscillatorModeList: entry i is mode i, except the last, which is mode 7.
const std::vector<std::string> kOscillatorModes{
    "Crystal (High Freq.)", "Crystal (Medium Freq.)", "Crystal (LOW Freq.)",
    "Internal RC OSCillator", "Watchdog OSCillator", "External Clock",
};
// Modes 5 and 6 have no entry of their own. Any mode from 5 to 7 read from UCFG1 shows this entry;
// for example, UCFG1 0x46 (mode 6) selects entry 5. Choosing this entry writes mode 7.
constexpr int kExternalClockEntry = 5;
constexpr int kExternalClockMode = 7;
// The array index is the clock value. For example, auxOptions 0x14 has bit 2 set and (0x14 >> 3) &
// 3 = 2, so the "Internal 3MHz" radio is shown.
const int kClockRadios[4] = {kClock12, kClock6, kClock3, kClockBoard};  // by auxOptions bits 3..4
const int kUcfg1Boxes[4] = {kWdse, kBoe, kRpd, kWdte};                   // ucfg1 bits 4..7

// Returns the radio's clock value 0 to 3, or -1 for any id that is not a clock radio;
// variantCommand takes -1 to mean the id is not one of its controls.
int clockValueOf(int radio) {
    for (int v = 0; v < 4; ++v)
        if (kClockRadios[v] == radio) return v;
    return -1;
}

// Modes 3 and 4 are the two oscillator-mode entries in which the MCU makes its own clock, so the
// emulator's clock radios do not apply to them.
bool isMcuClockMode(int mode) { return mode == 3 || mode == 4; }  // internal RC or watchdog

class BondTargetSetupDialog : public TargetSetupDialog {
public:
    using TargetSetupDialog::TargetSetupDialog;

private:
    uint8_t& ucfg1() { return configByte(kUcfg1); }
    uint8_t& aux() { return configByte(kAux); }

    // The clear comes before the read so that no box keeps a stale state from an earlier opening.
    // Search is disabled while the link is open, because search() refuses to run in that state
    // anyway.
    void initVariant() override {
        // Step 3: the UCFG1 boxes and the clock radios start clear.
        clearUcfg1AndClock();
        // Step 4.
        showCaches();
        // Step 5.
        if (services_.linkOpen()) {
            setEnabled(kSearch, false);
            // This overwrites settings_ with the emulator's bytes, so everything shown from here
            // on reflects the connected target rather than the saved settings.
            services_.readConfiguration(settings_);
        }
        // Step 6.
        setEntries(kOscillatorMode, kOscillatorModes);
        const int mode = ucfg1() & 0x07;
        // Only the low three bits of UCFG1 are the oscillator mode. Values 5, 6 and 7 all fall on
        // the External Clock entry.
        setSelection(kOscillatorMode, mode < kExternalClockEntry ? mode : kExternalClockEntry);
        // Steps 7 to 9.
        showUcfg1AndClock();
        setChecked(kExtPower, (aux() & 0x80) != 0);
        // Ext Reset is shown checked only when both RPD (UCFG1 bit 6) and auxOptions bit 5 are
        // set, matching the rule that variantCommand enforces on clicks.
        setChecked(kExtReset, (ucfg1() & 0x40) != 0 && (aux() & 0x20) != 0);
        showUcfg1Value();
    }

    void clearUcfg1AndClock() {
        for (int id : kUcfg1Boxes) setChecked(id, false);
        for (int id : kClockRadios) setChecked(id, false);
    }

    // Opening step 7: the four UCFG1 boxes from bits 4..7, and the radio that auxOptions
    // selects while the emulator supplies the clock.
    void showUcfg1AndClock() {
        clearUcfg1AndClock();
        // Each box shows bit 4 + its index. For example, UCFG1 0xA0 has bits 5 and 7 set, which
        // checks BOE and WDTE.
        for (int bit = 0; bit < 4; ++bit) setChecked(kUcfg1Boxes[bit], (ucfg1() >> (4 + bit)) & 1);
        // When auxOptions bit 2 is clear, the emulator supplies no clock and every radio stays
        // clear.
        if (aux() & 0x04) setChecked(kClockRadios[(aux() >> 3) & 0x03], true);
    }

    void showUcfg1Value() {
        char text[8];
        // Two upper-case hex digits after "0x" make five characters, which fit in the 8-byte
        // buffer with the terminator. For example, 0x0A shows as "0x0A".
        std::snprintf(text, sizeof text, "0x%2.2X", ucfg1());
        setText(kUcfg1Field, text);
    }

    void followUcfg1Bit(int id, int bit) {
        // Sets or clears the one UCFG1 bit from the box's current check state, then refreshes the
        // hex field so that it never lags behind the boxes.
        ucfg1() = static_cast<uint8_t>(checked(id) ? ucfg1() | (1u << bit) : ucfg1() & ~(1u << bit));
        showUcfg1Value();
    }

    bool variantCommand(int id) override {
        switch (id) {
            case kWdse: followUcfg1Bit(id, 4); return true;
            case kBoe: followUcfg1Bit(id, 5); return true;
            // RPD is bit 6, which is why it is handled apart from the other three boxes below.
            case kWdte: followUcfg1Bit(id, 7); return true;
            case kRpd:
                followUcfg1Bit(id, 6);
                // The box goes, auxOptions bit 5 stays: RPD checked again brings it back.
                if (!checked(kRpd)) setChecked(kExtReset, false);
                return true;
            case kExtReset:
                // Bit 5 is cleared first. It is set again only when RPD is checked and the box is
                // checked, so the bit can never be left set without RPD.
                aux() &= static_cast<uint8_t>(~0x20u);
                if (!checked(kRpd)) {
                    setChecked(kExtReset, false);
                    notice("Reset Pin is Disable,this select is unuseful! ");
                } else if (checked(kExtReset)) {
                    aux() |= 0x20;
                }
                return true;
            case kExtPower:
                aux() = static_cast<uint8_t>(checked(kExtPower) ? aux() | 0x80 : aux() & ~0x80u);
                return true;
            default: break;
        }
        const int v = clockValueOf(id);
        if (v < 0) return false;
        // A click on the radio already shown clears bit 2 and keeps the value. For example,
        // auxOptions 0x0C with a click on "Internal 6MHz" (v = 1) becomes 0x08. A click on another
        // radio sets bit 2 and the new value: 0x0C with a click on "Internal 12MHz" (v = 0)
        // becomes 0x04.
        if ((aux() & 0x04) && ((aux() >> 3) & 0x03) == v) {
            // A second click on the checked radio: the emulator supplies no clock.
            aux() = static_cast<uint8_t>((aux() & ~0x1Cu) | (v << 3));
        } else {
            aux() = static_cast<uint8_t>((aux() & ~0x1Cu) | 0x04 | (v << 3));
        }
        // The redraw clears every radio when bit 2 has just been cleared, which undoes the check
        // that the click itself put on the radio.
        showUcfg1AndClock();
        return true;
    }

    void variantSelection(int id) override {
        if (id != kOscillatorMode) return;
        const int entry = selection(kOscillatorMode);
        if (entry < 0) return;
        // The entry index is the mode, except that the last entry writes mode 7; the other UCFG1
        // bits are kept.
        const int mode = entry >= kExternalClockEntry ? kExternalClockMode : entry;
        ucfg1() = static_cast<uint8_t>((ucfg1() & ~0x07u) | mode);
        // The internal RC and watchdog modes drop the emulator clock (bit 2). Any other mode turns
        // bit 2 back on, so the radio stored in bits 3..4 reappears. For example, choosing Crystal
        // with auxOptions 0x10 gives 0x14, which shows "Internal 3MHz".
        if (isMcuClockMode(mode)) {
            for (int radio : kClockRadios) setChecked(radio, false);
            aux() &= static_cast<uint8_t>(~0x04u);
        } else {
            aux() |= 0x04;
        }
        showUcfg1Value();
        showUcfg1AndClock();
    }

    // The dialog has ended with OK; the notices do not hold it open.
    void afterOk() override {
        const int mode = ucfg1() & 0x07;
        const bool emulatorClock = (aux() & 0x04) != 0;
        // The two notices cover the two mismatches: no clock from either the MCU or the emulator,
        // and a clock from both.
        if (!isMcuClockMode(mode) && !emulatorClock)
            notice("You have selected no clock provided by emulator,\nyou must add a external clock on Pin X1 yourself! ");
        if (isMcuClockMode(mode) && emulatorClock)
            notice("Now,Bondout's MCLK is internal RC/WatchDog,\nso clock you selected is only useful for RTC! ");
    }
};

}  // namespace bond

// ---- QmxStd -------------------------------------------------------------------------------

namespace standard {
constexpr int kClock24 = 5034, kClock12 = 5035, kClock6 = 5036, kClockExternal = 5037;
constexpr int kBus = 5038, kExtReset = 5040, kExtPower = 5039, kSixClock = 5041;
// QmxStd's whole config block is this single auxOptions byte, matching stdVariant's
// configBlockSize 1 and auxOptionsIndex 0.
constexpr int kAux = 0;

// The same controls, texts and rectangles as template 5000 in templates/std.rc.
const QmxDialogControl kControls[] = {
    {-1, QMX_CONTROL_GROUPBOX, "Com Port Settings", 0, 7, 7, 163, 48},
    {-1, QMX_CONTROL_STATIC, "P&ort:", 0, 14, 21, 30, 8},
    {TargetSetupDialog::kPortList, QMX_CONTROL_DROPDOWN, "", 0, 50, 19, 110, 100},
    {-1, QMX_CONTROL_STATIC, "B&audrate", 0, 14, 37, 32, 8},
    {TargetSetupDialog::kSpeedList, QMX_CONTROL_DROPDOWN, "", 0, 50, 35, 110, 100},
    {-1, QMX_CONTROL_GROUPBOX, "Cache Options", 0, 7, 59, 80, 62},
    {TargetSetupDialog::kCacheData, QMX_CONTROL_CHECKBOX, "Cache &DATA(SFR)", 0, 12, 71, 72, 10},
    {TargetSetupDialog::kCacheIdata, QMX_CONTROL_CHECKBOX, "Cache &IDATA", 0, 12, 83, 72, 10},
    {TargetSetupDialog::kCacheXdata, QMX_CONTROL_CHECKBOX, "Cache &XDATA", 0, 12, 95, 72, 10},
    {TargetSetupDialog::kCacheCode, QMX_CONTROL_CHECKBOX, "Cache &Code", 0, 12, 107, 72, 10},
    {-1, QMX_CONTROL_GROUPBOX, "Select Oscillator", 0, 91, 59, 79, 62},
    {kClock24, QMX_CONTROL_RADIO, "Internal &24MHz", 1, 96, 71, 70, 10},
    {kClock12, QMX_CONTROL_RADIO, "Internal &12MHz", 1, 96, 83, 70, 10},
    {kClock6, QMX_CONTROL_RADIO, "Internal  &6MHz", 1, 96, 95, 70, 10},
    {kClockExternal, QMX_CONTROL_RADIO, "&External OSC", 1, 96, 107, 70, 10},
    {-1, QMX_CONTROL_GROUPBOX, "Aux. Options", 0, 7, 125, 163, 36},
    {kBus, QMX_CONTROL_CHECKBOX, "Use &Bus", 0, 14, 136, 70, 10},
    {kExtReset, QMX_CONTROL_CHECKBOX, "Use Ext. &RST in", 0, 90, 136, 76, 10},
    {kExtPower, QMX_CONTROL_CHECKBOX, "Use Ext. &Power", 0, 14, 148, 70, 10},
    {kSixClock, QMX_CONTROL_CHECKBOX, "6Clk(P87C591)", 0, 90, 148, 76, 10},
    {kIdOk, QMX_CONTROL_DEFPUSHBUTTON, "OK", 0, 10, 166, 50, 14},
    {kIdCancel, QMX_CONTROL_PUSHBUTTON, "Cancel", 0, 64, 166, 50, 14},
    {TargetSetupDialog::kSearch, QMX_CONTROL_PUSHBUTTON, "Search", 0, 118, 166, 50, 14},
};
const QmxDialogTemplate kTemplate = {
    TargetSetupDialog::kTemplateId, "Target Setup", 177, 185, "MS Sans Serif", 8,
    sizeof kControls / sizeof kControls[0], kControls,
};

// As in QmxBond, the index is the value in auxOptions bits 3..4. Here, though, there is no enable
// bit, so one radio is always checked.
const int kClockRadios[4] = {kClock24, kClock12, kClock6, kClockExternal};  // by auxOptions bits 3..4
struct AuxBox { int id; int bit; };
// Each box owns one auxOptions bit. Bit 2 here is 6Clk, where QmxBond uses bit 2 for the emulator
// clock.
const AuxBox kAuxBoxes[] = {{kBus, 6}, {kExtPower, 7}, {kExtReset, 5}, {kSixClock, 2}};

class StdTargetSetupDialog : public TargetSetupDialog {
public:
    using TargetSetupDialog::TargetSetupDialog;

private:
    uint8_t& aux() { return configByte(kAux); }

    // Radios and two of the boxes are cleared before the optional read from the emulator;
    // afterwards showClock and the loop redraw every clock and aux control from the byte.
    void initVariant() override {
        showCaches();
        for (int id : kClockRadios) setChecked(id, false);
        setChecked(kBus, false);
        setChecked(kSixClock, false);
        if (services_.linkOpen()) {
            setEnabled(kSearch, false);
            services_.readConfiguration(settings_);
        }
        showClock();
        for (const AuxBox& box : kAuxBoxes) setChecked(box.id, (aux() >> box.bit) & 1);
    }

    void showClock() {
        for (int id : kClockRadios) setChecked(id, false);
        // For example, auxOptions 0x18 gives (0x18 >> 3) & 3 = 3, which checks "External OSC".
        setChecked(kClockRadios[(aux() >> 3) & 0x03], true);
    }

    bool variantCommand(int id) override {
        for (int v = 0; v < 4; ++v) {
            if (kClockRadios[v] != id) continue;
            // Only bits 3..4 change. For example, auxOptions 0xC4 with a click on "Internal 6MHz"
            // (v = 2) becomes (0xC4 & ~0x18) | 0x10 = 0xD4.
            aux() = static_cast<uint8_t>((aux() & ~0x18u) | (v << 3));
            showClock();
            return true;
        }
        for (const AuxBox& box : kAuxBoxes) {
            if (box.id != id) continue;
            aux() = static_cast<uint8_t>(checked(id) ? aux() | (1u << box.bit) : aux() & ~(1u << box.bit));
            return true;
        }
        // Returns false for any id that is neither a clock radio nor an aux box.
        return false;
    }
};

}  // namespace standard

// The second column names the optionBits flags found by the lookup outside the class, not the
// TargetSetupDialog control ids that share their names.
struct CacheBox { int id; uint32_t bit; };
const CacheBox kCacheBoxes[] = {
    {TargetSetupDialog::kCacheData, kCacheData},
    {TargetSetupDialog::kCacheIdata, kCacheIdata},
    {TargetSetupDialog::kCacheXdata, kCacheXdata},
    {TargetSetupDialog::kCacheCode, kCacheCode},
};

// Entry i is COM i+1, which is why onInit, onSelectionChange and search all convert with ±1.
const std::vector<std::string> kPortEntries{"Com 1", "Com 2", "Com 3", "Com 4", "Com 5", "Com 6", "Com 7", "Com 8"};

}  // namespace

void TargetSetupDialog::showCaches() {
    for (const CacheBox& box : kCacheBoxes) setChecked(box.id, (settings_.optionBits & box.bit) != 0);
}

// The dialog keeps references to the variant, the settings and the services, so all three must
// outlive it.
TargetSetupDialog::TargetSetupDialog(const QmxDialogTemplate& t, const Variant& variant, TargetSettings& settings,
                                     TargetSetupServices& services)
    : DialogModel(t), variant_(variant), settings_(settings), services_(services) {}

std::unique_ptr<TargetSetupDialog> TargetSetupDialog::create(const Variant& variant, TargetSettings& settings,
                                                             TargetSetupServices& services) {
    // Any variant other than Bond gets the QmxStd dialog. dialogTemplateFor follows the same rule,
    // so the two always agree.
    if (variant.id == VariantId::Bond)
        return std::unique_ptr<TargetSetupDialog>(
            new bond::BondTargetSetupDialog(bond::kTemplate, variant, settings, services));
    return std::unique_ptr<TargetSetupDialog>(new standard::StdTargetSetupDialog(standard::kTemplate, variant, settings, services));
}

const QmxDialogTemplate& TargetSetupDialog::dialogTemplateFor(const Variant& variant) {
    return variant.id == VariantId::Bond ? bond::kTemplate : standard::kTemplate;
}

// onInit resets the search flag and re-enables all three buttons on every opening, so a dialog
// ended during a search cannot open with them stuck disabled.
void TargetSetupDialog::onInit() {
    searchInProgress_ = false;
    setEnabled(kSearch, true);
    setEnabled(kIdOkButton, true);
    setEnabled(kIdCancelButton, true);
    // The port list: entry i is COM i+1; a port outside 1..8 shows no selection.
    setEntries(kPortList, kPortEntries);
    setSelection(kPortList, settings_.port >= 1 && settings_.port <= 8 ? settings_.port - 1 : -1);
    // The speed list: a speed not in the table (QmxBond's default 115200) shows no selection.
    std::vector<std::string> speeds;
    int speedEntry = -1;
    // The speed list mirrors variant_.baudRates in order, so an entry index maps straight back to
    // a rate in onSelectionChange.
    for (std::size_t i = 0; i < variant_.baudRates.size(); ++i) {
        speeds.push_back(std::to_string(variant_.baudRates[i]));
        if (variant_.baudRates[i] == settings_.baudRate) speedEntry = static_cast<int>(i);
    }
    setEntries(kSpeedList, speeds);
    setSelection(kSpeedList, speedEntry);
    // initVariant runs last so that it can override the Search button's state, for example
    // disabling it while the link is open.
    initVariant();
}

void TargetSetupDialog::onSelectionChange(int id) {
    const int entry = selection(id);
    // A negative entry on the port list falls through to variantSelection, and both subclasses
    // ignore ids they do not own.
    if (id == kPortList && entry >= 0) {
        settings_.port = entry + 1;
        // Choosing a port re-enables Search, which a successful search leaves disabled, unless the
        // link is open.
        if (!services_.linkOpen()) setEnabled(kSearch, true);
    } else if (id == kSpeedList && entry >= 0 && entry < static_cast<int>(variant_.baudRates.size())) {
        settings_.baudRate = variant_.baudRates[entry];
    } else {
        variantSelection(id);
    }
}

void TargetSetupDialog::onCommand(int id) {
    switch (id) {
        case kIdOkButton:
            // OK and Cancel are ignored while a search runs, even if their buttons were somehow
            // pressed.
            if (searchInProgress_) return;
            // end() comes before afterOk, so any warning shows after the dialog has ended and
            // cannot keep it open.
            end(kIdOkButton);
            afterOk();
            return;
        case kIdCancelButton:
            if (searchInProgress_) return;
            end(kIdCancelButton);
            return;
        case kSearch: search(); return;
        default: break;
    }
    for (const CacheBox& box : kCacheBoxes) {
        if (box.id != id) continue;
        // Only the one cache flag changes; the other optionBits are kept.
        settings_.optionBits = checked(id) ? settings_.optionBits | box.bit : settings_.optionBits & ~box.bit;
        return;
    }
    // The result is ignored here: an id that no handler claims simply does nothing.
    variantCommand(id);
}

void TargetSetupDialog::search() {
    // Returns at once when a search is already running or the link is open.
    if (searchInProgress_ || services_.linkOpen()) return;
    searchInProgress_ = true;
    setEnabled(kSearch, false);
    setEnabled(kIdCancelButton, false);
    setEnabled(kIdOkButton, false);
    showState();
    int found = 0;
    // Ports are probed from COM1 upward, and the loop stops at the first one that answers, so
    // found holds the lowest answering port, or 0 when none answered.
    for (int n = 1; n <= 8 && found == 0; ++n)
        if (services_.probePort(n)) found = n;
    if (found) {
        setSelection(kPortList, found - 1);
        searchInProgress_ = false;
        // The port is taken back from the list's selection, which mirrors the found port.
        settings_.port = selection(kPortList) + 1;  // "Search" stays disabled
    } else {
        searchInProgress_ = false;
        // Search is re-enabled only when nothing answered.
        setEnabled(kSearch, true);
    }
    setEnabled(kIdCancelButton, true);
    setEnabled(kIdOkButton, true);
}

void TargetSetupDialog::notice(const char* text) {
    // Every notice is an OK-only warning box owned by the dialog's window, with the shared
    // caption.
    services_.messageBox(window(), text, kNoticeCaption, kMbOk | kMbIconWarning);
}

}  // namespace qmx
