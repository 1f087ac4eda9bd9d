// A PortDevice over a pseudo-terminal path, for tests that drive a Driver object against
// qmx-emu on a real pty: raw 8N1, non-blocking, queue length by FIONREAD. RTS and DTR are
// accepted and ignored (a pty has no modem lines).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/port_device.h"

namespace qmx::test {

class PtyPortDevice : public PortDevice {
public:
    explicit PtyPortDevice(std::string path) : path_(std::move(path)) {}
    ~PtyPortDevice() override { close(); }

    bool open(int, int) override {
        if (fd_ >= 0) return false;
        fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) return false;
        termios t{};
        if (tcgetattr(fd_, &t) == 0) {
            cfmakeraw(&t);
            t.c_cflag |= CLOCAL | CREAD;
            cfsetspeed(&t, B115200);
            tcsetattr(fd_, TCSANOW, &t);
        }
        tcflush(fd_, TCIOFLUSH);
        return true;
    }
    void close() override {
        if (fd_ < 0) return;
        tcflush(fd_, TCIOFLUSH);
        ::close(fd_);
        fd_ = -1;
    }
    bool isOpen() const override { return fd_ >= 0; }
    int write(const uint8_t* bytes, int count) override {
        int done = 0;
        for (int spins = 0; fd_ >= 0 && done < count && spins < 1000; ++spins) {
            const ssize_t n = ::write(fd_, bytes + done, static_cast<size_t>(count - done));
            if (n > 0) done += static_cast<int>(n);
            else usleep(1000);
        }
        return done;
    }
    int queuedBytes() override {
        int n = 0;
        return fd_ >= 0 && ioctl(fd_, FIONREAD, &n) == 0 ? n : 0;
    }
    int read(uint8_t* buffer, int count) override {
        if (fd_ < 0) return 0;
        const ssize_t n = ::read(fd_, buffer, static_cast<size_t>(count));
        return n > 0 ? static_cast<int>(n) : 0;
    }
    // Sleeps on the tty's readiness, 1 ms at a time once some bytes are there (poll reports
    // only that something is queued).
    int waitQueued(int count, uint32_t timeoutMs) override {
        for (uint32_t waited = 0;; ++waited) {
            const int queued = queuedBytes();
            if (fd_ < 0 || queued >= count || waited >= timeoutMs) return queued;
            if (queued == 0) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 1) > 0 && (p.revents & POLLIN) == 0) usleep(1000);
            } else {
                usleep(1000);
            }
        }
    }
    void setRts(bool) override {}
    void setDtr(bool) override {}
    void purge() override {
        if (fd_ >= 0) tcflush(fd_, TCIOFLUSH);
    }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace qmx::test
