// The virtual QMX emulator's protocol engine: an 8051 core behind the emulator's wire
// protocol. Bytes from the driver go in through receive(), reply bytes come out through
// takeOutput(); service() runs the target in slices while a go is in progress. The engine does
// no I/O and reads time only through the clock it is given, so tests drive it byte by byte;
// PtyServer puts it behind a pseudo-terminal.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/cpu8051.h"
#include "breakpoints.h"
#include "fault_plan.h"
#include "frame_splitter.h"
#include "info_space.h"
#include "variant.h"

namespace qmx::emu {

// ACK status values. 0 is success and 4 answers a breakpoint that was already set; every
// other value is a failure.
enum AckStatus : uint8_t {
    kStatusOk = 0,
    kStatusBadChecksum = 1,
    kStatusRefused = 2,      // unknown command, space or address
    kStatusFull = 3,         // breakpoint table full
    kStatusAlreadySet = 4,
    kStatusBusy = 5,         // step or go while the target runs
    kStatusInjected = 0x0E,  // negative answer ordered by the fault plan
};

// Run status byte of the step reply.
enum RunStatus : uint8_t {
    kRunOk = 0,
    kRunNoClock = 1,
    kRunExternalReset = 2,
    kRunClockLost = 4,
    kRunPowerDownOrIdle = 5,
    kRunError = 6,
};

// Byte 4 of a QmxBond step reply after an internal reset.
constexpr uint8_t kInternalResetMark = 7;
// Version text in bytes 2-5 of the identification reply.
constexpr char kVersionText[] = "2.10";

class Emulator {
public:
    struct Options {
        unsigned breakpointCapacity = 30;
        // A run slice ends after this many instructions or this much time, whichever comes
        // first (or at a stop), so that polls and breaks are answered within a few ms.
        unsigned sliceInstructions = 50000;
        uint64_t sliceMs = 2;
        // A half-received frame is dropped when its next byte is this late.
        uint64_t frameGapMs = 100;
        // Monotonic milliseconds; the steady clock when empty.
        std::function<uint64_t()> clockMs;
    };

    explicit Emulator(Variant variant);
    Emulator(Variant variant, Options options);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    Variant variant() const { return variant_; }

    // --- Wire ---------------------------------------------------------------------------
    void receive(const uint8_t* data, std::size_t size);
    void receive(const std::vector<uint8_t>& data) { receive(data.data(), data.size()); }
    // Runs one slice of the target while a go is in progress. With `budgetUs` the slice also
    // ends once that many microseconds of steady-clock time have passed (within a few
    // microseconds), so that a paced line's next byte is not held up by the target. With
    // `attention` the slice also ends soon after that flag is raised (a byte from the driver
    // waiting to be read).
    void service(uint64_t budgetUs = 0, const std::atomic<bool>* attention = nullptr);
    std::vector<uint8_t> takeOutput();
    bool hasOutput() const { return !output_.empty() || (!held_.empty() && held_.front().dueMs <= now()); }
    // The driver closed or reopened the port: drop a half-received frame and pending replies,
    // stop a running target and return to idle.
    void linkReset();

    // --- State --------------------------------------------------------------------------
    bool running() const { return goState_ == GoState::Running; }
    // True while a fault keeps the emulator silent or dead.
    bool muted() const;
    Cpu8051& cpu() { return *cpu_; }
    InfoSpace& info() { return info_; }
    BreakpointTable& breakpoints() { return breakpoints_; }
    // Target serial output not yet handed to the driver.
    std::size_t pendingSerialOutput() const { return serialOut_.size(); }
    // Power-on state: target reset, breakpoints, configuration and counter cleared, protocol
    // idle. Code and XDATA are kept.
    void powerOn();

    // --- The target's serial line -------------------------------------------------------
    // What a USB-serial adapter on the board's RX and TX pins would carry, beside the wire
    // protocol (which keeps carrying the target's output on its polls).
    //
    // Bytes for the target's receiver wait here while the target is stopped; while it runs they
    // are at its RX pin, and the receiver takes them one frame of its baud clock apart. A byte
    // that arrives while the receiver is off (REN clear) is kept until the program turns it on:
    // a real line would lose it, but then what a user types before the program set up its UART
    // would depend on timing they cannot see. At most kTargetSerialInputLimit bytes wait, here
    // and at the pin together; beyond that arriving bytes are dropped (counted), so a program
    // that never reads cannot make the line grow without bound or hold up the writer.
    static constexpr std::size_t kTargetSerialInputLimit = 4096;
    // Returns how many of the bytes were taken.
    std::size_t sendToTargetSerial(const uint8_t* data, std::size_t size);
    std::size_t targetSerialInputWaiting() const;  // not yet received by the program
    uint64_t targetSerialInputDropped() const { return serialInDropped_; }
    // Starts copying every byte the target transmits for takeTargetSerialOutput(), 0x00 and
    // 0xFF included (the wire's polls cannot carry those). Off until called, so that an
    // emulator without the side channel keeps nothing.
    void copyTargetSerialOutput() { copyTargetSerial_ = true; }
    std::vector<uint8_t> takeTargetSerialOutput();

    // --- Faults -------------------------------------------------------------------------
    // Arms a plan; its request and reply numbers count from now.
    void setFaultPlan(const FaultPlan& plan);
    const FaultPlan& faultPlan() const { return faults_; }
    uint64_t requestCount() const { return requests_; }
    uint64_t replyCount() const { return replies_; }
    void silenceFor(uint32_t ms);   // answer nothing from now for `ms`
    void powerCycle(uint32_t ms);   // die now, come back after `ms` as after power-on, memory as the plan says
    void injectRunStatus(uint8_t status);
    void injectInternalReset();

    // Receives one line per request and reply ("-> 04 00 00 00 00 FC", "<- 02 12 34 B8").
    void setTrace(std::function<void(const std::string&)> trace) { trace_ = std::move(trace); }

private:
    enum class GoState { Idle, Running, Stopped };

    uint64_t now() const;
    void handleSingle(uint8_t byte);
    void handleFrame(const std::vector<uint8_t>& frame);
    void dispatchFrame(const std::vector<uint8_t>& frame);
    void answerProbe();
    void handleRead(const std::vector<uint8_t>& f);
    void handleWrite(const std::vector<uint8_t>& f);
    void handleBreakpoint(const std::vector<uint8_t>& f);
    void handleRegisterRead(const std::vector<uint8_t>& f);
    void handleGo(const std::vector<uint8_t>& f);
    void handleStep();
    bool readSpace(uint8_t space, uint16_t address, std::size_t count, std::vector<uint8_t>& out);
    bool writeSpace(uint8_t space, uint16_t address, const std::vector<uint8_t>& data);
    void executeOne();
    void stopTarget();
    void collectSerialOutput();
    void sendAck(uint8_t status, uint8_t r1 = 0, uint8_t r2 = 0, uint8_t r3 = 0, uint8_t r4 = 0);
    void sendDataReply(std::vector<uint8_t> payload);
    void sendReply(std::vector<uint8_t> reply);
    void emit(const std::vector<uint8_t>& bytes, uint64_t delayMs);
    void sendByte(uint8_t byte);
    void trace(const char* direction, const uint8_t* data, std::size_t size, const char* note = nullptr);

    Variant variant_;
    Options options_;
    std::unique_ptr<Cpu8051> cpu_;
    InfoSpace info_;
    BreakpointTable breakpoints_;
    FrameSplitter splitter_;
    FaultPlan faults_;
    // Code memory as it was when a plan with powerCycleRestoresProgram was armed (empty
    // otherwise): the program such a power cycle comes back with.
    std::vector<uint8_t> flashImage_;

    std::vector<uint8_t> output_;
    // Reply bytes a fault holds back (late, trickled), with the time each is due; they are on
    // the wire already and survive a link reset.
    struct HeldByte {
        uint64_t dueMs;
        uint8_t byte;
    };
    std::deque<HeldByte> held_;
    std::deque<uint8_t> serialOut_;
    // The side channel: input not yet at the target's RX pin, the copy of its output.
    std::deque<uint8_t> serialIn_;
    uint64_t serialInDropped_ = 0;
    bool copyTargetSerial_ = false;
    std::deque<uint8_t> serialCopy_;
    GoState goState_ = GoState::Idle;
    bool probeToggle_ = false;
    uint64_t requests_ = 0;
    bool counted_ = true;  // the request in hand counts for the fault plan
    uint64_t replies_ = 0;
    unsigned refusedProbesLeft_ = 0;
    uint64_t mutedUntilMs_ = 0;
    bool muted_ = false;
    std::function<void(const std::string&)> trace_;
};

}  // namespace qmx::emu
