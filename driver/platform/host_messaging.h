// How the driver talks to the host outside the callback: window messages, message boxes,
// beeps and modal dialogs. On Windows these are the Win32 calls; on POSIX they go to the
// host that attached itself with QmxAttachHost (and fall back to defaults without one).
#pragma once

#include <cstdint>
#include <string>

namespace qmx {

class DialogModel;

// Win32 message-box styles and answers (the same numbers on every platform).
enum : uint32_t { kMbOk = 0x0, kMbOkCancel = 0x1, kMbYesNoCancel = 0x3, kMbIconWarning = 0x30 };
enum : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

// The driver's side of a modeless window: what the platform tells it about the window.
class ModelessWindowOwner {
public:
    virtual ~ModelessWindowOwner() = default;
    // The window became the active window (true) or stopped being it (false).
    virtual void activated(void* window, bool active) = 0;
    // The user (its close box) or closeModeless() asks the window to close.
    virtual void closeRequested() = 0;
};

class HostMessaging {
public:
    virtual ~HostMessaging() = default;
    // SendMessageA: returns after the host has handled the message.
    virtual intptr_t send(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // PostMessageA: never blocks.
    virtual void post(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // MessageBoxA: the id of the button chosen.
    virtual int messageBox(void* owner, const char* text, const char* caption, uint32_t style) = 0;
    virtual void beep(uint32_t type) = 0;
    // Runs `dialog` modally until it ends; returns its result.
    virtual int runDialog(void* owner, DialogModel& dialog) = 0;
    // The device name behind "COM<n>" on this platform.
    virtual std::string comPortDevice(int n) = 0;

    // ---- Modeless windows (no owner window) ----
    // Creates and shows a modeless window for `dialog`, at the screen rectangle `rect` (left,
    // top, right, bottom) or centred when rect[0] is -1. Null when it cannot be created.
    virtual void* createModeless(DialogModel& /*dialog*/, const int32_t /*rect*/[4], ModelessWindowOwner& /*owner*/) {
        return nullptr;
    }
    // Sends the window its close request and returns once it has been handled.
    virtual void closeModeless(void* /*window*/) {}
    // Destroys the window (from the owner's closeRequested()).
    virtual void destroyModeless(void* /*window*/) {}
    // The window's screen rectangle now; false when it is not known.
    virtual bool modelessRect(void* /*window*/, int32_t /*rect*/[4]) { return false; }
};

// The platform's messaging: the Win32 API, or the attached POSIX host.
HostMessaging& systemHostMessaging();

// The button a message box answers when nobody is there to choose: its first button.
int defaultMessageBoxAnswer(uint32_t style);

}  // namespace qmx
