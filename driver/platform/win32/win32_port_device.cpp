// "COM<n>" on Windows: the COM device opened for overlapped I/O without sharing, 8N1, binary,
// every flow control off, DTR and RTS disabled (RTS is driven only on request), 100000-byte
// driver queues. Reads take only what the input queue already holds, so the port's own read
// time-outs never decide a read; the serial port algorithm's allowance does.
//
// Waiting for bytes: an overlapped read of the bytes still missing, with a total read time-out
// of the wait's length, completes as soon as the last of them has arrived (or with fewer when
// the time-out ran out). What it read is kept in the device's own queue, which counts as part of
// the input queue for every operation (length, read, purge).
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "platform/host_messaging.h"
#include "platform/port_device.h"

namespace qmx {

namespace {

constexpr DWORD kQueueSize = 100000;
constexpr DWORD kAllPurges = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

class Win32PortDevice : public PortDevice {
public:
    explicit Win32PortDevice(HostMessaging& host) : host_(host) {}
    ~Win32PortDevice() override { close(); }

    bool open(int portNumber, int baudRate) override {
        if (handle_ != INVALID_HANDLE_VALUE) return false;
        if (portNumber < 1 || baudRate <= 0) return false;
        const std::string name = host_.comPortDevice(portNumber);
        HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;

        ZeroMemory(&readOverlapped_, sizeof readOverlapped_);
        ZeroMemory(&writeOverlapped_, sizeof writeOverlapped_);
        DCB dcb;
        ZeroMemory(&dcb, sizeof dcb);
        dcb.DCBlength = sizeof dcb;
        GetCommState(h, &dcb);
        dcb.BaudRate = static_cast<DWORD>(baudRate);
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.fParity = FALSE;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;

        COMMTIMEOUTS& timeouts = timeouts_;
        timeouts.ReadIntervalTimeout = 0xFFFF;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = 0;
        timeouts.WriteTotalTimeoutMultiplier = 1000 / (static_cast<DWORD>(baudRate) / 10 ? static_cast<DWORD>(baudRate) / 10 : 1);
        timeouts.WriteTotalTimeoutConstant = 5000;
        SetCommTimeouts(h, &timeouts);  // its result does not decide anything

        if (!SetCommState(h, &dcb) || !SetupComm(h, kQueueSize, kQueueSize)) {
            CloseHandle(h);
            return false;
        }
        PurgeComm(h, kAllPurges);

        ZeroMemory(&readOverlapped_, sizeof readOverlapped_);
        ZeroMemory(&writeOverlapped_, sizeof writeOverlapped_);
        readOverlapped_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        writeOverlapped_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        handle_ = h;
        if (!readOverlapped_.hEvent || !writeOverlapped_.hEvent) {
            // Without its events no overlapped transfer could be waited for: the port fails.
            close();
            return false;
        }
        return true;
    }

    void close() override {
        if (handle_ == INVALID_HANDLE_VALUE) return;
        held_.clear();
        if (readOverlapped_.hEvent) CloseHandle(readOverlapped_.hEvent);
        if (writeOverlapped_.hEvent) CloseHandle(writeOverlapped_.hEvent);
        readOverlapped_.hEvent = nullptr;
        writeOverlapped_.hEvent = nullptr;
        EscapeCommFunction(handle_, CLRDTR);
        EscapeCommFunction(handle_, CLRRTS);
        PurgeComm(handle_, kAllPurges);
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

    bool isOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }

    int write(const uint8_t* bytes, int count) override {
        if (handle_ == INVALID_HANDLE_VALUE || count < 1) return 0;
        clearErrors();
        DWORD written = 0;
        if (!WriteFile(handle_, bytes, static_cast<DWORD>(count), &written, &writeOverlapped_)) {
            if (GetLastError() != ERROR_IO_PENDING) {
                clearErrors();
                return 0;
            }
            written = 0;
            for (;;) {
                DWORD transferred = 0;
                if (GetOverlappedResult(handle_, &writeOverlapped_, &transferred, TRUE)) {
                    written += transferred;
                    break;
                }
                if (GetLastError() != ERROR_IO_INCOMPLETE) {
                    clearErrors();
                    return static_cast<int>(written);
                }
                written += transferred;
            }
        }
        if (written < static_cast<DWORD>(count)) clearErrors();
        return static_cast<int>(written);
    }

    int queuedBytes() override {
        if (handle_ == INVALID_HANDLE_VALUE) return 0;
        return static_cast<int>(held_.size()) + deviceQueued();
    }

    int read(uint8_t* buffer, int count) override {
        if (handle_ == INVALID_HANDLE_VALUE || count < 1) return 0;
        int n = 0;
        while (n < count && !held_.empty()) {
            buffer[n++] = held_.front();
            held_.pop_front();
        }
        // Only what the device already holds: under the port's own time-outs a read of more
        // would wait for it.
        const int fromDevice = n < count ? (std::min)(count - n, deviceQueued()) : 0;
        if (fromDevice > 0) n += readDevice(buffer + n, fromDevice);
        return n;
    }

    int waitQueued(int count, uint32_t timeoutMs) override {
        if (handle_ == INVALID_HANDLE_VALUE) return 0;
        const int queued = queuedBytes();
        // A total time-out of 0 would mean "no time-out at all": a wait of 0 ms only looks.
        if (queued >= count || timeoutMs == 0) return queued;
        const DWORD missing = static_cast<DWORD>(count - static_cast<int>(held_.size()));
        COMMTIMEOUTS wait = timeouts_;
        wait.ReadIntervalTimeout = 0;
        wait.ReadTotalTimeoutMultiplier = 0;
        wait.ReadTotalTimeoutConstant = timeoutMs;
        const DWORD start = timeGetTime();
        std::vector<uint8_t> chunk(missing);
        int got = 0;
        if (SetCommTimeouts(handle_, &wait)) {
            got = readDevice(chunk.data(), static_cast<int>(missing));
            SetCommTimeouts(handle_, &timeouts_);
        }
        held_.insert(held_.end(), chunk.begin(), chunk.begin() + got);
        const int now = queuedBytes();
        // A read that failed at once (the device went away) waits out its time rather than
        // letting the caller spin.
        const DWORD spent = timeGetTime() - start;
        if (now < count && spent < timeoutMs) Sleep(timeoutMs - spent);
        return now < count ? queuedBytes() : now;
    }

    void setRts(bool on) override {
        if (handle_ != INVALID_HANDLE_VALUE) EscapeCommFunction(handle_, on ? SETRTS : CLRRTS);
    }
    void setDtr(bool on) override {
        if (handle_ != INVALID_HANDLE_VALUE) EscapeCommFunction(handle_, on ? SETDTR : CLRDTR);
    }
    void purge() override {
        held_.clear();
        if (handle_ != INVALID_HANDLE_VALUE) PurgeComm(handle_, kAllPurges);
    }

private:
    int deviceQueued() {
        DWORD errors = 0;
        COMSTAT status;
        ZeroMemory(&status, sizeof status);
        if (!ClearCommError(handle_, &errors, &status)) return 0;
        return static_cast<int>(status.cbInQue);
    }

    // An overlapped read of up to `count` bytes under the time-outs in force: the bytes read.
    int readDevice(uint8_t* buffer, int count) {
        DWORD got = 0;
        if (ReadFile(handle_, buffer, static_cast<DWORD>(count), &got, &readOverlapped_)) return static_cast<int>(got);
        if (GetLastError() != ERROR_IO_PENDING) {
            clearErrors();
            return 0;
        }
        for (;;) {
            DWORD transferred = 0;
            if (GetOverlappedResult(handle_, &readOverlapped_, &transferred, TRUE)) return static_cast<int>(transferred);
            if (GetLastError() != ERROR_IO_INCOMPLETE) {
                clearErrors();
                return 0;
            }
        }
    }

    // The line's error flags and status are cleared and not looked at.
    void clearErrors() {
        DWORD errors = 0;
        COMSTAT status;
        ClearCommError(handle_, &errors, &status);
    }

    HostMessaging& host_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    OVERLAPPED readOverlapped_{};
    OVERLAPPED writeOverlapped_{};
    COMMTIMEOUTS timeouts_{};    // as Open set them: reads take only what is queued
    std::deque<uint8_t> held_;   // bytes a wait has read, not yet taken by a read
};

}  // namespace

std::unique_ptr<PortDevice> makeSystemPortDevice(HostMessaging& host) { return std::make_unique<Win32PortDevice>(host); }

}  // namespace qmx
