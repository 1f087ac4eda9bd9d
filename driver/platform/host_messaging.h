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
};

// The platform's messaging: the Win32 API, or the attached POSIX host.
HostMessaging& systemHostMessaging();

// The button a message box answers when nobody is there to choose: its first button.
int defaultMessageBoxAnswer(uint32_t style);

}  // namespace qmx
