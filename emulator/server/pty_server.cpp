#include "pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "line_rate.h"

namespace qmx::emu {

namespace {

// The line's clock, in nanoseconds: a byte time at any rate is exact to the nanosecond (in
// whole microseconds, 115200 baud would run 1 % fast).
uint64_t steadyNs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

// Longest wait of the serving loop while the target is stopped; bounds how late a stop request
// or a fault armed through the API takes effect.
constexpr int kIdleWaitMs = 5;

// Longest run slice of a running target between two looks at the line (a look costs a few
// microseconds of system calls).
constexpr uint64_t kRunSliceUs = 200;

// A paced reply's last byte is what the driver waits for. A sleeping thread wakes some tens to
// hundreds of microseconds after its time-out here; for that byte the loop wakes this much
// early and then watches the clock, so that the byte leaves when it is due.
constexpr uint64_t kLastByteEarlyNs = 200'000;

// The target's bytes kept for the serial line's pty while nobody takes them; older ones go.
constexpr std::size_t kTargetSerialBacklog = 65536;

}  // namespace

PtyServer::PtyServer(std::unique_ptr<Emulator> emulator) : PtyServer(std::move(emulator), Options{}) {}

PtyServer::PtyServer(std::unique_ptr<Emulator> emulator, Options options)
    : emulator_(std::move(emulator)), options_(options) {}

PtyServer::~PtyServer() { stop(); }

bool PtyServer::start(std::string* error) {
    if (serving()) return true;
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        if (master_ >= 0) ::close(master_);
        master_ = -1;
        return false;
    };
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) return fail("posix_openpt");
    if (grantpt(master_) != 0) return fail("grantpt");
    if (unlockpt(master_) != 0) return fail("unlockpt");
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) return fail("ptsname");
    // Raw from the start, so that a client that does not set up the line gets no echo and no
    // translation. Terminal settings made through the master apply to the slave.
    struct termios t {};
    if (tcgetattr(master_, &t) != 0) return fail("tcgetattr");
    cfmakeraw(&t);
    cfsetspeed(&t, B9600);
    if (tcsetattr(master_, TCSANOW, &t) != 0) return fail("tcsetattr");
    // Packet mode: the driver's purges at port open and close show up as control bytes.
    int on = 1;
    if (ioctl(master_, TIOCPKT, &on) != 0) return fail("TIOCPKT");
    slavePath_ = name;
    if (options_.targetSerial && !openTargetSerial(error)) {
        ::close(master_);
        master_ = -1;
        return false;
    }
    stop_ = false;
    inputWaiting_ = false;
    targetRunning_ = false;
    thread_ = std::thread(&PtyServer::run, this);
    watcher_ = std::thread(&PtyServer::watchInput, this);
    return true;
}

void PtyServer::stop() {
    if (thread_.joinable()) {
        stop_ = true;
        thread_.join();
        {
            std::lock_guard<std::mutex> lock(watchMutex_);
            watchWake_.notify_all();
        }
        watcher_.join();
    }
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
    for (int* fd : {&serialHold_, &serialMaster_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    serialOut_.clear();
}

bool PtyServer::openTargetSerial(std::string* error) {
    auto fail = [&](const char* what) {
        if (error) *error = std::string("target serial line: ") + what + ": " + std::strerror(errno);
        for (int* fd : {&serialHold_, &serialMaster_}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
        return false;
    };
    serialMaster_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (serialMaster_ < 0) return fail("posix_openpt");
    if (grantpt(serialMaster_) != 0) return fail("grantpt");
    if (unlockpt(serialMaster_) != 0) return fail("unlockpt");
    char name[128];
    if (ptsname_r(serialMaster_, name, sizeof name) != 0) return fail("ptsname");
    // Raw, as a serial adapter's line is: no echo, no translation, no line editing.
    struct termios t {};
    if (tcgetattr(serialMaster_, &t) != 0) return fail("tcgetattr");
    cfmakeraw(&t);
    cfsetspeed(&t, B9600);
    if (tcsetattr(serialMaster_, TCSANOW, &t) != 0) return fail("tcsetattr");
    // Once a slave has been opened and closed again the master reports a hang-up on every
    // poll; a slave kept open here spares the serving loop from telling the two apart. What
    // the target sends while no user has the line open waits in the pty for the next reader.
    serialHold_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (serialHold_ < 0) return fail(name);
    serialPath_ = name;
    emulator_->copyTargetSerialOutput();
    return true;
}

// Bytes a user wrote into the serial line go to the target's receiver (bounded there).
void PtyServer::readTargetSerial() {
    uint8_t buf[1024];
    for (;;) {
        const ssize_t n = ::read(serialMaster_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        emulator_->sendToTargetSerial(buf, std::size_t(n));
    }
}

void PtyServer::writeTargetSerial() {
    while (!serialOut_.empty()) {
        uint8_t chunk[1024];
        std::size_t size = 0;
        for (auto it = serialOut_.begin(); it != serialOut_.end() && size < sizeof chunk; ++it) chunk[size++] = *it;
        const ssize_t n = ::write(serialMaster_, chunk, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the pty is full: the rest waits (see kTargetSerialBacklog)
        serialOut_.erase(serialOut_.begin(), serialOut_.begin() + n);
    }
}

uint64_t PtyServer::byteTimeNs() {
    if (!options_.throttle) return 0;
    unsigned rate = lineRate_.load();
    return rate ? 10'000'000'000ull / rate : 0;
}

void PtyServer::linkResetLocked() {
    emulator_->linkReset();
    in_.clear();
    out_.clear();
    // Replies still waiting in the slave's input belong to the closed connection.
    ioctl(master_, TCFLSH, TCOFLUSH);
    ++linkResets_;
}

void PtyServer::readMaster(bool& hangup) {
    uint8_t buf[4097];
    for (;;) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EIO) hangup = true;  // no slave open any more
            return;
        }
        if (n == 0) return;
        if (buf[0] != TIOCPKT_DATA) {
            if (buf[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE)) {
                std::lock_guard<std::mutex> lock(mutex_);
                linkResetLocked();
            }
            continue;
        }
        uint64_t now = steadyNs();
        uint64_t bt = byteTimeNs();
        for (ssize_t i = 1; i < n; ++i) {
            uint64_t due = now;
            if (bt) {
                // A byte is complete once its ten bits have crossed the line.
                due = std::max(nextInNs_, now) + bt;
                nextInNs_ = due;
            }
            in_.push_back({buf[i], due});
        }
    }
}

void PtyServer::writeDue(uint64_t nowNs) {
    std::vector<uint8_t> chunk;
    std::size_t i = 0;
    while (i < out_.size() && out_[i].dueNs <= nowNs) chunk.push_back(out_[i++].byte);
    if (chunk.empty()) return;
    ssize_t n = ::write(master_, chunk.data(), chunk.size());
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return;
        n = ssize_t(chunk.size());  // nobody listening: the bytes are lost, as on a wire
    }
    out_.erase(out_.begin(), out_.begin() + n);
}

// A running target keeps the serving thread busy between its looks at the line; this thread
// sleeps on the pty instead and raises `inputWaiting_` as soon as the driver's bytes arrive, so
// that a poll or a break is read within one short run chunk rather than at the slice's end.
void PtyServer::watchInput() {
    prctl(PR_SET_TIMERSLACK, 1UL);
    while (!stop_) {
        {
            // While the target runs, and until the serving thread has looked at the line since
            // the last alarm. Every change of these flags is announced under the lock.
            std::unique_lock<std::mutex> lock(watchMutex_);
            watchWake_.wait(lock, [&] { return stop_ || (targetRunning_ && !inputWaiting_); });
        }
        if (stop_ || inputWaiting_ || !targetRunning_) continue;
        pollfd pfd{master_, POLLIN, 0};
        const int r = ::poll(&pfd, 1, kIdleWaitMs);
        if (r > 0 && (pfd.revents & POLLIN)) {
            inputWaiting_ = true;
        } else if (r > 0) {
            ::usleep(2000);  // a hang-up (no slave open) reports at once on every poll
        }
    }
}

// The serving thread has read the line: the watcher may wait for the next bytes.
void PtyServer::inputSeen() {
    if (!inputWaiting_.exchange(false)) return;
    std::lock_guard<std::mutex> lock(watchMutex_);
    watchWake_.notify_one();
}

void PtyServer::setTargetRunning(bool running) {
    if (targetRunning_.exchange(running) == running || !running) return;
    std::lock_guard<std::mutex> lock(watchMutex_);
    watchWake_.notify_one();
}

void PtyServer::run() {
    prctl(PR_SET_TIMERSLACK, 1UL);
    bool inHangup = false;
    bool running = false;
    uint64_t rateReadNs = 0;
    while (!stop_) {
        uint64_t now = steadyNs();
        // The line's settings: at every turn while the target is stopped, at most every
        // millisecond while it runs (the system call would cost it a share of its slices).
        if (!running || now - rateReadNs >= 1'000'000) {
            lineRate_ = readLineRate(master_);
            rateReadNs = now;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::vector<uint8_t> batch;
            // A reply leaves as soon as the request's last byte is in, as with a real emulator,
            // not when this loop got round to it: the loop's own lateness is not the line's.
            uint64_t replyFromNs = now;
            while (!in_.empty() && in_.front().dueNs <= now) {
                batch.push_back(in_.front().byte);
                replyFromNs = in_.front().dueNs;
                in_.pop_front();
            }
            if (!batch.empty()) emulator_->receive(batch);
            // A running target gets short slices, so that a byte from the driver is seen within
            // a fraction of a millisecond; on a paced line the slice also ends when the next
            // byte is due in either direction.
            uint64_t budgetUs = kRunSliceUs;
            uint64_t due = UINT64_MAX;
            if (!in_.empty()) due = in_.front().dueNs;
            if (!out_.empty()) due = std::min(due, out_.front().dueNs);
            if (due != UINT64_MAX) budgetUs = std::min(budgetUs, due > now + 1000 ? (due - now) / 1000 : uint64_t(1));
            emulator_->service(budgetUs, &inputWaiting_);
            uint64_t bt = byteTimeNs();
            for (uint8_t b : emulator_->takeOutput()) {
                uint64_t due = now;
                if (bt) {
                    due = std::max(nextOutNs_, replyFromNs) + bt;
                    nextOutNs_ = due;
                }
                out_.push_back({b, due});
            }
            running = emulator_->running();
            if (serialMaster_ >= 0) {
                for (uint8_t b : emulator_->takeTargetSerialOutput()) {
                    if (serialOut_.size() >= kTargetSerialBacklog) serialOut_.pop_front();
                    serialOut_.push_back(b);
                }
            }
        }
        setTargetRunning(running);
        now = steadyNs();
        writeDue(now);
        if (serialMaster_ >= 0) writeTargetSerial();
        if (out_.size() == 1 && out_.front().dueNs > now && out_.front().dueNs - now <= kLastByteEarlyNs) {
            while (steadyNs() < out_.front().dueNs) {
            }
            continue;
        }

        // Wait for the driver's bytes or the next paced byte's due time, to the microsecond:
        // at high rates a byte lasts less than a millisecond.
        uint64_t timeoutNs = running ? 0 : uint64_t(kIdleWaitMs) * 1'000'000;
        short events = POLLIN;
        auto limit = [&](uint64_t dueNs) {
            const uint64_t ns = dueNs <= now ? 0 : dueNs - now;
            if (ns < timeoutNs) timeoutNs = ns;
        };
        if (!in_.empty()) limit(in_.front().dueNs);
        if (!out_.empty()) {
            const uint64_t due = out_.front().dueNs;
            if (due <= now) events |= POLLOUT;
            else limit(out_.size() == 1 && due > kLastByteEarlyNs ? due - kLastByteEarlyNs : due);
        }
        // The target serial line (-1 when there is none, which poll passes over).
        struct pollfd fds[2] = {{master_, events, 0},
                                {serialMaster_, short(POLLIN | (serialOut_.empty() ? 0 : POLLOUT)), 0}};
        const struct timespec timeout {time_t(timeoutNs / 1'000'000'000), long(timeoutNs % 1'000'000'000)};
        int r = ::ppoll(fds, 2, &timeout, nullptr);
        if (r < 0) continue;
        if (fds[1].revents & POLLIN) readTargetSerial();
        const struct pollfd& pfd = fds[0];
        bool hangup = false;
        if (pfd.revents & POLLIN) readMaster(hangup);
        inputSeen();
        if (pfd.revents & POLLHUP) hangup = true;
        if (hangup) {
            if (!inHangup) {
                inHangup = true;
                std::lock_guard<std::mutex> lock(mutex_);
                linkResetLocked();
            }
            // With no slave open the master reports the hang-up at once on every poll; wait a
            // little rather than spin.
            if (!running) ::usleep(2000);
        } else {
            inHangup = false;
        }
    }
}

}  // namespace qmx::emu
