// What the emulator link is given by the driver that owns it: the port and its mutex, the
// clock, the variant, the two flags it shares with the host side, the settings it reads at a
// connection and the cycle counter it keeps; and one small interface through which it reports
// upwards. The link never sees the driver object itself.
#pragma once

#include <atomic>
#include <cstdint>

#include "link/cycle_counter.h"
#include "platform/link_mutex.h"

namespace qmx {

class Clock;
class SerialPort;
struct Variant;

// What the link tells the host side, and the questions only the user can answer. Called on the
// thread that uses the link; the link may hold its mutex meanwhile.
class LinkEvents {
public:
    // The handshake failed ten times in a row: true for "Try Again", false to stop debugging.
    virtual bool askTryAgain() = 0;
    // The configured COM port cannot be opened.
    virtual void portOpenFailed() = 0;
    // The link was (re)built: nothing the driver knew of the target's memory may be trusted.
    virtual void linkRebuilt() = 0;
    // The user stopped debugging in the communication-error dialog: the link is given up.
    virtual void linkAbandoned() = 0;
    // An emulator identified itself with `version` (four characters) on `port` at `baudRate`.
    virtual void connected(const char* version, int port, int baudRate) = 0;
    // A step's reply did not come within `windowMs`: the step was broken off and the link
    // rebuilt, as for a stop the user asked for.
    virtual void stepUnanswered(uint32_t windowMs) = 0;
    // A text line the running target sent (zero-terminated, with its line end when it had one).
    virtual void targetText(const char* text) = 0;

protected:
    ~LinkEvents() = default;
};

struct LinkContext {
    SerialPort& port;
    LinkMutex& mutex;
    Clock& clock;
    const Variant& variant;
    std::atomic<bool>& linkLost;      // the link was given up: every transaction fails at once
    std::atomic<bool>& breakRequest;  // a running step or go is to stop the target
    std::atomic<bool>& registersValid;  // cleared by every SFR write: any register may change
    // The user's settings, read afresh at every connection.
    const int32_t& portNumber;
    const int32_t& baudRate;
    const uint8_t* configBlock;
    CycleCounter& cycleCounter;
    LinkEvents& events;
};

}  // namespace qmx
