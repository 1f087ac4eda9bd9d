// "COM<n>" on POSIX systems: a raw tty, 8N1, every flow control off, opened exclusively (a
// port that another program holds fails to open, as a COM port does on Windows). Any rate is
// set through the kernel's arbitrary-rate interface (termios2 with BOTHER), so the odd rates
// of the rate table (10473, 16457 bit/s) work like the standard ones.
//
// <asm/termbits.h> declares struct termios2 but clashes with the C library's <termios.h>;
// this file therefore uses only the kernel's ioctl interface and includes no <termios.h>.
//
// Waiting for bytes: `poll` on the tty reports only that something is queued, so the device
// moves what the kernel holds into a queue of its own before it waits; `poll` then wakes at the
// next byte, and a wait for N bytes ends with the N-th. The queue counts as part of the input
// queue for every operation (length, read, purge).
#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <string>
#include <time.h>

#include "platform/host_messaging.h"
#include "platform/port_device.h"

namespace qmx {

namespace {

constexpr int kWriteTimeoutMs = 5000;

class PosixPortDevice : public PortDevice {
public:
    explicit PosixPortDevice(HostMessaging& host) : host_(host) {}
    ~PosixPortDevice() override { close(); }

    bool open(int portNumber, int baudRate) override {
        if (fd_ >= 0) return false;
        if (portNumber < 1 || baudRate <= 0) return false;
        const std::string path = host_.comPortDevice(portNumber);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        // No sharing: a lock that every user of this driver takes, and the tty's own
        // exclusive mode against everyone else.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0 || !configure(fd, baudRate)) {
            ::close(fd);
            return false;
        }
        fd_ = fd;
        setLines(TIOCMBIC, TIOCM_DTR | TIOCM_RTS);
        purge();
        return true;
    }

    void close() override {
        if (fd_ < 0) return;
        setLines(TIOCMBIC, TIOCM_DTR | TIOCM_RTS);
        purge();
        held_.clear();
        ::ioctl(fd_, TIOCNXCL);
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }

    bool isOpen() const override { return fd_ >= 0; }

    int write(const uint8_t* bytes, int count) override {
        if (fd_ < 0 || count <= 0) return 0;
        int done = 0;
        while (done < count) {
            const ssize_t n = ::write(fd_, bytes + done, static_cast<size_t>(count - done));
            if (n > 0) {
                done += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) break;
            // The output queue is full: wait for room, within the write time-out.
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, kWriteTimeoutMs) <= 0) break;
        }
        return done;
    }

    int queuedBytes() override {
        if (fd_ < 0) return 0;
        return static_cast<int>(held_.size()) + kernelQueued();
    }

    int read(uint8_t* buffer, int count) override {
        if (fd_ < 0 || count <= 0) return 0;
        int n = 0;
        while (n < count && !held_.empty()) {
            buffer[n++] = held_.front();
            held_.pop_front();
        }
        if (n < count) n += readKernel(buffer + n, count - n);
        return n;
    }

    int waitQueued(int count, uint32_t timeoutMs) override {
        if (fd_ < 0) return 0;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t endNs = toNs(now) + static_cast<int64_t>(timeoutMs) * 1000000;
        for (;;) {
            pullKernelQueue();
            const int queued = static_cast<int>(held_.size());
            if (queued >= count) return queued;
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const int64_t leftNs = endNs - toNs(now);
            if (leftNs <= 0) return queued;
            pollfd p{fd_, POLLIN, 0};
            const timespec left{static_cast<time_t>(leftNs / 1000000000), static_cast<long>(leftNs % 1000000000)};
            const int r = ::ppoll(&p, 1, &left, nullptr);
            if (r < 0 && errno == EINTR) continue;
            const std::size_t before = held_.size();
            if (r > 0) pullKernelQueue();
            // Ready with nothing to read, or a failed poll: a hang-up or an error (the far end
            // went away), which reports readiness on every poll. The wait goes on in 1 ms
            // sleeps until its time is out instead of spinning.
            if (r < 0 || (r > 0 && held_.size() == before)) {
                timespec pause{0, 1000000};
                while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
                }
            }
        }
    }

    // Pseudo-terminals have no modem lines and refuse these; that is harmless.
    void setRts(bool on) override { setLines(on ? TIOCMBIS : TIOCMBIC, TIOCM_RTS); }
    void setDtr(bool on) override { setLines(on ? TIOCMBIS : TIOCMBIC, TIOCM_DTR); }

    void purge() override {
        held_.clear();
        if (fd_ >= 0) ::ioctl(fd_, TCFLSH, TCIOFLUSH);
    }

private:
    static int64_t toNs(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

    int kernelQueued() {
        int queued = 0;
        return ::ioctl(fd_, FIONREAD, &queued) == 0 ? queued : 0;
    }

    int readKernel(uint8_t* buffer, int count) {
        ssize_t n;
        do {
            n = ::read(fd_, buffer, static_cast<size_t>(count));
        } while (n < 0 && errno == EINTR);
        return n > 0 ? static_cast<int>(n) : 0;
    }

    // Everything the kernel holds, into the device's own queue.
    void pullKernelQueue() {
        uint8_t chunk[4096];
        for (;;) {
            const int n = readKernel(chunk, sizeof chunk);
            held_.insert(held_.end(), chunk, chunk + n);
            if (n < static_cast<int>(sizeof chunk)) return;
        }
    }

    static bool configure(int fd, int baudRate) {
        termios2 t{};
        if (::ioctl(fd, TCGETS2, &t) != 0) return false;
        t.c_iflag = 0;  // raw input: no break, parity, CR/NL or XON/XOFF handling
        t.c_oflag = 0;
        t.c_lflag = 0;
        t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
        t.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
        t.c_ispeed = static_cast<speed_t>(baudRate);
        t.c_ospeed = static_cast<speed_t>(baudRate);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        return ::ioctl(fd, TCSETS2, &t) == 0;
    }

    void setLines(unsigned long request, int lines) {
        if (fd_ >= 0) ::ioctl(fd_, request, &lines);
    }

    HostMessaging& host_;
    int fd_ = -1;
    std::deque<uint8_t> held_;  // received bytes taken from the kernel by a wait, not yet read
};

}  // namespace

std::unique_ptr<PortDevice> makeSystemPortDevice(HostMessaging& host) { return std::make_unique<PosixPortDevice>(host); }

}  // namespace qmx
