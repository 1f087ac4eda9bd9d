// The way back to the host for the services and the driver's windows: the host's callback, its
// output window, message boxes owned by its window, and the report of a lost link. The driver
// implements it over the context the host handed to AG_Init; nothing below the host interface
// sees the driver object itself.
#pragma once

#include <cstdint>

namespace qmx {

class HostChannel {
public:
    // The host callback with `code` (null when the host gave none).
    virtual void* callHost(uint32_t code, void* argument) = 0;
    // One text for the host's output window (the download output while a download runs).
    virtual void hostPrintText(const char* text) = 0;
    // A message box owned by the host's window: the id of the button chosen.
    virtual int messageBox(const char* text, const char* caption, uint32_t style) = 0;
    // The exit rule of an entry: when the link was given up, drop it and tell the host.
    virtual void reportIfLinkLost() = 0;

protected:
    ~HostChannel() = default;
};

}  // namespace qmx
