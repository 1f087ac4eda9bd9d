// The debugging session as the IDE holds it: the driver library loaded through hostkit, the
// virtual emulator (in-process, on a pty) or a serial device behind COM<n>, the session opened
// and closed through AG_Init, and the driver calls the commands need. Run control happens on a
// worker thread, so that a Ctrl-C on this thread can stop the target through AG_GoStep code 1
// while the go is still inside the driver, as a host's stop button does.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "console.h"
#include "hostkit.h"
#include "options.h"

namespace qmx::emu {
class PtyServer;
}

namespace qmx::debugger {

// The driver library for a variant: next to the tool in a build tree (../driver), beside the
// tool, or in the directory the build recorded.
std::string defaultDriverPath(const std::string& variant, const std::string& argv0);

// Why a port cannot serve as COM<n>: missing, permission denied (with the dialout hint),
// busy, not a terminal; empty when it opens.
std::string portProblem(const std::string& path);

// AG_MemAcc status codes as text ("not served by the driver", ...).
std::string memoryStatusText(uint32_t status);

class Session {
public:
    explicit Session(Console& console);
    ~Session();

    // Loads the driver, starts the virtual emulator unless a port is given, maps COM<n>, hands
    // over the options and the host context and opens the session. False with `error`.
    bool open(const Options& options, const std::string& driverPath, std::string* error);
    // Ends the session (AG_Init 0x040C) and shows the option string the driver wrote back.
    void close();
    bool isOpen() const { return open_; }
    // The link is lost: the driver posted "link lost", or the port hung up (the emulator
    // process ended, the USB adapter was unplugged). Stays set until a reconnection.
    bool linkLost() const { return linkLost_ || hungUp_; }
    // Connected: a session is open and its link is not lost.
    bool connected() const { return open_ && !linkLost(); }
    // On this (the main) thread: a lost link is reported once, in plain words, and the
    // driver's session is ended so that the port is free. True when the link is lost.
    bool noticeLoss();
    // Why the link was lost, for `info target` (empty while connected).
    std::string lossReason() const;

    hostkit::Host& host() { return *host_; }
    const hostkit::DriverExports& driver() const { return host_->driver(); }

    // ---- Memory (AG_MemAcc) ----
    uint32_t read(uint32_t address, uint8_t* buffer, uint32_t count);
    uint32_t write(uint32_t address, const uint8_t* buffer, uint32_t count);
    uint32_t writeCode(uint32_t address, const uint8_t* buffer, uint32_t count);

    // ---- Run control (AG_GoStep) ----
    struct RunOutcome {
        uint32_t result = 0;
        bool interrupted = false;  // Ctrl-C stopped it
        bool failed = false;       // the driver reported an error during the run (its line is shown)
    };
    // Runs AG_GoStep(code, count, address) until the driver returns; Ctrl-C meanwhile sends
    // the stop (code 1) from this thread.
    RunOutcome run(uint32_t code, uint32_t count, uint32_t address);
    bool running() const { return running_; }
    void reset();  // AG_Init 0x040D

    // ---- Registers ----
    std::optional<uint32_t> pc();  // AG_RegAcc code 1, number 0x500 (low 16 bits)
    RegisterView* registerView() const { return host_->registerView(); }
    // A window update as the IDE does it after every stop: refresh the image, then each row.
    void updateRegisterWindow();

    // ---- What the session knows about its target ----
    std::string driverPath() const { return driverPath_; }
    std::string variant() const { return variant_; }
    std::string devicePath() const { return devicePath_; }
    bool virtualEmulator() const { return emulator_ != nullptr; }
    std::string emulatorModel() const { return emulatorModel_; }
    int comPort() const { return comPort_; }
    std::string connectionLine() const { return connectionLine_; }
    // Connections the driver announced so far: each reconnection counts one more.
    int connections() const { return connections_; }
    // The bytes written through this session that the target cannot have changed since: every
    // code write, and data writes since the target last ran (a run makes its RAM the
    // program's). An emulator that restarted behind a reconnection has lost them.
    void forgetWrittenCode();
    // True when some of those bytes (at most kWritesChecked of them) read back differently; the
    // record is then dropped, so that a loss is told once.
    bool writtenBytesLost();
    static constexpr std::size_t kWritesRemembered = 4096;
    static constexpr std::size_t kWritesChecked = 64;
    std::string statusText() const { return host_->statusText(); }
    std::string optionString() const { return optionString_; }
    // Ends the session, hands over a new option string and opens the session again.
    bool reopen(const std::string& optionString, std::string* error);
    // Counts the changes made to the target's state through this session: every run, reset,
    // memory write, reopened session and register-window update (a register set through the
    // window is followed by one). A reader that keeps what it read knows it is still the
    // target's while this number stays the same.
    uint64_t changes() const { return changes_; }
    // Requests the in-process emulator has answered so far (round trips on the line).
    uint64_t emulatorRequests();
    // Hands every request and reply line of the in-process emulator's trace ("-> 04 05 ...")
    // to `trace`, from the emulator's thread (benchmarks count the bytes on the wire with it);
    // false without an in-process emulator.
    bool traceEmulator(std::function<void(const std::string&)> trace);
    // Stops the in-process emulator as if it had been unplugged (its pty goes away).
    bool unplugEmulator();
    // Opens the session again with the same options (after a lost link); a stopped
    // in-process emulator is started again first.
    bool reconnect(std::string* error);

    // ---- The target's serial line ----
    // The in-process emulator serves the target's UART on a second pty, as a USB-serial adapter
    // on the board's RX and TX pins would: the target's output comes out there too, and what is
    // written there reaches its receiver while it runs. Its slave path; empty with a real
    // emulator or while the in-process one is stopped.
    std::string targetSerialPath() const;
    // Writes `bytes` into that line. False with `error` when there is no such line (a real
    // emulator's port carries only its protocol: the board's own serial adapter is needed) or
    // when it cannot be written.
    bool sendToTarget(const std::string& bytes, std::string* error);

    // A breakpoint's command text reached while running (host callback 4).
    std::function<void(const std::string&)> onBreakpointCommand;
    // Ask the user (interactive sessions) instead of taking the default answers.
    bool interactive = false;
    // While the target runs, what is typed on stdin goes to the target's UART (the virtual
    // emulator's serial line), as on a terminal wired to the board. Set for a session at a
    // terminal; the line discipline echoes and edits what is typed.
    bool passInput = false;
    // Answers a driver's question itself (its text is still shown); nullopt leaves it to the
    // user or the default answer.
    std::function<std::optional<int>(const std::string& text, const std::string& caption, uint32_t style)> answerQuestion;

private:
    bool openDriverSession(std::string* error);
    // Starts the in-process virtual emulator (the QmxStd or the QmxBond model) on a new pty.
    bool startEmulator(bool stdModel, std::string* error);
    // A second, passive descriptor on the port that only listens for its hang-up, with a
    // thread that reports it within a moment and stops a running target.
    void startWatch();
    void stopWatch();
    // Reports the lost link once (from either thread) and keeps its reason.
    void reportLoss(const std::string& reason);
    void onOutput(const std::string& text);
    void targetText(const std::string& text);
    int onMessageBox(const std::string& text, const std::string& caption, uint32_t style);
    void onDialog(QmxDialog& dialog);

    Console& console_;
    std::unique_ptr<hostkit::Host> host_;
    std::unique_ptr<emu::PtyServer> emulator_;
    std::string driverPath_;
    std::string variant_ = "bond";
    std::string devicePath_;
    std::string emulatorModel_;
    bool throttle_ = false;  // the virtual emulator paces its line (kept when it is restarted)
    std::string optionString_;
    std::string connectionLine_;
    std::atomic<int> connections_{0};
    int comPort_ = 1;
    bool open_ = false;
    std::atomic<bool> linkLost_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> runFailed_{false};
    void rememberWrite(uint32_t address, const uint8_t* buffer, uint32_t count);
    std::map<uint32_t, uint8_t> written_;  // tagged address -> the byte last written there  // the driver printed an error line during this run
    std::atomic<bool> hungUp_{false};
    std::atomic<uint64_t> changes_{0};
    std::atomic<uint32_t> stepTotal_{0};  // a multi-step's count, for its progress
    uint32_t stepDone_ = 0;
    std::atomic<bool> lossReported_{false};
    mutable std::mutex lossMutex_;  // the watcher thread and the main thread both report
    std::string lossReason_;
    int watchFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::thread watcher_;
    std::string pendingOutput_;  // target text since its last CR LF
    int targetSerialFd_ = -1;    // opened by the first sendToTarget, on targetSerialFdPath_
    std::string targetSerialFdPath_;
};

}  // namespace qmx::debugger
