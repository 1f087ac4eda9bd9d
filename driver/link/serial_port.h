// The one serial port of the library: opens and configures the COM device, writes and reads
// raw bytes, drives RTS. It knows nothing of frames or retries.
//
// A read waits on the device for the requested bytes, by readiness: it returns the moment the
// last of them has arrived, or once its time allowance (the caller's time-out plus the wire
// time of the bytes at the configured rate) has run out with what arrived by then. Nothing
// polls on the clock, so a reply costs its wire time and no more.
#pragma once

#include <atomic>
#include <cstdint>

namespace qmx {

class Clock;
class PortDevice;

class SerialPort {
public:
    SerialPort(PortDevice& device, Clock& clock) : device_(device), clock_(clock) {}
    ~SerialPort() { Close(); }
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // 1 on success, also when already open (then nothing changes); 0 on failure. A port
    // number outside 1-8 or a rate below 10 bit/s (no usable time allowance) is refused.
    int Open(int portNumber, int baudRate);
    // Always 1.
    int Close();
    // Bytes written; 0 for a count below 1 or a closed port.
    int Write(const uint8_t* bytes, int count);
    // Bytes placed in `buffer`: `count`, or fewer after the allowance ran out, or 0.
    unsigned Read(uint8_t* buffer, unsigned count, unsigned timeoutMs);
    // Waits up to `waitMs` for a first byte, then reads what is queued, at most `count` bytes:
    // the bytes read, 0 when the line stayed silent.
    unsigned ReadSome(uint8_t* buffer, unsigned count, unsigned waitMs);
    // Milliseconds that `bytes` bytes of 10 bits take on the line, rounded up.
    unsigned wireMs(unsigned bytes) const;
    void SetRts(bool on);
    // Reads and drops whatever the input queue holds now, without waiting; the number dropped.
    unsigned DiscardInput();

    bool isOpen() const { return isOpen_; }
    int baudRate() const { return baudRate_; }
    int portNumber() const { return portNumber_; }

    static constexpr int kLowestBaudRate = 10;

private:
    class BusyScope;

    PortDevice& device_;
    Clock& clock_;
    std::atomic<bool> isOpen_{false};
    std::atomic<bool> isBusy_{false};
    int baudRate_ = 0;
    int portNumber_ = 0;
};

}  // namespace qmx
