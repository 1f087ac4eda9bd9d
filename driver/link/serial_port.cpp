/*
 * Wraps a PortDevice as the link's serial port. Open checks the port number and rate. Every read,
 * write, discard and close of an open port runs inside a BusyScope, so only one device operation
 * runs at a time across threads, while the atomic isOpen_ lets a call on a closed port return at
 * once without waiting. Read sizes its wait from the caller's time-out plus the bytes' wire time
 * and returns as soon as they are queued, ReadSome takes whatever arrives first, and DiscardInput
 * empties the input queue without waiting.
 */
#include "link/serial_port.h"

#include "link/deadline.h"
#include "platform/clock.h"
#include "platform/port_device.h"

namespace qmx {

// Marks the port busy for one read or write; waits (yielding) while another one runs.
class SerialPort::BusyScope {
public:
    BusyScope(SerialPort& port) : port_(port) {
        bool expected = false;
        // A failed compare-exchange writes the flag's current value (true) into `expected`, so it
        // must be reset to false before each new try.
        while (!port_.isBusy_.compare_exchange_weak(expected, true)) {
            expected = false;
            // sleepMs(0) yields the processor rather than sleeping a tick, so the wait ends soon
            // after the other operation clears the flag.
            port_.clock_.sleepMs(0);
        }
    }
    ~BusyScope() { port_.isBusy_ = false; }

private:
    SerialPort& port_;
};

int SerialPort::Open(int portNumber, int baudRate) {
    if (isOpen_) return 1;
    if (portNumber < 1 || portNumber > 8 || baudRate < kLowestBaudRate) return 0;
    if (!device_.open(portNumber, baudRate)) return 0;
    portNumber_ = portNumber;
    baudRate_ = baudRate;
    isOpen_ = true;
    return 1;
}

int SerialPort::Close() {
    if (!isOpen_) return 1;
    {
        // Taking the busy scope keeps the device from being closed under a read or write running
        // on another thread.
        BusyScope busy(*this);
        device_.close();
        isOpen_ = false;
    }
    return 1;
}

int SerialPort::Write(const uint8_t* bytes, int count) {
    if (count < 1 || !isOpen_) return 0;
    BusyScope busy(*this);
    return device_.write(bytes, count);
}

unsigned SerialPort::Read(uint8_t* buffer, unsigned count, unsigned timeoutMs) {
    if (!isOpen_ || count == 0) return 0;
    BusyScope busy(*this);
    // baudRate_ / 10 is bytes per second at 10 bits a byte; Open refuses rates below 10, so the
    // divisor is at least 1. Example: 9600 bit/s, 7 bytes, 100 ms time-out gives 100 + 7000 / 960
    // = 107 ms.
    const unsigned allowance = timeoutMs + count * 1000u / static_cast<unsigned>(baudRate_ / 10);
    const Deadline window(clock_, allowance);
    unsigned toRead = count;
    int queued = device_.queuedBytes();
    while (queued < static_cast<int>(count)) {
        // The read gives up once more than the allowance has passed.
        const uint32_t elapsed = window.elapsed();
        if (elapsed > allowance) {
            // Once the allowance is spent, whatever part of the reply has arrived is returned; an
            // empty queue gives 0.
            if (queued <= 0) return 0;
            toRead = static_cast<unsigned>(queued);
            break;
        }
        // Here elapsed is at most the allowance, so the remaining wait is at least 1 ms.
        queued = device_.waitQueued(static_cast<int>(count), allowance + 1 - elapsed);
    }
    const int got = device_.read(buffer, static_cast<int>(toRead));
    return got > 0 ? static_cast<unsigned>(got) : 0;
}

unsigned SerialPort::DiscardInput() {
    if (!isOpen_) return 0;
    BusyScope busy(*this);
    unsigned dropped = 0;
    uint8_t scratch[256];
    for (int queued = device_.queuedBytes(); queued > 0; queued = device_.queuedBytes()) {
        const int part = queued < static_cast<int>(sizeof scratch) ? queued : static_cast<int>(sizeof scratch);
        // Reads in pieces of at most 256 bytes; a read that yields nothing ends the loop, so a
        // device reporting bytes it cannot deliver does not keep it spinning.
        const int got = device_.read(scratch, part);
        if (got <= 0) break;
        dropped += static_cast<unsigned>(got);
    }
    return dropped;
}

unsigned SerialPort::ReadSome(uint8_t* buffer, unsigned count, unsigned waitMs) {
    if (!isOpen_ || count == 0) return 0;
    BusyScope busy(*this);
    const int queued = device_.waitQueued(1, waitMs);
    if (queued <= 0) return 0;
    // Only the first byte is waited for; the result is what was queued then, capped at `count`.
    const int want = queued < static_cast<int>(count) ? queued : static_cast<int>(count);
    const int got = device_.read(buffer, want);
    return got > 0 ? static_cast<unsigned>(got) : 0;
}

unsigned SerialPort::wireMs(unsigned bytes) const {
    // A rate below the lowest, such as 0 before any Open, counts as 10 bit/s, so the division
    // below never divides by zero.
    const unsigned rate = baudRate_ >= kLowestBaudRate ? static_cast<unsigned>(baudRate_) : kLowestBaudRate;
    // Rounds up. Example: 7 bytes at 9600 bit/s gives (70000 + 9599) / 9600 = 8 ms.
    return (bytes * 10000u + rate - 1) / rate;
}

void SerialPort::SetRts(bool on) {
    if (isOpen_) device_.setRts(on);
}

}  // namespace qmx
