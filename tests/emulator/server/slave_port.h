// The driver's side of the pty, as the tests play it: the slave opened like a serial port
// (O_RDWR | O_NOCTTY, raw, purged), reads bounded by poll time-outs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "wire.h"

namespace qmx::emu::test {

// Sets an arbitrary line rate on a terminal (termios2); defined in slave_rate.cpp.
bool setLineRate(int fd, unsigned bitsPerSecond);

class SlavePort {
public:
    SlavePort() = default;
    explicit SlavePort(const std::string& path, bool purge = true) { open(path, purge); }
    ~SlavePort() { close(); }
    SlavePort(const SlavePort&) = delete;
    SlavePort& operator=(const SlavePort&) = delete;

    // Opens and sets raw mode; `purge` flushes both directions as a serial port open does.
    bool open(const std::string& path, bool purge = true) {
        close();
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return false;
        struct termios t {};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        cfsetspeed(&t, B9600);
        tcsetattr(fd_, TCSANOW, &t);
        if (purge) tcflush(fd_, TCIOFLUSH);
        return true;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    void send(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) done += size_t(n);
            else {
                struct pollfd p {fd_, POLLOUT, 0};
                if (::poll(&p, 1, 1000) <= 0) return;
            }
        }
    }
    // Sends the bytes one at a time with `pauseMs` between them, as the driver writes data.
    void sendSlowly(const Bytes& bytes, int pauseMs) {
        for (uint8_t b : bytes) {
            send({b});
            ::usleep(useconds_t(pauseMs) * 1000);
        }
    }
    // Up to `count` bytes; returns early with fewer when `timeoutMs` passes without a byte.
    Bytes recv(size_t count, int timeoutMs = 1000) {
        Bytes out;
        while (out.size() < count) {
            struct pollfd p {fd_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) break;
            uint8_t buf[512];
            size_t want = std::min(sizeof buf, count - out.size());
            ssize_t n = ::read(fd_, buf, want);
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    // Whatever arrives within `quietMs` of silence.
    Bytes drain(int quietMs = 20) { return recv(100000, quietMs); }
    Bytes exchange(const Bytes& request, size_t replyLength, int timeoutMs = 1000) {
        send(request);
        return recv(replyLength, timeoutMs);
    }
    // The driver's handshake: two probe pairs, one answer byte read after each.
    bool handshake(uint8_t second = 0x11) {
        Bytes a = exchange({0x11, second}, 1, 200);
        Bytes b = exchange({0x11, second}, 1, 200);
        // Every probe byte is answered: two answers are still on their way; take them out
        // of the line (the driver's drain after the handshake does the same).
        recv(2, 500);
        return a.size() == 1 && b.size() == 1 && a[0] + b[0] == 0xFF;
    }
    // Polls a running target until the stop byte; returns the text received before it.
    Bytes pollUntilStop(int maxMs = 3000) {
        Bytes text;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
        while (std::chrono::steady_clock::now() < end) {
            Bytes b = exchange({0x11}, 1, 20);
            if (b.empty()) continue;
            if (b[0] == 0x00 || b[0] == 0xFF) return text;
            text.push_back(b[0]);
        }
        text.push_back('?');  // marks a target that never stopped
        return text;
    }

private:
    int fd_ = -1;
};

}  // namespace qmx::emu::test
