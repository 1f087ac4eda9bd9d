// The driver's register window: the groups and rows that the host shows, the two callbacks
// through which the host fills and edits them, and the window's own image of the registers.
// QmxStd adds a Time group with the target's cycle counts and run times.
#pragma once

#include <atomic>
#include <cstdint>

#include "link/cycle_counter.h"
#include "link/register_copy.h"
#include "qmx/host_interface.h"
#include "services/host_channel.h"

namespace qmx {

struct TargetSettings;
struct Variant;

// The driver's register copy as the window reads and writes it.
class RegisterAccess {
public:
    // Reads PC and registers when the copy is stale and the target is stopped. False when the
    // PC was to be read and could not be.
    virtual bool refreshRegisters() = 0;
    // Writes `record` (PC first, then the whole set) to the emulator and keeps it as the copy.
    virtual void storeRegisterCopy(const RegisterCopy& record) = 0;

protected:
    ~RegisterAccess() = default;
};

// What the register window is given by the driver that holds it.
struct RegisterWindowContext {
    const Variant& variant;
    const RegisterCopy& registers;          // the driver's copy, as last read or written
    RegisterAccess& access;
    const CycleCounter& cycleCounter;       // QmxStd's Time rows
    const uint8_t* deviceRecord;            // the host's device record: the target clock
    const TargetSettings& settings;         // auxOptions: the oscillator of the Time rows
    const std::atomic<bool>& linkLost;
    const std::atomic<bool>& targetRunning;
    const std::atomic<uint32_t*>& hostCurrentPc;  // the host's PC variable, or null
    HostChannel& host;                      // the exit rule of the two callbacks
};

// Item codes of the rows.
enum : uint16_t {
    kItemR0 = 0x00,
    kItemA = 0x10,
    kItemB = 0x11,
    kItemSp = 0x12,
    kItemDptr = 0x13,
    kItemPc = 0x14,
    kItemTsum = 0x20,
    kItemTcur = 0x21,
    kItemNsum = 0x22,
    kItemNcur = 0x23,
    kItemPsw = 0x100,
    kItemPswFirstBit = 0x101,  // p, f1, ov, rs, f0, ac, cy
    kItemPswLastBit = 0x107,
    kItemBlank = 0x108,
};

// A PSW bit field: (PSW AND mask) >> shift.
struct PswField {
    uint8_t mask;
    uint8_t shift;
};
// The field of item code 0x101-0x107.
PswField pswFieldOf(uint16_t item);

// `getRowValue` codes: top four bits 8 refresh the image, 4 are ignored.
constexpr uint32_t kRowCodeRefresh = 0x8;
constexpr uint32_t kRowCodeIgnored = 0x4;

// Cycles to microseconds for the oscillator choice in bits 3-4 of `oscillatorOption` (internal
// 24, 12 or 6 MHz, or the external clock `clockHz`). With an external clock of 0 Hz there is
// no time to show: the answer is 0.
double cyclesToMicroseconds(uint64_t count, uint8_t oscillatorOption, uint32_t clockHz);

class RegisterWindow {
public:
    explicit RegisterWindow(const RegisterWindowContext& context);
    ~RegisterWindow();
    RegisterWindow(const RegisterWindow&) = delete;
    RegisterWindow& operator=(const RegisterWindow&) = delete;

    // The window whose descriptor the host holds: the most recently constructed one that is
    // still alive (the window of the driver the host holds).
    static RegisterWindow* current();

    // The descriptor handed to the host at session start. Its callbacks serve current().
    RegisterView* view() { return &view_; }
    RegisterRow* rows() { return rows_; }
    uint32_t rowCount() const { return view_.rowCount; }
    // The row showing `item`, or null.
    RegisterRow* rowOf(uint16_t item);
    const RegisterCopy& image() const { return image_; }

    void getRowValue(RegisterRow* row, uint32_t code);
    // 1 when the value was taken and written to the target, 0 when refused.
    int32_t setRowValue(RegisterRow* row, const uint8_t* value);

    static constexpr uint32_t kMaxRows = 26;
    static constexpr uint32_t kMaxGroups = 3;

private:
    void refreshImage();
    // Formats the time rows; false when `item` is not one.
    bool formatTimeRow(RegisterRow& row);

    RegisterWindowContext c_;
    RegisterGroup groups_[kMaxGroups] = {};
    RegisterRow rows_[kMaxRows] = {};
    RegisterView view_{};
    RegisterCopy image_;
};

}  // namespace qmx
