/*
 * Carries out the emulator's wire protocol on top of an 8051 core. receive() feeds bytes to the
 * frame splitter, which yields single bytes for handleSingle() and whole frames for handleFrame().
 * There the fault plan may swallow the request, silence the emulator or power-cycle it before
 * dispatchFrame() routes the frame by its lead byte. Answers leave through sendByte() or
 * sendReply(); the latter applies reply faults before emit() queues bytes in output_ or, delayed,
 * in held_, both drained by takeOutput(). A go marks the target running, and service() then runs
 * it in slices.
 */
#include "emulator.h"

#include <algorithm>
#include <iterator>
#include <chrono>
#include <cstdio>

namespace qmx::emu {

namespace {

// Byte sum modulo 256. A frame is well formed when all its bytes, checksum included, add up to
// zero.
uint8_t sum(const uint8_t* data, std::size_t size) {
    unsigned s = 0;
    for (std::size_t i = 0; i < size; ++i) s += data[i];
    return uint8_t(s);
}
bool checksumOk(const std::vector<uint8_t>& frame) { return sum(frame.data(), frame.size()) == 0; }

// Target output kept for the driver at most; older bytes are dropped beyond it.
constexpr std::size_t kSerialBacklog = 65536;

// QmxBond system space: the interrupt-service status word.
constexpr uint8_t kSystemSpace = 0x15;
constexpr uint16_t kSystemWordAddress = 0x7804;

}  // namespace

Emulator::Emulator(Variant variant) : Emulator(variant, Options{}) {}

Emulator::Emulator(Variant variant, Options options)
    : variant_(variant),
      options_(std::move(options)),
      cpu_(std::make_unique<Cpu8051>()),
      info_(variant),
      breakpoints_(options_.breakpointCapacity),
      splitter_(options_.frameGapMs) {}

Emulator::~Emulator() = default;

uint64_t Emulator::now() const {
    // A supplied clock wins, so tests control silences, frame gaps, held replies and slice
    // deadlines.
    if (options_.clockMs) return options_.clockMs();
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool Emulator::muted() const { return now() < mutedUntilMs_; }

// --- Wire ------------------------------------------------------------------------------------

void Emulator::receive(const uint8_t* data, std::size_t size) {
    // One timestamp serves the whole burst for the splitter's gap check, while the mute check
    // after each token reads the clock again.
    uint64_t t = now();
    if (t < mutedUntilMs_) {
        trace("->", data, size, "(ignored: silent)");
        return;
    }
    if (muted_) {
        // Coming back from silence: whatever was half received before is gone.
        muted_ = false;
        splitter_.reset();
    }
    Token token;
    for (std::size_t i = 0; i < size; ++i) {
        bool stale = false;
        // push() returns true once it holds a whole token. stale reports a partial frame thrown
        // away because of the gap, which can happen both when no token results and just before one
        // does.
        if (!splitter_.push(data[i], t, token, &stale)) {
            if (stale) trace("--", nullptr, 0, "half-received frame dropped (gap)");
            continue;
        }
        if (stale) trace("--", nullptr, 0, "half-received frame dropped (gap)");
        if (token.frame)
            handleFrame(token.bytes);
        else
            handleSingle(token.bytes[0]);
        if (now() < mutedUntilMs_) {
            // The frame just handled started a silence; the rest of this burst is lost with it.
            if (i + 1 < size) trace("->", data + i + 1, size - i - 1, "(ignored: silent)");
            return;
        }
    }
}

std::vector<uint8_t> Emulator::takeOutput() {
    std::vector<uint8_t> out;
    const uint64_t t = now();
    // Held bytes that are due come first, then the immediate output. Bytes not yet due stay in
    // held_ for a later call.
    while (!held_.empty() && held_.front().dueMs <= t) {
        out.push_back(held_.front().byte);
        held_.pop_front();
    }
    out.insert(out.end(), output_.begin(), output_.end());
    output_.clear();
    return out;
}

void Emulator::linkReset() {
    if (splitter_.inFrame()) trace("--", nullptr, 0, "half-received frame dropped (link reset)");
    splitter_.reset();
    output_.clear();
    // Only a go in progress is abandoned: a running or stopped target returns to Idle without the
    // stop trace, and its unpolled serial output is discarded. held_ is left alone.
    if (goState_ != GoState::Idle) {
        goState_ = GoState::Idle;
        serialOut_.clear();
    }
}

// Output the core transmitted before now is taken and thrown away, so it never reaches a poll. The
// fault plan, held replies and side-channel input are not touched.
void Emulator::powerOn() {
    cpu_->reset();
    info_.reset();
    breakpoints_.clear();
    splitter_.reset();
    output_.clear();
    serialOut_.clear();
    (void)cpu_->takeSerialOutput();
    goState_ = GoState::Idle;
    probeToggle_ = false;
}

// --- Faults ----------------------------------------------------------------------------------

void Emulator::setFaultPlan(const FaultPlan& plan) {
    faults_ = plan;
    flashImage_.clear();
    // The snapshot is the whole 64 KiB code space at arming time; later code writes do not change
    // what a power cycle restores.
    if (plan.powerCycleRestoresProgram) {
        flashImage_.resize(0x10000);
        for (uint32_t a = 0; a < 0x10000; ++a) flashImage_[a] = cpu_->code(uint16_t(a));
    }
    requests_ = 0;
    replies_ = 0;
    // Each refused handshake stands for several probes, 2 in Silent mode and 4 otherwise, so
    // refuseHandshakes 3 refuses the next 6 or 12 probes.
    refusedProbesLeft_ = plan.refuseHandshakes * (plan.refuseMode == FaultPlan::RefuseMode::Silent ? 2u : 4u);
    if (faults_.runStatus && goState_ == GoState::Running) stopTarget();
}

void Emulator::silenceFor(uint32_t ms) {
    // muted_ makes receive() reset the splitter once more on the first burst after the silence
    // ends.
    mutedUntilMs_ = now() + ms;
    muted_ = true;
    splitter_.reset();
}

void Emulator::powerCycle(uint32_t ms) {
    // The program survives only if the plan asks for it and the snapshot was taken. The size check
    // also covers a plan armed without that option.
    const bool keepProgram = faults_.powerCycleRestoresProgram && flashImage_.size() == 0x10000;
    const bool wipe = faults_.powerCycleWipesMemory;
    trace("--", nullptr, 0,
          keepProgram ? "power cycle, program kept, RAM lost" : wipe ? "power cycle, memory lost" : "power cycle");
    powerOn();
    // Both modes clear XDATA. A kept program also loses IRAM, while a wipe zeroes code and leaves
    // IRAM as powerOn() left it. With neither mode, code and XDATA carry over.
    if (keepProgram || wipe) {
        for (uint32_t a = 0; a < 0x10000; ++a) {
            cpu_->setCode(uint16_t(a), keepProgram ? flashImage_[a] : 0);
            cpu_->setXdata(uint16_t(a), 0);
        }
    }
    if (keepProgram) {
        for (unsigned a = 0; a < 0x100; ++a) cpu_->setIram(uint8_t(a), 0);
    }
    silenceFor(ms);
}

void Emulator::injectRunStatus(uint8_t status) {
    faults_.runStatus = status;
    if (goState_ == GoState::Running) stopTarget();
}

// Takes effect on the next step, which then resets the core instead of executing an instruction.
void Emulator::injectInternalReset() { faults_.internalReset = true; }

// --- Single bytes: probes, polls, break ------------------------------------------------------

void Emulator::handleSingle(uint8_t byte) {
    // Stopped counts as a go in progress too: the driver must poll until the output is drained and
    // the stop byte is sent before probes are answered again.
    if (goState_ != GoState::Idle) {
        if (byte == 0x11) {
            // Run-time poll: one byte of target output, the stop byte, or nothing.
            trace("->", &byte, 1, "poll");
            if (!serialOut_.empty()) {
                uint8_t b = serialOut_.front();
                serialOut_.pop_front();
                sendByte(b);
            } else if (goState_ == GoState::Stopped) {
                goState_ = GoState::Idle;
                sendByte(0x00);
            }
            return;
        }
        // A break answers 0x00 whether or not the target was still running, and discards output
        // not yet polled.
        if (byte == 0x1B) {
            trace("->", &byte, 1, "break");
            if (goState_ == GoState::Running) stopTarget();
            serialOut_.clear();
            goState_ = GoState::Idle;
            sendByte(0x00);
            return;
        }
        trace("->", &byte, 1, "(ignored)");
        return;
    }
    // 0x1B is a probe only on the Std variant; elsewhere an idle 0x1B is ignored.
    if (byte == 0x11 || (byte == 0x1B && variant_ == Variant::Std)) {
        trace("->", &byte, 1, "probe");
        answerProbe();
        return;
    }
    trace("->", &byte, 1, "(ignored)");
}

void Emulator::answerProbe() {
    // In Wrong mode a refused probe gets 0x00 whatever the toggle says, and the toggle does not
    // advance.
    if (refusedProbesLeft_ > 0) {
        --refusedProbesLeft_;
        if (faults_.refuseMode == FaultPlan::RefuseMode::Wrong) sendByte(0x00);
        else trace("--", nullptr, 0, "probe refused");
        return;
    }
    // Answers alternate 0x00, 0xFF, 0x00 and so on; a goodbye or power-on sets the sequence back
    // to 0x00.
    sendByte(probeToggle_ ? 0xFF : 0x00);
    probeToggle_ = !probeToggle_;
}

// --- Frames ----------------------------------------------------------------------------------

void Emulator::handleFrame(const std::vector<uint8_t>& f) {
    const bool isGo = f[0] == 0x08 && f[1] != 0x01;  // as dispatchFrame tells them apart
    // Only requests passing the plan's filters advance requests_: the lead byte when countOnlyLead
    // is nonzero, and go frames when countOnlyGo is set. Through counted_, only those requests
    // take part in reply numbering; other frames go straight to dispatchFrame().
    counted_ = (faults_.countOnlyLead == 0 || f[0] == faults_.countOnlyLead) && (!faults_.countOnlyGo || isGo);
    trace("->", f.data(), f.size());
    if (!counted_) {
        dispatchFrame(f);
        return;
    }
    ++requests_;
    // Request faults are checked in this order, and the first match replaces the request: a power
    // cycle, then a silence, then an injected negative ACK.
    if (faults_.powerCycleAtRequest && *faults_.powerCycleAtRequest == requests_) {
        powerCycle(faults_.powerCycleMs);
        return;
    }
    if (faults_.silentFromRequest && *faults_.silentFromRequest == requests_) {
        trace("--", nullptr, 0, "silence");
        silenceFor(faults_.silentMs);
        return;
    }
    if (faults_.nakRequests.count(requests_)) {
        sendAck(kStatusInjected);
        return;
    }
    dispatchFrame(f);
}

void Emulator::dispatchFrame(const std::vector<uint8_t>& f) {
    switch (f[0]) {
        case 0x10:
            if (f[1] == 0x02 && f[2] == 0xEE) {
                // Identification: version text in bytes 2-5.
                sendReply({0x06, 'V', uint8_t(kVersionText[0]), uint8_t(kVersionText[1]),
                           uint8_t(kVersionText[2]), uint8_t(kVersionText[3]), 0x04});
            } else if (f[1] == 0x03 && f[2] == 0xED) {
                // Goodbye: nothing to answer; the protocol is idle again.
                probeToggle_ = false;
            }
            // Anything else starting with 0x10 is not a command: no answer.
            return;
        case 0x04: handleRead(f); return;
        case 0x02: handleWrite(f); return;
        case 0x06: handleBreakpoint(f); return;
        case 0x08:
            if (f[1] == 0x01) handleRegisterRead(f);
            else handleGo(f);
            return;
        case 0x0C:
            // A step frame is checked only by its second byte; anything else there is answered as
            // a bad checksum.
            if (f[1] != 0xF4) {
                sendAck(kStatusBadChecksum);
                return;
            }
            handleStep();
            return;
        // Unknown lead bytes get no answer.
        default: return;
    }
}

void Emulator::handleRead(const std::vector<uint8_t>& f) {
    // A read has no negative answer: a bad request simply gets none.
    if (!checksumOk(f)) return;
    uint8_t space = f[1];
    // The address is big-endian in bytes 2 and 3. Space 0 stands for the PC and ignores the count
    // byte.
    uint16_t address = uint16_t(f[2] << 8 | f[3]);
    if (space == 0) {
        uint16_t pc = cpu_->pc();
        sendDataReply({uint8_t(pc >> 8), uint8_t(pc)});
        return;
    }
    // The count byte is the count: 0 asks for nothing and gets a data reply without data.
    std::vector<uint8_t> data;
    // An unknown space gets no reply, just like a bad checksum.
    if (!readSpace(space, address, f[4], data)) return;
    sendDataReply(std::move(data));
}

void Emulator::handleWrite(const std::vector<uint8_t>& f) {
    if (!checksumOk(f)) {
        sendAck(kStatusBadChecksum);
        return;
    }
    uint8_t space = f[1];
    uint16_t address = uint16_t(f[2] << 8 | f[3]);
    if (space == 0) {
        // Space 0 sets the PC from the address field and carries no data; a nonzero count byte is
        // refused.
        if (f[4] != 0) {
            sendAck(kStatusRefused);
            return;
        }
        // Setting the PC of a core in idle or power-down restarts it there: the low-power mode
        // is left the only way the hardware offers, through a reset. Without this a target
        // stopped by status 5 could never run again.
        if (cpu_->inIdle() || cpu_->inPowerDown()) cpu_->reset();
        cpu_->setPc(address);
        sendAck(kStatusOk);
        return;
    }
    // The data runs from byte 5 up to, but not including, the trailing checksum byte.
    std::vector<uint8_t> data(f.begin() + 5, f.end() - 1);
    sendAck(writeSpace(space, address, data) ? kStatusOk : kStatusRefused);
}

bool Emulator::readSpace(uint8_t space, uint16_t address, std::size_t count, std::vector<uint8_t>& out) {
    // An unknown space is refused whatever the count, an empty read included.
    const bool known = space == 1 || space == 2 || space == 4 || space == 5 || space == 7 ||
                       (space == kSystemSpace && variant_ == Variant::Bond);
    if (!known) return false;
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Addresses wrap at 16 bits, and the 256-byte spaces wrap within themselves: reading two
        // IRAM bytes at 0xFF returns 0xFF's content, then 0x00's.
        uint16_t a = uint16_t(address + i);
        switch (space) {
            case 1: out[i] = cpu_->iram(uint8_t(a)); break;
            case 2: out[i] = cpu_->xdata(a); break;
            case 4: out[i] = cpu_->direct(uint8_t(a)); break;
            case 5: out[i] = cpu_->code(a); break;
            case 7: out[i] = info_.read(a); break;
            case kSystemSpace: {
                // Big-endian word at 0x7804: bits 0-2 of its last byte say an interrupt
                // service routine is in progress.
                uint8_t isr = cpu_->inInterrupt() ? 0x01 : 0x00;
                // Only the byte at 0x7807 can be nonzero, and only inside an interrupt; reading
                // four bytes at 0x7804 then gives 00 00 00 01.
                out[i] = (a == kSystemWordAddress + 3) ? isr : 0x00;
                break;
            }
            default: return false;
        }
    }
    return true;
}

bool Emulator::writeSpace(uint8_t space, uint16_t address, const std::vector<uint8_t>& data) {
    // The info space takes the whole block and decides acceptance itself. The other spaces accept
    // any length, wrapping like readSpace().
    if (space == 7) return info_.write(address, data);
    if (space != 1 && space != 2 && space != 4 && space != 5) return false;
    for (std::size_t i = 0; i < data.size(); ++i) {
        uint16_t a = uint16_t(address + i);
        switch (space) {
            case 1: cpu_->setIram(uint8_t(a), data[i]); break;
            case 2: cpu_->setXdata(a, data[i]); break;
            case 4: cpu_->setDirect(uint8_t(a), data[i]); break;
            case 5: cpu_->setCode(a, data[i]); break;
        }
    }
    return true;
}

void Emulator::handleBreakpoint(const std::vector<uint8_t>& f) {
    if (!checksumOk(f)) {
        sendAck(kStatusBadChecksum);
        return;
    }
    // The set request has bytes 1-3 zero and the address big-endian in bytes 4-5. The table
    // reports whether it added the address, already had it, or had no room.
    if (f[1] == 0x00 && f[2] == 0x00 && f[3] == 0x00) {
        uint16_t address = uint16_t(f[4] << 8 | f[5]);
        switch (breakpoints_.set(address)) {
            case BreakpointTable::SetResult::Added: sendAck(kStatusOk); break;
            case BreakpointTable::SetResult::AlreadySet: sendAck(kStatusAlreadySet); break;
            case BreakpointTable::SetResult::Full: sendAck(kStatusFull); break;
        }
        return;
    }
    // Clear-all has one fixed pattern; every other shape is refused.
    if (f[1] == 0x03 && f[2] == 0x80 && f[3] == 0x00 && f[4] == 0x00 && f[5] == 0x00) {
        breakpoints_.clear();
        sendAck(kStatusOk);
        return;
    }
    sendAck(kStatusRefused);
}

void Emulator::handleRegisterRead(const std::vector<uint8_t>& f) {
    static const uint8_t kRequest[10] = {0x08, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xF7};
    // The request must match exactly, checksum included, so a frame of any other length or content
    // gets nothing.
    if (!std::equal(f.begin(), f.end(), kRequest)) return;  // no answer to a damaged request
    const Cpu8051& c = *cpu_;
    uint8_t psw = c.direct(0xD0);
    // Bits 3-4 of PSW select the register bank. Masked in place, they already give the bank's IRAM
    // base, so PSW 0x08 puts R0-R7 at 0x08-0x0F.
    uint8_t bank = psw & 0x18;
    uint16_t pc = c.pc();
    std::vector<uint8_t> reply{0x02, c.direct(0xE0), c.direct(0xF0)};
    for (int r = 0; r < 8; ++r) reply.push_back(c.iram(uint8_t(bank + r)));
    reply.insert(reply.end(), {c.direct(0x83), c.direct(0x82), uint8_t(pc >> 8), uint8_t(pc), psw});
    // The checksum covers the bytes so far plus SP, which is sent later, after the four uncovered
    // bytes. The reply ends with SP and then the checksum.
    uint8_t ck = uint8_t(-(sum(reply.data(), reply.size()) + c.direct(0x81)));
    // Four bytes outside the checksum: IE, IP, TCON, PCON.
    reply.insert(reply.end(), {c.direct(0xA8), c.direct(0xB8), c.direct(0x88), c.direct(0x87)});
    reply.push_back(c.direct(0x81));
    reply.push_back(ck);
    sendReply(std::move(reply));
}

void Emulator::handleGo(const std::vector<uint8_t>& f) {
    if (faults_.neverAnswerGo) {
        trace("--", nullptr, 0, "go swallowed");
        return;
    }
    if (!checksumOk(f)) {
        sendAck(kStatusBadChecksum);
        return;
    }
    // A go must carry 00 01 05 in bytes 1-3 and zeros in bytes 6-8; the start address is
    // big-endian in bytes 4-5.
    if (f[1] != 0x00 || f[2] != 0x01 || f[3] != 0x05 || f[6] || f[7] || f[8]) {
        sendAck(kStatusRefused);
        return;
    }
    // A target stopped but not yet polled back to Idle can be started again, and its unsent output
    // stays queued.
    if (goState_ == GoState::Running) {
        sendAck(kStatusBusy);
        return;
    }
    // The go is carried out before its ACK leaves, as a step is: a fault on the ACK (dropped,
    // corrupted, cut off) does not keep the target from running.
    cpu_->setPc(uint16_t(f[4] << 8 | f[5]));
    goState_ = GoState::Running;
    // A run status waiting to be reported means the target cannot run at all.
    if (faults_.runStatus) stopTarget();
    sendAck(kStatusOk);
}

void Emulator::handleStep() {
    if (faults_.neverAnswerStep) {
        trace("--", nullptr, 0, "step swallowed");
        return;
    }
    // A step is refused only while running. A stopped target's pending stop byte is forgotten,
    // since the step sets Idle.
    if (goState_ == GoState::Running) {
        sendAck(kStatusBusy);
        return;
    }
    goState_ = GoState::Idle;
    uint8_t mark = 0;
    if (faults_.internalReset) {
        faults_.internalReset = false;
        cpu_->reset();
        // The reset replaces the instruction. Only QmxBond marks it in the reply; other variants
        // report it like an ordinary step.
        if (variant_ == Variant::Bond) mark = kInternalResetMark;
    } else {
        executeOne();
    }
    collectSerialOutput();
    uint8_t status = kRunOk;
    // An injected status is reported once and then cleared. Otherwise a core left in idle or
    // power-down reports status 5.
    if (faults_.runStatus) {
        status = *faults_.runStatus;
        faults_.runStatus.reset();
    } else if (cpu_->inIdle() || cpu_->inPowerDown()) {
        status = kRunPowerDownOrIdle;
    }
    uint16_t pc = cpu_->pc();
    // The reply is an ACK with status 0, the new PC big-endian, the reset mark and the run status.
    sendAck(0x00, uint8_t(pc >> 8), uint8_t(pc), mark, status);
}

// --- Running ---------------------------------------------------------------------------------

void Emulator::executeOne() { info_.addMachineCycles(unsigned(cpu_->step())); }

namespace {

// Real microseconds for the slice budget, read even when a test clock is set.
uint64_t steadyUs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

void Emulator::service(uint64_t budgetUs, const std::atomic<bool>* attention) {
    if (goState_ != GoState::Running) return;
    // The side channel's waiting bytes reach the RX pin only while the target runs; the core
    // then paces them on the receiver's clock.
    if (!serialIn_.empty()) {
        // The queue is copied and emptied before the core gets the bytes, so input arriving later
        // queues behind them.
        const std::vector<uint8_t> bytes(serialIn_.begin(), serialIn_.end());
        serialIn_.clear();
        cpu_->receiveSerial(bytes.data(), bytes.size());
    }
    // The core runs in chunks between looks at the clock and at the attention flag (a chunk
    // takes about ten microseconds); a breakpoint stops before its instruction, also at the
    // first one of a go.
    constexpr uint64_t kChunk = 1024;
    Cpu8051& c = *cpu_;
    const uint64_t deadline = now() + options_.sliceMs;
    // 0 means no budget. A nonzero budget is measured on the steady clock, while the slice
    // deadline uses now().
    const uint64_t budgetEnd = budgetUs ? steadyUs() + budgetUs : 0;
    Cpu8051::RunOptions run;
    run.breakpoints = breakpoints_.words();
    run.stopAtIdle = true;
    uint64_t cycles = 0;
    for (uint64_t left = options_.sliceInstructions; left > 0;) {
        // With 50000 instructions a slice is 48 full chunks and one of 848, unless a stop, the
        // attention flag or a deadline comes first.
        run.maxSteps = left < kChunk ? left : kChunk;
        const Cpu8051::RunResult r = c.run(run);
        cycles += r.cycles;
        left -= r.steps;
        // Any stop other than reaching the step limit ends the go.
        if (r.stop != Cpu8051::Stop::Limit) {
            stopTarget();
            break;
        }
        if (left == 0) break;
        // Relaxed load: the flag only asks for an early return, and seeing it late costs at most
        // one more chunk.
        if (attention && attention->load(std::memory_order_relaxed)) break;
        if (now() >= deadline || (budgetEnd && steadyUs() >= budgetEnd)) break;
    }
    // Cycles are added once per slice, and output is collected even when the slice ended at a
    // breakpoint.
    info_.addMachineCycles(cycles);
    collectSerialOutput();
}

void Emulator::stopTarget() {
    // Only a running target moves to Stopped; the stop byte then waits for a poll.
    if (goState_ == GoState::Running) {
        goState_ = GoState::Stopped;
        trace("--", nullptr, 0, "target stopped");
    }
}

void Emulator::collectSerialOutput() {
    for (uint8_t b : cpu_->takeSerialOutput()) {
        if (copyTargetSerial_) {
            // The copy and the poll queue each keep the newest 65536 bytes, dropping the oldest.
            if (serialCopy_.size() >= kSerialBacklog) serialCopy_.pop_front();
            serialCopy_.push_back(b);
        }
        // 0x00 and 0xFF would read as the stop byte on the wire; they cannot be carried.
        if (b == 0x00 || b == 0xFF) continue;
        if (serialOut_.size() >= kSerialBacklog) serialOut_.pop_front();
        serialOut_.push_back(b);
    }
}

std::size_t Emulator::targetSerialInputWaiting() const { return serialIn_.size() + cpu_->serialInputPending(); }

std::size_t Emulator::sendToTargetSerial(const uint8_t* data, std::size_t size) {
    const std::size_t waiting = targetSerialInputWaiting();
    // Room counts bytes waiting here and at the core's pin together: with 4000 waiting, a 200-byte
    // write takes 96 and counts 104 as dropped.
    const std::size_t room = waiting < kTargetSerialInputLimit ? kTargetSerialInputLimit - waiting : 0;
    const std::size_t taken = std::min(size, room);
    serialIn_.insert(serialIn_.end(), data, data + taken);
    serialInDropped_ += size - taken;
    return taken;
}

std::vector<uint8_t> Emulator::takeTargetSerialOutput() {
    std::vector<uint8_t> out(serialCopy_.begin(), serialCopy_.end());
    serialCopy_.clear();
    return out;
}

// --- Replies ---------------------------------------------------------------------------------

void Emulator::sendAck(uint8_t status, uint8_t r1, uint8_t r2, uint8_t r3, uint8_t r4) {
    // ACKs are seven bytes: 0x06, the status, four result bytes and 0x04.
    sendReply({0x06, status, r1, r2, r3, r4, 0x04});
}

void Emulator::sendDataReply(std::vector<uint8_t> payload) {
    payload.insert(payload.begin(), 0x02);
    // The checksum makes the reply sum to zero: 02 12 34 sums to 0x48, so B8 follows.
    payload.push_back(uint8_t(-sum(payload.data(), payload.size())));
    sendReply(std::move(payload));
}

void Emulator::sendReply(std::vector<uint8_t> reply) {
    // Replies to uncounted requests bypass reply numbering and every reply fault.
    if (!counted_) {
        trace("<-", reply.data(), reply.size());
        emit(reply, 0);
        return;
    }
    ++replies_;
    if (faults_.dropReplies.count(replies_)) {
        trace("<-", reply.data(), reply.size(), "(dropped)");
        return;
    }
    if (faults_.corruptReplies.count(replies_)) {
        // The chosen byte is inverted; a negative or too large corruptByte picks the last byte.
        std::size_t k = faults_.corruptByte >= 0 && std::size_t(faults_.corruptByte) < reply.size()
                            ? std::size_t(faults_.corruptByte)
                            : reply.size() - 1;
        reply[k] = uint8_t(~reply[k]);
        trace("<-", reply.data(), reply.size(), "(corrupted)");
    } else if (faults_.cutReplies.count(replies_)) {
        // A cut reply sends only its first half, 3 of an ACK's 7 bytes, and then goes silent.
        // Noise, lateness and duplication are not applied to it.
        reply.resize(reply.size() / 2);
        trace("<-", reply.data(), reply.size(), "(cut off)");
        emit(reply, 0);
        silenceFor(faults_.cutMs);
        return;
    } else {
        trace("<-", reply.data(), reply.size());
    }
    // Noise is emitted without a delay of its own, ahead of the reply.
    if (faults_.garbageBeforeReplies.count(replies_)) {
        static const std::vector<uint8_t> kNoise{0x5A, 0xC3, 0x17};
        trace("<-", kNoise.data(), kNoise.size(), "(noise)");
        emit(kNoise, 0);
    }
    const bool late = faults_.lateReplies.count(replies_) != 0;
    if (late) trace("--", nullptr, 0, "reply held back");
    emit(reply, late ? faults_.lateMs : 0);
    // A duplicate follows with the same delay as the original.
    if (faults_.duplicateReplies.count(replies_)) {
        trace("<-", reply.data(), reply.size(), "(duplicate)");
        emit(reply, late ? faults_.lateMs : 0);
    }
}

void Emulator::emit(const std::vector<uint8_t>& bytes, uint64_t delayMs) {
    // With no delay and no trickle, bytes go straight to output_; otherwise each byte gets its own
    // due time in held_.
    if (delayMs == 0 && faults_.trickleMs == 0) {
        output_.insert(output_.end(), bytes.begin(), bytes.end());
        return;
    }
    // A late reply is overtaken by the replies sent after it; trickled bytes keep their order.
    uint64_t due = now() + delayMs;
    // With trickleMs 5, at 1000 ms and nothing held, three bytes come due at 1005, 1010 and 1015.
    if (delayMs == 0) {
        for (const HeldByte& h : held_) due = std::max(due, h.dueMs);
    }
    for (uint8_t b : bytes) {
        due += faults_.trickleMs;
        auto at = held_.end();
        while (at != held_.begin() && std::prev(at)->dueMs > due) --at;
        held_.insert(at, {due, b});
    }
}

void Emulator::sendByte(uint8_t byte) {
    trace("<-", &byte, 1);
    // Single-byte answers bypass reply numbering and faults.
    output_.push_back(byte);
}

void Emulator::trace(const char* direction, const uint8_t* data, std::size_t size, const char* note) {
    if (!trace_) return;
    std::string line = direction;
    // Room for a space, two hex digits and the terminator.
    char hex[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, " %02X", data[i]);
        line += hex;
    }
    if (note) {
        line += ' ';
        line += note;
    }
    trace_(line);
}

}  // namespace qmx::emu
