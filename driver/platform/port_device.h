// The raw serial device behind "COM<n>": the few operations the serial port algorithm needs.
// Win32 implements it with overlapped I/O on the COM handle, POSIX with a raw tty; tests use
// a scripted fake.
#pragma once

#include <cstdint>
#include <memory>

namespace qmx {

class HostMessaging;

class PortDevice {
public:
    virtual ~PortDevice() = default;
    // Opens COM<portNumber> exclusively at `baudRate`, 8N1, every flow control off, DTR and
    // RTS de-asserted, both queues purged. False when the port is missing, in use or refuses
    // the settings; the device is then closed.
    virtual bool open(int portNumber, int baudRate) = 0;
    // De-asserts DTR and RTS, purges both queues and closes. Harmless when closed.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Sends all `count` bytes; returns how many were written.
    virtual int write(const uint8_t* bytes, int count) = 0;
    // Number of received bytes waiting in the input queue (clears the line's error flags).
    virtual int queuedBytes() = 0;
    // Reads up to `count` bytes that are already queued; returns how many were read.
    virtual int read(uint8_t* buffer, int count) = 0;
    // Waits until at least `count` bytes are queued or `timeoutMs` have passed, whichever comes
    // first, and returns the number queued then. It returns as soon as the bytes are there
    // (readiness, not polling), so a reply is taken the moment its last byte arrives.
    virtual int waitQueued(int count, uint32_t timeoutMs) = 0;
    virtual void setRts(bool on) = 0;
    virtual void setDtr(bool on) = 0;
    // Discards both queues.
    virtual void purge() = 0;
};

// The platform's COM device. On POSIX, "COM<n>" is resolved through the attached host
// (its comPortPath) or defaults to /dev/ttyS<n-1>.
std::unique_ptr<PortDevice> makeSystemPortDevice(HostMessaging& host);

}  // namespace qmx
