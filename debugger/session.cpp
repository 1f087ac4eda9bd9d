#include "session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "emulator.h"
#include "pty_server.h"

namespace qmx::debugger {

namespace {

bool fileExists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string executableDirectory(const std::string& argv0) {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) {
        buffer[n] = '\0';
        return directoryOf(buffer);
    }
    return directoryOf(argv0);
}

std::string trimLineEnd(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

}  // namespace

std::string defaultDriverPath(const std::string& variant, const std::string& argv0) {
    const std::string file = variant == "std" ? "libQmxStd.so" : "libQmxBond.so";
    const std::string here = executableDirectory(argv0);
    for (const std::string& candidate : {here + "/../driver/" + file, here + "/" + file, here + "/../lib/" + file}) {
        if (!fileExists(candidate)) continue;
        char resolved[PATH_MAX];
        return realpath(candidate.c_str(), resolved) ? std::string(resolved) : candidate;
    }
#ifdef QMX_DEBUG_DRIVER_DIR
    return std::string(QMX_DEBUG_DRIVER_DIR) + "/" + file;
#else
    return here + "/" + file;
#endif
}

std::string portProblem(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == EACCES ? "permission denied on its directory" : "the device does not exist";
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES)
            return "permission denied (serial ports belong to the dialout group: sudo usermod -aG dialout $USER, "
                   "then log in again)";
        if (errno == EBUSY) return "the port is busy (another program uses it)";
        if (errno == ENXIO || errno == ENODEV) return "the device is not there (unplugged?)";
        return std::string("it cannot be opened: ") + std::strerror(errno);
    }
    std::string problem;
    if (!isatty(fd)) problem = "not a terminal device (a serial port or a pseudo-terminal is needed)";
    else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) problem = "the port is busy (another debugger or IDE has it open)";
    ::close(fd);
    return problem;
}

std::string memoryStatusText(uint32_t status) {
    switch (status) {
    case 0: return "done";
    case 1: return "refused (target running or link lost)";
    case 2: return "read failed";
    case 3: return "not served by the driver";
    case 5: return "write failed";
    default: return "status " + std::to_string(status);
    }
}

Session::Session(Console& console) : console_(console), host_(std::make_unique<hostkit::Host>()) {}

Session::~Session() {
    if (open_) close();
    stopWatch();
    if (emulator_) emulator_->stop();
    if (targetSerialFd_ >= 0) ::close(targetSerialFd_);
}

void Session::startWatch() {
    stopWatch();
    hungUp_ = false;
    // Opened before the driver opens the port: the driver then makes the port exclusive,
    // which keeps others out but not a descriptor that is already open. Nothing is read
    // from it, so no byte is taken from the driver; it only reports the hang-up.
    watchFd_ = ::open(devicePath_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (watchFd_ < 0 || pipe(wakeFds_) != 0) {
        if (watchFd_ >= 0) ::close(watchFd_);
        watchFd_ = -1;
        return;
    }
    const int wake = wakeFds_[0];
    watcher_ = std::thread([this, wake] {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
        for (;;) {
            pollfd fds[2] = {{watchFd_, 0, 0}, {wake, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            if (!(fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
                usleep(100 * 1000);  // nothing that ends the watch: do not spin
                continue;
            }
            // A descriptor can be hung up while the device lives on: the device is lost only
            // when it cannot be opened again, or hangs up again at once.
            const int fresh = ::open(devicePath_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fresh < 0 && errno == EBUSY) {  // there, and held by the driver alone
                pollfd w{wake, POLLIN, 0};
                if (poll(&w, 1, 500) > 0) return;
                continue;
            }
            if (fresh >= 0) {
                pollfd again{fresh, 0, 0};
                if (poll(&again, 1, 50) == 0 || !(again.revents & (POLLHUP | POLLERR | POLLNVAL))) {
                    ::close(watchFd_);
                    watchFd_ = fresh;
                    continue;
                }
                ::close(fresh);
            }
            break;
        }
        hungUp_ = true;
        reportLoss(devicePath_ + " hung up (the emulator stopped, or its adapter was unplugged)");
        if (running_) driver().AG_GoStep(QMX_GO_STOP, 0, nullptr);  // the run ends now instead of at its time-outs
    });
}

void Session::stopWatch() {
    if (watcher_.joinable()) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFds_[1], &byte, 1);
        watcher_.join();
    }
    for (int* fd : {&watchFd_, &wakeFds_[0], &wakeFds_[1]})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

bool Session::noticeLoss() {
    if (!linkLost()) return false;
    reportLoss("the driver ended the debugging session");
    if (open_) {
        open_ = false;
        if (!pendingOutput_.empty()) console_.target(pendingOutput_);
        pendingOutput_.clear();
        host_->endSession();
    }
    stopWatch();
    return true;
}

bool Session::reconnect(std::string* error) {
    if (emulator_ && !emulator_->serving()) {
        if (!startEmulator(emulatorModel_ == emu::variantName(emu::Variant::Std), error)) return false;
    }
    return reopen(optionString_, error);
}

bool Session::startEmulator(bool stdModel, std::string* error) {
    const emu::Variant model = stdModel ? emu::Variant::Std : emu::Variant::Bond;
    emu::PtyServer::Options serverOptions;
    serverOptions.throttle = throttle_;
    serverOptions.targetSerial = true;
    emulator_ = std::make_unique<emu::PtyServer>(std::make_unique<emu::Emulator>(model), serverOptions);
    std::string why;
    // The emulator's thread must not take Ctrl-C: it is meant for the tool's main thread.
    sigset_t block, saved;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, &saved);
    const bool started = emulator_->start(&why);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (!started) {
        *error = "cannot start the virtual emulator: " + why;
        return false;
    }
    devicePath_ = emulator_->slavePath();
    return true;
}

bool Session::open(const Options& options, const std::string& driverPath, std::string* error) {
    driverPath_ = driverPath;
    variant_ = options.variant;
    optionString_ = options.optionString;
    comPort_ = comPortOf(optionString_);
    if (!host_->load(driverPath)) {
        *error = host_->error();
        return false;
    }
    host_->onOutput = [this](const std::string& text) { onOutput(text); };
    host_->onCallback = [this](uint32_t code, void* argument) {
        if (code == QMX_CB_COMMAND && argument && onBreakpointCommand)
            onBreakpointCommand(static_cast<const char*>(argument));
        // Between the steps of a long multi-step: where it is, now and then.
        if (code == QMX_CB_REFRESH && stepTotal_ >= 1000 && console_.outputIsTerminal() && ++stepDone_ % 250 == 0)
            console_.partial("stepi: " + std::to_string(stepDone_) + " of " + std::to_string(stepTotal_) +
                                 " instructions (Ctrl-C stops)", true);
    };
    host_->onMessageBox = [this](const std::string& text, const std::string& caption, uint32_t style) {
        return onMessageBox(text, caption, style);
    };
    host_->onDialog = [this](QmxDialog& dialog) { onDialog(dialog); };
    host_->onPost = [this](uintptr_t wParam) {
        if (wParam == QMX_MSG_LINK_LOST && open_) linkLost_ = true;
    };

    if (options.port.empty()) {
        const emu::Variant model = options.variant == "std" ? emu::Variant::Std : emu::Variant::Bond;
        emulatorModel_ = emu::variantName(model);
        throttle_ = options.throttle;
        if (!startEmulator(model == emu::Variant::Std, error)) return false;
    } else {
        devicePath_ = options.port;
    }
    return openDriverSession(error);
}

void Session::reportLoss(const std::string& reason) {
    if (lossReported_.exchange(true)) return;
    {
        std::lock_guard<std::mutex> lock(lossMutex_);
        lossReason_ = reason;
    }
    console_.error("The emulator link is lost: " + reason + ".");
}

std::string Session::lossReason() const {
    std::lock_guard<std::mutex> lock(lossMutex_);
    return lossReason_;
}

bool Session::openDriverSession(std::string* error) {
    ++changes_;
    {
        std::lock_guard<std::mutex> lock(lossMutex_);
        lossReason_.clear();
    }
    lossReported_ = false;
    startWatch();
    host_->mapComPort(comPort_, devicePath_);
    host_->enumerate(optionString_);
    host_->handOverContext();
    linkLost_ = false;
    open_ = true;  // the failed open's "link lost" notice is the open's failure, not a loss
    const uint32_t result = host_->openSession();
    if (result != 0) {
        open_ = false;
        linkLost_ = false;
        stopWatch();
        hungUp_ = false;
        host_->endSession();
        const std::string problem = portProblem(devicePath_);
        *error = "cannot open the debugging session on COM" + std::to_string(comPort_) + " (" + devicePath_ + "): " +
                 (problem.empty() ? "the driver could not connect to the emulator (it does not answer)" : problem);
        return false;
    }
    std::string status = trimLineEnd(host_->statusText());
    while (!status.empty() && status.back() == ' ') status.pop_back();
    if (!status.empty()) console_.print("Status: " + status);
    updateRegisterWindow();  // the window's first picture: later changes are marked against it
    return true;
}

void Session::close() {
    stopWatch();
    if (!open_) return;
    open_ = false;
    if (!pendingOutput_.empty()) console_.target(pendingOutput_);  // a line the target never finished
    pendingOutput_.clear();
    host_->endSession();
    console_.print("Session closed. Option string: " + host_->storedOptionString());
}

bool Session::reopen(const std::string& optionString, std::string* error) {
    stopWatch();
    if (open_) {
        open_ = false;
        host_->endSession();
    }
    optionString_ = optionString;
    comPort_ = comPortOf(optionString_);
    return openDriverSession(error);
}

uint64_t Session::emulatorRequests() {
    if (!emulator_) return 0;
    return emulator_->withEmulator([](emu::Emulator& e) { return e.requestCount(); });
}

std::string Session::targetSerialPath() const {
    return emulator_ && emulator_->serving() ? emulator_->targetSerialPath() : std::string();
}

bool Session::sendToTarget(const std::string& bytes, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!emulator_)
        return fail("a real emulator's port carries only its protocol: sending to the target's UART needs the "
                    "board's own serial adapter");
    const std::string path = targetSerialPath();
    if (path.empty()) return fail("the virtual emulator is stopped");
    // A restarted emulator has a new line; the descriptor on the old one is of no use (its
    // writes fail with EIO, also when the new line got the old one's path).
    auto closeLine = [&] {
        if (targetSerialFd_ >= 0) ::close(targetSerialFd_);
        targetSerialFd_ = -1;
    };
    if (targetSerialFdPath_ != path) closeLine();
    bool reopened = false;
    if (targetSerialFd_ < 0) {
        targetSerialFd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (targetSerialFd_ < 0) return fail("cannot open the target's serial line " + path + ": " + std::strerror(errno));
        targetSerialFdPath_ = path;
        reopened = true;
    }
    // The emulator reads the line all the time (dropping what its bound cannot hold), so a
    // write waits at most for it to come round.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(targetSerialFd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        const int err = n < 0 ? errno : 0;
        if (err == EINTR) continue;
        if (err == EIO && !reopened) {
            closeLine();
            targetSerialFd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            reopened = true;
            if (targetSerialFd_ >= 0) continue;
        }
        struct pollfd p {targetSerialFd_, POLLOUT, 0};
        if (err == EAGAIN && ::poll(&p, 1, 1000) > 0 && !(p.revents & (POLLERR | POLLHUP))) continue;
        const std::string why = err && err != EAGAIN ? std::strerror(err) : "the line does not take them";
        return fail("the target's serial line took " + std::to_string(done) + " of " + std::to_string(bytes.size()) +
                    " bytes: " + why);
    }
    return true;
}

bool Session::traceEmulator(std::function<void(const std::string&)> trace) {
    if (!emulator_) return false;
    emulator_->withEmulator([&](emu::Emulator& e) { e.setTrace(std::move(trace)); });
    return true;
}

bool Session::unplugEmulator() {
    if (!emulator_) return false;
    emulator_->stop();
    return true;
}

namespace {

// The driver's own messages while the target runs: its run-status reports, its notes and
// errors, and its connection line (printed again after a reconnection). Everything else the
// driver passes on during a run is the target's text.
bool isDriverMessage(const std::string& text) {
    static const char* const kRunStatusTexts[] = {
        "Not find external Clock!\n", "Find external Reset!\n", "External Clock Disappear!\n",
        "System in PowerDown or IDLE mode !\n", "Emulator running error!\n", "Not find external clock!\n",
        "Find external reset!\n", "External clock disappear!\n", "Target in PowerDown/IDLE mode !\n",
        "Target in PowerDown mode,must reset to return!\n", "Find internal Reset!\n",
    };
    for (const char* status : kRunStatusTexts)
        if (text == status) return true;
    for (const char* prefix : {"\r\nConnect to QMX", "*** ", "Application does not run in real time"})
        if (text.rfind(prefix, 0) == 0) return true;
    return text.empty();
}

}  // namespace

void Session::onOutput(const std::string& text) {
    // While the target runs the driver passes its text on: whole lines ending in LF (with or
    // without a CR before it), and at a stop the part of a line the target has not finished.
    if (running_ && !isDriverMessage(text)) {
        targetText(text);
        return;
    }
    if (running_ && text.rfind("*** Error: ", 0) == 0) runFailed_ = true;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = trimLineEnd(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        if (line.find("Connect to QMX") != std::string::npos) {
            connectionLine_ = line;
            ++connections_;
        }
        console_.print(line);
    }
}

// The target's text is shown line by line: a line it finishes over several runs (a stop in
// the middle of printing it) appears once, whole, when its line feed arrives.
void Session::targetText(const std::string& text) {
    pendingOutput_ += text;
    for (size_t end; (end = pendingOutput_.find('\n')) != std::string::npos;) {
        std::string line = pendingOutput_.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        console_.target(line);
        pendingOutput_.erase(0, end + 1);
    }
}

int Session::onMessageBox(const std::string& text, const std::string& caption, uint32_t style) {
    console_.print("[" + caption + "] " + text);
    if (answerQuestion)
        if (std::optional<int> answer = answerQuestion(text, caption, style)) return *answer;
    const uint32_t type = style & QMX_MB_TYPEMASK;
    if (!interactive || type == QMX_MB_OK) return 0;
    const char* choices = type == QMX_MB_YESNOCANCEL ? "(y)es, (n)o or (c)ancel? "
                          : type == QMX_MB_YESNO     ? "(y)es or (n)o? "
                                                     : "(o)k or (c)ancel? ";
    for (;;) {
        bool interrupted = false;
        std::optional<std::string> answer = console_.readLine(choices, &interrupted);
        if (!answer) return QMX_IDCANCEL;
        const char c = answer->empty() ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>((*answer)[0])));
        if (c == 'y' && type != QMX_MB_OKCANCEL) return QMX_IDYES;
        if (c == 'n' && type != QMX_MB_OKCANCEL) return QMX_IDNO;
        if (c == 'o' && type == QMX_MB_OKCANCEL) return QMX_IDOK;
        if (c == 'c' && type != QMX_MB_YESNO) return QMX_IDCANCEL;
    }
}

void Session::onDialog(QmxDialog& dialog) {
    constexpr int kCommErrorDialog = 5003, kTryAgain = 5040, kStopDebug = 5042;
    const int id = dialog.dialogTemplate ? dialog.dialogTemplate->id : -1;
    if (id != kCommErrorDialog) return;  // any other dialog is closed
    console_.print("The emulator does not answer.");
    bool again = false;
    if (interactive && !hungUp_) {  // a port that hung up does not come back by trying
        bool interrupted = false;
        std::optional<std::string> answer = console_.readLine("(t)ry again or (s)top debugging? ", &interrupted);
        again = answer && !answer->empty() && std::tolower(static_cast<unsigned char>((*answer)[0])) == 't';
    }
    console_.print(again ? "Trying again." : "Stopping the debugging session.");
    dialog.click(dialog.self, again ? kTryAgain : kStopDebug);
}

uint32_t Session::read(uint32_t address, uint8_t* buffer, uint32_t count) {
    AddressRecord record{};
    record.address = address;
    const bool code = (address >> 24) == 0xFF;
    // While the target runs only code reads pass, served from the driver's cache (code 4).
    return driver().AG_MemAcc(code && running_ ? 4 : 1, buffer, &record, count);
}

uint32_t Session::write(uint32_t address, const uint8_t* buffer, uint32_t count) {
    ++changes_;
    AddressRecord record{};
    record.address = address;
    const uint32_t status = driver().AG_MemAcc(QMX_MEM_WRITE, const_cast<uint8_t*>(buffer), &record, count);
    if (status == 0) rememberWrite(address, buffer, count);
    return status;
}

uint32_t Session::writeCode(uint32_t address, const uint8_t* buffer, uint32_t count) {
    ++changes_;
    AddressRecord record{};
    record.address = address;
    const uint32_t status = driver().AG_MemAcc(QMX_MEM_WRITE_CODE, const_cast<uint8_t*>(buffer), &record, count);
    if (status == 0) rememberWrite(0xFF000000u | (address & 0xFFFF), buffer, count);
    return status;
}

namespace {
bool isCode(uint32_t taggedAddress) { return (taggedAddress >> 24) == 0xFF; }
}  // namespace

void Session::rememberWrite(uint32_t address, const uint8_t* buffer, uint32_t count) {
    const uint32_t tag = address & 0xFF000000u;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = tag | ((address + i) & 0xFFFF);
        if (written_.size() >= kWritesRemembered && !written_.count(at)) break;
        written_[at] = buffer[i];
    }
}

void Session::forgetWrittenCode() {
    std::erase_if(written_, [](const auto& entry) { return isCode(entry.first); });
}

bool Session::writtenBytesLost() {
    // A sample spread over the record: the first byte of every stretch, then every n-th.
    const std::size_t step = std::max<std::size_t>(1, written_.size() / kWritesChecked);
    std::size_t index = 0;
    for (const auto& [address, value] : written_) {
        if (index++ % step != 0) continue;
        uint8_t now = 0;
        if (read(address, &now, 1) != 0) return false;  // the read says why itself
        if (now != value) {
            written_.clear();
            return true;
        }
    }
    return false;
}

Session::RunOutcome Session::run(uint32_t code, uint32_t count, uint32_t address) {
    ++changes_;
    RunOutcome outcome;
    int done[2];
    if (pipe(done) != 0) {
        outcome.result = driver().AG_GoStep(code, count, nullptr);
        return outcome;
    }
    interrupts::take();  // a Ctrl-C from before the run does not stop it
    stepTotal_ = code == 2 ? count : 0;
    stepDone_ = 0;
    runFailed_ = false;
    AddressRecord record{};
    record.address = address;
    running_ = true;
    std::thread worker([&] {
        // Ctrl-C goes to this thread's caller, which sends the stop; the driver's waits here
        // are not interrupted.
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
        outcome.result = driver().AG_GoStep(code, count, &record);
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(done[1], &byte, 1);
    });
    // A stop that finds nothing running (the run had not begun or had just ended) stays pending
    // in the driver and would make the next run end at once: it is consumed after the run.
    bool stopPending = false;
    bool input = passInput && !targetSerialPath().empty();
    for (;;) {
        pollfd fds[3] = {{done[0], POLLIN, 0}, {interrupts::readFd(), POLLIN, 0}, {input ? 0 : -1, POLLIN, 0}};
        const int n = poll(fds, 3, -1);
        if (n < 0) continue;  // EINTR from the signal itself
        if (fds[0].revents) break;
        if (fds[2].revents) {
            char typed[256];
            const ssize_t got = ::read(0, typed, sizeof typed);
            std::string error;
            if (got <= 0 || !sendToTarget(std::string(typed, static_cast<size_t>(got)), &error)) input = false;
        }
        if (interrupts::readFd() >= 0 && fds[1].revents && interrupts::take()) {
            outcome.interrupted = true;
            // The stop, from the host's other thread; 1 means nothing was running.
            if (driver().AG_GoStep(QMX_GO_STOP, 0, nullptr) == 1) stopPending = true;
        }
    }
    worker.join();
    if (stopPending) driver().AG_GoStep(QMX_GO_STEP, 0, nullptr);  // executes nothing, clears the stop
    running_ = false;
    outcome.failed = runFailed_;
    // The target's RAM is its own once it ran: only code keeps what was written.
    std::erase_if(written_, [](const auto& entry) { return !isCode(entry.first); });
    stepTotal_ = 0;
    ::close(done[0]);
    ::close(done[1]);
    return outcome;
}

void Session::reset() {
    ++changes_;
    driver().AG_Init(QMX_INIT_RESET_TARGET, nullptr);
}

std::optional<uint32_t> Session::pc() {
    uint32_t value = 0;
    if (driver().AG_RegAcc(1, 0x500, &value) != 0) return std::nullopt;
    if ((value >> 24) != 0xFF) return std::nullopt;  // nothing was copied
    return value & 0xFFFF;
}

void Session::updateRegisterWindow() {
    ++changes_;
    RegisterView* view = registerView();
    if (!view || !view->rows || view->rowCount == 0) return;
    view->getRowValue(&view->rows[0], 0x80000000u);
    for (uint32_t i = 0; i < view->rowCount; ++i) view->getRowValue(&view->rows[i], i);
}

}  // namespace qmx::debugger
