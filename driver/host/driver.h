// One loaded driver: its settings, session state, memory cache, emulator link and the way
// back to the host. The exported functions forward to one process-wide instance; tests build
// their own instances over a fake device, a virtual clock and a recording host.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/breakpoints.h"
#include "host/extension_menu.h"
#include "host/session.h"
#include "link/cycle_counter.h"
#include "link/emulator_link.h"
#include "link/register_copy.h"
#include "link/serial_port.h"
#include "platform/link_mutex.h"
#include "services/flash_download.h"
#include "services/flash_programmer.h"
#include "services/memory_cache.h"
#include "services/register_window.h"
#include "settings/settings.h"
#include "ui/application.h"
#include "ui/driver_windows.h"

namespace qmx {

class Clock;
class HostMessaging;
class PortDevice;
struct Variant;

// The driver is the host's side of every narrow interface below it: the link's events, the
// way back to the host, the write path and the register copy the services use.
class Driver : private LinkEvents, public HostChannel, public MemoryWriter, public RegisterAccess {
public:
    Driver(const Variant& variant, std::unique_ptr<PortDevice> device, Clock& clock, HostMessaging& host);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // The driver whose menu, dialog-update function and register window the host holds:
    // the most recently constructed one that is still alive.
    static Driver* current();

    // ---- Exported entry points ----
    uint32_t AG_Init(uint32_t code, void* value);
    int32_t EnumUv351(void* record, uint32_t code);
    int32_t DllUv3Cap(uint32_t code, void* record);
    uint32_t AG_MemAcc(uint32_t code, uint8_t* buffer, AddressRecord* record, uint32_t count);
    uint32_t AG_MemAtt(uint32_t code, uint32_t attribute, AddressRecord* record);
    uint32_t AG_RegAcc(uint32_t code, uint32_t number, void* buffer);
    uint32_t AG_AllReg(uint32_t code, void* record);
    uint32_t AG_BpInfo(uint32_t code, void* pointer);
    BreakpointNode* AG_BreakFunc(uint32_t code, uint32_t count, AddressRecord* record, BreakpointNode* node);
    uint32_t AG_GoStep(uint32_t code, uint32_t count, AddressRecord* record);
    uint32_t AG_Serial(uint32_t code, uint32_t value1, uint32_t value2, uint32_t value3);
    uint32_t AG_HistFunc(uint32_t code, int32_t index, int32_t direction);

    // ---- Host output ----
    // printf into a 2048-byte buffer (longer text is cut) and send it to the host's output.
    void HostPrintf(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    // Sends `text` unchanged: a '%' in it is printed as it is.
    void hostPrintText(const char* text) override;
    // Drops the link and tells the host to end debugging (posted, never waits).
    void ReportLinkLost();
    // After an entry point's last transaction: a lost link is reported to the host.
    void reportIfLinkLost() override { if (flags.linkLost) ReportLinkLost(); }
    void* callHost(uint32_t code, void* argument) override;
    int messageBox(const char* text, const char* caption, uint32_t style) override;

    // ---- Session ----
    uint32_t sessionStart();
    void sessionEnd();
    void resetTarget();
    // The target was reset behind the driver's back or on its order: PC 0 in the emulator, and
    // nothing the driver knew of the target's memory, registers or cycles is trusted.
    void resetTargetState();
    // The emulator link's connection (see link/emulator_link.h): 0 on success.
    int ConnectLink() { return link.ConnectLink(); }
    void DisconnectLink() { link.DisconnectLink(); }

    // ---- Memory (host/memory_access.cpp, host/memory_attributes.cpp) ----
    // Host reads and writes split into pieces and routed to the emulator's spaces; 0 or the
    // tagged start address of the last piece when it failed.
    // `codeCaching`: whether code is answered from the cache as the user's switch says, or
    // always (the host's code views).
    uint32_t readMemory(uint32_t address, uint8_t* buffer, uint32_t count,
                        CodeCaching codeCaching = CodeCaching::AsSet);
    uint32_t writeMemory(uint32_t address, const uint8_t* buffer, uint32_t count) override;
    // Attribute words of `length` bytes from `address` (all in the start address's slot)
    // become (word AND 0xA007) OR `value`; the slot is allocated on first use.
    void mapAttributes(uint32_t address, uint32_t length, uint16_t value);
    // The attribute word of `address`, or null when its slot has none.
    uint16_t* attributeWordOf(uint32_t address);
    // DATA, IDATA, XDATA and CODE with their access rights (session start).
    void mapDefaultRanges();
    // A code read from the emulator that fetches ahead (at least 255 bytes) and keeps the whole
    // block in the code cache: the code views read on from there.
    uint32_t readCodeAhead(uint32_t address, uint8_t* buffer, uint32_t count);

    // ---- Registers (host/register_access.cpp) ----
    // Reads PC and registers when the copy is stale and the target is stopped. False when the
    // PC was to be read and could not be (the copy then stays stale).
    bool refreshRegisters() override;
    // Reads the registers into the copy (and `currentPc`) and trusts it; nothing changes when
    // the link gives up.
    void loadRegisters();
    // Writes `record` (PC first, then the whole set) to the emulator through `registers`.
    void storeRegisterCopy(const RegisterCopy& record) override;

    // ---- Breakpoints (host/breakpoints.cpp, host/breakpoint_arming.cpp) ----
    BreakpointNode* firstBreakpoint() const;
    // An enabled execution breakpoint at exactly `address`.
    bool isAddressBreakpoint(uint32_t address) const;
    uint32_t countAddressBreakpoints() const;
    // What a stop at `pc` means: kBreakContinue, kBreakStop or kBreakNone (breakpoints.h).
    int breakpointReached(uint32_t pc);
    // Loads one breakpoint (arm) or clears all of them in the emulator.
    bool setBreak(bool arm, BreakpointNode* node);
    // Loads (arm) or clears the address breakpoints before and after a run; false only when
    // the emulator refused one.
    bool armBreakpoints(bool arm, uint32_t runToAddress);
    // Loads every enabled address breakpoint of the host into the emulator; false when the
    // emulator refused one.
    bool loadAddressBreakpoints();
    // Clears the emulator's table and loads the breakpoints of the run in progress again (the
    // host's, and a run-to's own); false when the emulator refused one.
    bool reloadArmedBreakpoints();

    static constexpr std::size_t kHostPrintfBuffer = 2048;

    // ---- Library-lifetime objects, constructed in this order and destroyed in reverse ----
    std::unique_ptr<PortDevice> device;
    SerialPort serialPort;
    LinkMutex linkMutex;
    DriverApplication application;

    // ---- Process-wide state ----
    const Variant& variant;
    Clock& clock;
    HostMessaging& host;
    HostContext context;
    SessionFlags flags;
    TargetSettings settings;
    MemoryCache cache;
    ExtensionMenu menu;
    RegisterCopy registers;        // the core registers as last read or written
    CycleCounter cycleCounter;
    EmulatorLink link;             // transactions, connection and commands over serialPort
    // The emulator's code memory is the flash.
    EmulatorProgrammer programmerHooks{ProgrammerContext{link, serialPort, flags.linkLost, *this}};
    FlashDownload flash{FlashContext{*this, settings, flags.flashInProgress}, programmerHooks};
    uint8_t deviceRecord[QMX_DEVICE_RECORD_SIZE] = {};
    BreakpointState breakpoints;
    RegisterWindow registerWindow{RegisterWindowContext{variant, registers, *this, cycleCounter, deviceRecord, settings,
                                                        flags.linkLost, flags.targetRunning, context.currentPc, *this}};
    DriverWindows windows{WindowsContext{variant, host, *this, context.window, context.activeDialog, settings, link,
                                         serialPort, flags.linkLost, flags.targetRunning, deviceRecord}};
    std::atomic<uint8_t*> targetOptionsRecord{nullptr};  // from EnumUv351 code 2

private:
    // ---- What the emulator link reports ----
    bool askTryAgain() override;
    void portOpenFailed() override;
    void linkRebuilt() override;
    void linkAbandoned() override;
    void connected(const char* version, int port, int baudRate) override;
    void stepUnanswered(uint32_t windowMs) override;
    void targetText(const char* text) override;

    std::vector<uint8_t> codeReadAhead_;  // the block of the last code read
    std::atomic<bool> fineTimerHeld_{false};  // between a session's start and its end
    char connectionStatus_[64] = {};      // the host's status line keeps the pointer
};

}  // namespace qmx
