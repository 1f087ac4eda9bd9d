// hostkit: loads a QMX driver library and plays the host debugger around it. It resolves the
// exported functions, attaches itself through the POSIX host contract, hands over its
// context (callback, window, message number, breakpoint list, PC variable, active-dialog
// variable) and records everything the driver tells it: output lines, posted notices,
// callbacks, status texts, the register view. Message boxes and dialogs are answered from a
// script the caller sets up. Used by qmx-debug and by the integration tests.
//
// One Host may be active per process at a time (the driver's callback carries no context).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qmx/host_interface.h"
#include "qmx/posix_host.h"

namespace qmx::hostkit {

// The twelve exports plus QmxAttachHost, resolved by name.
struct DriverExports {
    AG_Init_t AG_Init = nullptr;
    AG_MemAcc_t AG_MemAcc = nullptr;
    AG_MemAtt_t AG_MemAtt = nullptr;
    AG_RegAcc_t AG_RegAcc = nullptr;
    AG_AllReg_t AG_AllReg = nullptr;
    AG_BpInfo_t AG_BpInfo = nullptr;
    AG_BreakFunc_t AG_BreakFunc = nullptr;
    AG_GoStep_t AG_GoStep = nullptr;
    AG_Serial_t AG_Serial = nullptr;
    AG_HistFunc_t AG_HistFunc = nullptr;
    DllUv3Cap_t DllUv3Cap = nullptr;
    EnumUv351_t EnumUv351 = nullptr;
    void (*QmxAttachHost)(const QmxHostApi*) = nullptr;
};

// The names of the twelve host-interface exports.
const std::vector<std::string>& hostInterfaceExportNames();

struct HostMessage {
    bool posted;
    uintptr_t wParam;
    std::string text;                 // output text (wParam 6 and 12)
    SerialOutputRecord serial{};      // wParam 3
};

struct MessageBoxCall {
    std::string text;
    std::string caption;
    uint32_t style;
    int answer;
};

struct CallbackCall {
    uint32_t code;
    std::string text;  // codes 4 and 8
};

// One contiguous piece of a download image.
struct FlashSegment {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

// A progress-bar update of a download (callback 2).
struct ProgressUpdate {
    uint32_t job;       // 1 open, 2 close, 3 set position
    uint32_t position;  // percent
    std::string label;  // the label while the bar is open
};

// The driver's modeless window as the host shows it.
struct ModelessWindowState {
    void* handle = nullptr;
    const QmxModelessWindow* window = nullptr;
    int32_t rect[4] = {};   // where the host put it
    bool active = false;
};

// A host-owned breakpoint, linked into the host's list.
struct HostBreakpoint {
    BreakpointNode node{};
    std::string command;
};

class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Loads the library and attaches this host. False with `error()` set when it cannot.
    bool load(const std::string& libraryPath);
    const std::string& error() const { return error_; }
    const DriverExports& driver() const { return exports_; }

    // "COM<n>" opens `devicePath` (a pty, say).
    void mapComPort(int n, const std::string& devicePath);

    // The target-options record with its option string at byte 1300, handed over by
    // EnumUv351 code 2; returns EnumUv351's answer.
    int32_t enumerate(const std::string& optionString);
    std::string storedOptionString() const;

    // Hands over the host context with the AG_Init codes of group 0x300.
    void handOverContext();
    // AG_Init 0x0100 / 0x040C.
    uint32_t openSession();
    void endSession();

    // ---- Extension menu (AG_Init 0x0307) ----
    // The driver's menu entries up to the end marker, and the entry behind it.
    std::vector<MenuEntry*> menuEntries();
    // Chooses the entry with this text (also the one behind the end marker); false if none.
    bool chooseMenu(const std::string& text);

    // ---- Setup requests outside a session ----
    // DllUv3Cap(code) over a record whose option string is `optionString` (rewritten in place).
    int32_t capability(uint32_t code, std::string& optionString);

    // ---- Flash download ----
    // The image the host hands out with callback 15, one block per segment.
    void setFlashImage(std::vector<FlashSegment> segments);
    uint32_t flashErase() { return exports_.AG_Init(QMX_INIT_FLASH_PREPARE, nullptr); }
    uint32_t flashProgramAndVerify() { return exports_.AG_Init(QMX_INIT_FLASH_RUN, nullptr); }
    std::vector<ProgressUpdate> progress() const;
    // Called for each progress update as it arrives (on the driver's thread).
    std::function<void(const ProgressUpdate&)> onProgress;

    // ---- The modeless window ----
    bool modelessOpen() const;
    ModelessWindowState modelessWindow() const;
    // The user activates it (true) or another window (false).
    void activateModeless(bool active);
    // The user moves it to the screen rectangle (left, top, right, bottom).
    void moveModeless(int32_t left, int32_t top, int32_t right, int32_t bottom);
    // The user clicks its close box.
    void closeModelessBox();
    // The host's active-dialog variable (AG_Init 0x0309).
    void* activeDialog() const { return activeDialog_; }

    // ---- Breakpoint list owned by the host ----
    HostBreakpoint& addBreakpoint(uint32_t address, uint32_t kind = QMX_BP_EXECUTION, bool enabled = true,
                                  int32_t count = 1, const std::string& command = "");
    void removeBreakpoint(uint32_t address);
    void clearBreakpoints();
    std::vector<HostBreakpoint*> breakpoints();

    // ---- What the driver said ----
    std::vector<std::string> outputLines() const;      // texts of messages 6 and 12, in order
    std::vector<HostMessage> messages() const;
    std::vector<MessageBoxCall> messageBoxes() const;
    std::vector<CallbackCall> callbacks() const;
    int linkLostNotices() const;                        // posted message 5
    int beeps() const;
    std::vector<int> dialogsShown() const;
    std::string statusText() const;
    RegisterView* registerView() const { return registerView_; }
    CacheSlot* slotTable() const { return slotTable_; }
    uint32_t currentPc() const { return currentPc_; }
    void clearRecords();

    // ---- What the host answers ----
    // Answers for the next message boxes, in order; without one the box's first button.
    void answerMessageBoxes(std::initializer_list<int> answers);
    // Actions for the next dialogs, in order; a dialog without one is closed (Cancel).
    void scriptDialog(std::function<void(QmxDialog&)> action);
    // Called for each output line as it arrives (on the driver's thread).
    std::function<void(const std::string&)> onOutput;
    // Called for callback code 5 (refresh between steps) and 4 (breakpoint command).
    std::function<void(uint32_t code, void* argument)> onCallback;
    // Asked for each message box before the scripted answers (on the driver's thread): a
    // result above 0 is the answer, 0 falls back to the script or the default button.
    std::function<int(const std::string& text, const std::string& caption, uint32_t style)> onMessageBox;
    // Runs a dialog for which no scripted action is queued (on the driver's thread).
    std::function<void(QmxDialog&)> onDialog;
    // Called when the driver opens COM<n> (a connection, a probe of the port search).
    std::function<void(int n)> onComPortOpen;
    // Called for each posted message (wParam 5: the driver dropped the link), after recording.
    std::function<void(uintptr_t wParam)> onPost;
    // Device record the host fills at callback 9 (the target clock at offset 128).
    uint32_t targetClockHz = 12000000;

    static constexpr uint32_t kMessageNumber = 0x8001;

private:
    static void* callbackThunk(uint32_t code, void* argument);
    static intptr_t sendThunk(void*, void*, uint32_t, uintptr_t, intptr_t);
    static int32_t postThunk(void*, void*, uint32_t, uintptr_t, intptr_t);
    static int32_t messageBoxThunk(void*, void*, const char*, const char*, uint32_t);
    static void beepThunk(void*, uint32_t);
    static const char* comPortThunk(void*, int32_t);
    static int32_t runDialogThunk(void*, void*, QmxDialog*);
    static void* createWindowThunk(void*, const QmxModelessWindow*);
    static void destroyWindowThunk(void*, void*);
    static int32_t windowRectThunk(void*, void*, int32_t*);
    void* onDriverCallback(uint32_t code, void* argument);
    void relinkBreakpoints();

    void* library_ = nullptr;
    std::string error_;
    DriverExports exports_;
    QmxHostApi api_{};

    mutable std::mutex mutex_;
    std::vector<HostMessage> messages_;
    std::vector<MessageBoxCall> boxes_;
    std::vector<CallbackCall> callbacks_;
    std::vector<int> dialogs_;
    int beeps_ = 0;
    std::deque<int> boxAnswers_;
    std::deque<std::function<void(QmxDialog&)>> dialogScript_;
    std::map<int, std::string> comPorts_;
    std::string comPortAnswer_;

    std::vector<std::unique_ptr<HostBreakpoint>> breakpoints_;
    BreakpointNode* breakpointHead_ = nullptr;
    uint32_t currentPc_ = 0;
    void* activeDialog_ = nullptr;
    int windowDummy_ = 0;
    RegisterView* registerView_ = nullptr;
    CacheSlot* slotTable_ = nullptr;
    std::vector<uint8_t> targetOptions_;

    std::vector<FlashSegment> flashSegments_;
    std::vector<FlashParamBlock> flashBlocks_;
    std::vector<ProgressUpdate> progress_;
    ModelessWindowState modeless_;
    int modelessHandleDummy_ = 0;
};

}  // namespace qmx::hostkit
