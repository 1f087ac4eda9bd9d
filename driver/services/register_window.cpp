/*
 * Builds the register rows the host displays from a fixed spec table and serves the host's two row
 * callbacks. The callbacks are plain functions that forward to whichever window is current, held
 * in one atomic pointer that construction sets and destruction clears. getRowValue either
 * refreshes the window's image from the driver's register copy or formats one row from that image,
 * marking changes for one refresh. setRowValue re-reads the registers, patches the edited field
 * and writes the whole set back through the register access. The Time group formats cycle counts
 * and times.
 */
#include "services/register_window.h"

#include <cstdio>
#include <cstring>

#include "settings/settings.h"
#include "variants/variant.h"

namespace qmx {

namespace {

const char kByteFormat[] = "0x%02x";
const char kWordFormat[] = "0x%04x";
const char kBitFormat[] = "%d       ";
const char kTimeFormat[] = "%.3fus";
const char kCycleFormat[] = "%uclk";

struct RowSpec {
    uint16_t group;
    uint16_t item;
    const char* name;
    bool editable;
};

// Rows in array order; the last four (the Time group) only where the variant shows times.
const RowSpec kRowSpecs[RegisterWindow::kMaxRows] = {
    {0, 0x00, "r0", true},      {0, 0x01, "r1", true},      {0, 0x02, "r2", true},   {0, 0x03, "r3", true},
    {0, 0x04, "r4", true},      {0, 0x05, "r5", true},      {0, 0x06, "r6", true},   {0, 0x07, "r7", true},
    {1, kItemA, "a", true},     {1, kItemB, "b", true},     {1, kItemSp, "sp", true}, {1, kItemDptr, "dptr", true},
    {1, kItemPc, "PC  $", true}, {1, kItemPsw, "psw", true}, {1, 0x101, "p", true},    {1, 0x102, "f1", true},
    {1, 0x103, "ov", true},     {1, 0x104, "rs", true},     {1, 0x105, "f0", true},  {1, 0x106, "ac", true},
    {1, 0x107, "cy", true},     {1, kItemBlank, "", false}, {2, kItemTsum, "Tsum", false},
    {2, kItemTcur, "Tcur", false}, {2, kItemNsum, "Nsum", false}, {2, kItemNcur, "Ncur", false},
};
// The first 22 specs run through the blank row: the 8 r-rows and the 14 Sys rows. The 4 Time rows
// bring the count to kMaxRows.
constexpr uint32_t kRowsWithoutTime = 22;

const char* const kGroupNames[RegisterWindow::kMaxGroups] = {"Regs", "Sys", "Time"};

// Indexed by item - 0x101, so the order must follow p, f1, ov, rs, f0, ac, cy; rs is the two-bit
// field 0x18.
const PswField kPswFields[] = {{0x01, 0}, {0x02, 1}, {0x04, 2}, {0x18, 3}, {0x20, 5}, {0x40, 6}, {0x80, 7}};

bool isPswBit(uint16_t item) { return item >= kItemPswFirstBit && item <= kItemPswLastBit; }

// The register byte behind a byte row, or null.
uint8_t* byteOf(RegisterCopy& r, uint16_t item) {
    // Items 0x00-0x07 are r0-r7. DPTR and PC span more than one byte and get null.
    if (item <= 0x07) return &r.r[item];
    switch (item) {
        case kItemA: return &r.acc;
        case kItemB: return &r.b;
        case kItemSp: return &r.sp;
        case kItemPsw: return &r.psw;
        default: return nullptr;
    }
}

std::atomic<RegisterWindow*> currentWindow{nullptr};

// With no window alive, a fill request is dropped and an edit is refused with 0.
void getRowValueThunk(RegisterRow* row, uint32_t code) {
    if (RegisterWindow* w = RegisterWindow::current()) w->getRowValue(row, code);
}

int32_t setRowValueThunk(RegisterRow* row, const uint8_t* value) {
    RegisterWindow* w = RegisterWindow::current();
    return w ? w->setRowValue(row, value) : 0;
}

}  // namespace

RegisterWindow* RegisterWindow::current() { return currentWindow; }

PswField pswFieldOf(uint16_t item) { return isPswBit(item) ? kPswFields[item - kItemPswFirstBit] : PswField{0, 0}; }

double cyclesToMicroseconds(uint64_t count, uint8_t oscillatorOption, uint32_t clockHz) {
    // Case 0 divides by 24 per microsecond: 240 cycles give x = 2400, which times 1/240 is 10 us.
    // Cases 1 and 2 divide by 12 and 6.
    const double x = static_cast<double>(count * 10u);
    switch ((oscillatorOption >> 3) & 3) {
        case 0: return x * 0.004166666666666667;
        case 1: return x * 0.008333333333333333;
        case 2: return x * 0.016666666666666666;
        default: {
            const uint32_t tenthsOfHz = clockHz * 10u;  // a 32-bit product, as the host's field
            if (tenthsOfHz == 0) return 0.0;            // no clock reported: no time to show
            return x * 1000000.0 / tenthsOfHz;
        }
    }
}

RegisterWindow::RegisterWindow(const RegisterWindowContext& context) : c_(context) {
    const Variant& variant = c_.variant;
    const uint32_t groupCount = variant.hasTimeRows ? 3 : 2;
    const uint32_t rowCount = variant.hasTimeRows ? kMaxRows : kRowsWithoutTime;
    for (uint32_t g = 0; g < groupCount; ++g) groups_[g] = RegisterGroup{0, 1, kGroupNames[g]};
    for (uint32_t i = 0; i < rowCount; ++i) {
        RegisterRow& row = rows_[i];
        const RowSpec& spec = kRowSpecs[i];
        row.kind = 1;
        row.group = spec.group;
        row.item = spec.item;
        std::snprintf(row.name, sizeof row.name, "%s", spec.name);
        row.isPc = spec.item == kItemPc;
        row.editable = spec.editable;
    }
    view_.groupCount = groupCount;
    view_.rowCount = rowCount;
    view_.groups = groups_;
    view_.rows = rows_;
    view_.getRowValue = &getRowValueThunk;
    view_.setRowValue = &setRowValueThunk;
    // Set last, once the descriptor is complete. The view points into this object, which can be
    // neither copied nor moved.
    currentWindow = this;
}

RegisterWindow::~RegisterWindow() {
    RegisterWindow* self = this;
    // Clears the pointer only if it still names this window, so destroying an older window leaves
    // a newer one served.
    currentWindow.compare_exchange_strong(self, nullptr);
}

RegisterRow* RegisterWindow::rowOf(uint16_t item) {
    // Searches only the rows in use, so Time items are not found where the variant has no Time
    // rows.
    for (uint32_t i = 0; i < view_.rowCount; ++i)
        if (rows_[i].item == item) return &rows_[i];
    return nullptr;
}

void RegisterWindow::refreshImage() {
    c_.access.refreshRegisters();  // reads only when the copy is stale and the target stopped
    image_ = c_.registers;
    if (uint32_t* pc = c_.hostCurrentPc) *pc = image_.pc;
    // The exit rule of a host callback, applied after the registers may have been read.
    c_.host.reportIfLinkLost();
}

bool RegisterWindow::formatTimeRow(RegisterRow& row) {
    if (!c_.variant.hasTimeRows || row.item < kItemTsum || row.item > kItemNcur) return false;
    const CycleCounter& counter = c_.cycleCounter;
    const uint64_t total = counter.current;
    const uint64_t last = counter.lastRun();
    uint32_t clockHz;
    // Read with memcpy so the field's alignment inside the byte record does not matter.
    std::memcpy(&clockHz, c_.deviceRecord + QMX_DEVICE_RECORD_CLOCK, sizeof clockHz);
    const uint8_t oscillator = auxOptions(c_.variant, c_.settings);
    switch (row.item) {
        case kItemTsum:
            std::snprintf(row.value, sizeof row.value, kTimeFormat, cyclesToMicroseconds(total, oscillator, clockHz));
            break;
        case kItemTcur:
            std::snprintf(row.value, sizeof row.value, kTimeFormat, cyclesToMicroseconds(last, oscillator, clockHz));
            break;
        // Cycle counts are shown in 32 bits, while the times use the full 64-bit counts.
        case kItemNsum: std::snprintf(row.value, sizeof row.value, kCycleFormat, static_cast<uint32_t>(total)); break;
        default: std::snprintf(row.value, sizeof row.value, kCycleFormat, static_cast<uint32_t>(last)); break;
    }
    row.redraw = 1;
    return true;
}

void RegisterWindow::getRowValue(RegisterRow* row, uint32_t code) {
    if (c_.linkLost) return;
    // The top four bits select the request. 0x80000000 gives 8, a refresh of the whole image that
    // needs no row; 4 is ignored; any other value formats `row`.
    const uint32_t range = code >> 28;
    if (range == kRowCodeIgnored) return;
    if (range == kRowCodeRefresh) {
        refreshImage();
        return;
    }
    if (!row) return;

    row->redraw = 0;
    // An empty text forces formatting even when the value equals lastValue, as on the first fill.
    const bool empty = row->value[0] == '\0';
    uint32_t value = 0;
    if (uint8_t* byte = byteOf(image_, row->item)) {
        value = *byte;
        if (value != (row->lastValue & 0xFF) || empty) std::snprintf(row->value, sizeof row->value, kByteFormat, value);
    } else if (row->item == kItemDptr) {
        // dph 0x12 and dpl 0x34 give 0x1234.
        value = image_.dph * 256u + image_.dpl;
        if (value != (row->lastValue & 0xFFFF) || empty)
            std::snprintf(row->value, sizeof row->value, kWordFormat, value);
    } else if (isPswBit(row->item)) {
        const PswField f = pswFieldOf(row->item);
        // For example, PSW 0x18 read through rs (mask 0x18, shift 3) shows 3.
        value = static_cast<uint32_t>((image_.psw & f.mask) >> f.shift);
        if (value != row->lastValue || empty) std::snprintf(row->value, sizeof row->value, kBitFormat, value);
    } else if (row->item == kItemPc) {
        // The PC row is redrawn when the PC moves but never shows as changed.
        if (image_.pc != row->lastValue || empty) {
            std::snprintf(row->value, sizeof row->value, kWordFormat, image_.pc & 0xFFFF);
            row->redraw = 1;
        }
        row->lastValue = image_.pc;
        row->changed = 0;
        return;
    } else if (row->item == 0x15 || row->item == 0x16) {
        return;
    } else if (formatTimeRow(*row)) {
        return;
    }
    // Change tracking: a changed value is marked for exactly one refresh.
    if (value != row->lastValue) {
        row->changed = 1;
        row->redraw = 1;
    } else if (row->changed) {
        row->changed = 0;
        row->redraw = 1;
    }
    row->lastValue = value;
    row->hostOwned = 0;
}

int32_t RegisterWindow::setRowValue(RegisterRow* row, const uint8_t* value) {
    if (c_.linkLost || c_.targetRunning) return 0;
    if (!row || !value) return 0;
    const bool hasRegister =
        byteOf(image_, row->item) || row->item == kItemDptr || row->item == kItemPc || isPswBit(row->item);
    if (!hasRegister) return 0;
    // The whole set is written back, so it starts from the target's registers as they are now
    // (a reset, a load or a memory edit may have changed them since the window last showed them).
    c_.access.refreshRegisters();
    image_ = c_.registers;
    if (uint8_t* byte = byteOf(image_, row->item)) {
        *byte = value[0];
    } else if (row->item == kItemDptr) {
        // DPTR arrives low byte first.
        image_.dpl = value[0];
        image_.dph = value[1];
    } else if (row->item == kItemPc) {
        uint32_t pc;
        std::memcpy(&pc, value, sizeof pc);
        // Only the low 16 bits of the four given bytes are kept, tagged with the same CODE space
        // tag the flash programmer writes to.
        image_.pc = (pc & 0xFFFF) | 0xFF000000u;
    } else if (isPswBit(row->item)) {
        const PswField f = pswFieldOf(row->item);
        // Only the field's bits change: rs (mask 0x18, shift 3) given 2 sets 0x10 in those bits
        // and keeps the rest of PSW.
        image_.psw = static_cast<uint8_t>((static_cast<uint8_t>(value[0] << f.shift) & f.mask) | (image_.psw & ~f.mask));
    }
    c_.access.storeRegisterCopy(image_);
    // As in refreshImage, this is the exit rule, applied after the emulator was written.
    c_.host.reportIfLinkLost();
    return 1;
}

}  // namespace qmx
