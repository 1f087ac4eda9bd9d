// The emulator link: transactions, connection and the emulator's command set, over the one
// SerialPort of a driver. It is given a narrow LinkContext and reports upwards through
// LinkEvents; it never sees the driver object.
//
// Transactions. Every command is one Exchange (request and reply) run by run() with the link
// mutex held: if the link was given up (`linkLost`) nothing is sent and the command returns
// its failure value; a failed exchange rebuilds the link with ConnectLink() and sends the same
// request again, as recoveryFor() decides (transaction.h). Steps and goes are exchanges too.
//
// Memory commands take the host's address (space tag in bits 31..24, the emulator address in
// bits 15..0) and return 0 on success or, when the link gives up, the start address with the
// tag of the host space in bits 31..24. A write carries at most 256 bytes per call, a read at
// most 255 (its frame's count byte cannot say 256); the callers cut larger requests into pieces.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "link/link_context.h"
#include "link/link_session.h"
#include "link/register_copy.h"
#include "link/run_exchanges.h"
#include "link/transaction.h"

namespace qmx {

// The three identification texts of the emulator, for the About dialog.
struct EmulatorInfo {
    char emulatorId[32] = {};    // valid when it starts with 'N'
    char emulatorType[32] = {};  // valid when it starts with 'Q'
    char mcuType[32] = {};
};

class EmulatorLink {
public:
    explicit EmulatorLink(const LinkContext& context);
    EmulatorLink(const EmulatorLink&) = delete;
    EmulatorLink& operator=(const EmulatorLink&) = delete;

    // ---- Transactions -------------------------------------------------------------------
    // Holds the link (the link mutex) while it lives.
    LinkSession session();
    // Runs `exchange` as a transaction; true when it succeeded, false when the link gave up
    // (or rebuilt the link and the exchange is not to be sent again).
    bool run(Exchange& exchange);
    // Runs a command type with `result()` and `failure()`: the one or the other.
    template <class Command>
    auto transact(Command& command) -> decltype(command.result()) {
        return run(command) ? command.result() : command.failure();
    }

    // Reads `count` (1..255) bytes of emulator `space` at `address` into `buffer`: 0, or
    // `address` on failure. A resend fills `buffer` again from its start. A larger count is
    // refused without a transaction: the frame's count byte carries 1..255, and 256 would go
    // out as 0, a read of nothing.
    uint32_t ReadBlock(uint8_t space, uint8_t* buffer, uint32_t address, uint32_t count);
    // Writes `count` (0..256) bytes: code as one burst, other spaces a byte at a time with
    // 10 ms pauses. 0, or `address` on failure (also for a negative ACK).
    uint32_t WriteBlock(uint8_t space, const uint8_t* data, uint32_t address, uint32_t count);
    // The same two, answering whether the transfer succeeded.
    bool readSucceeded(uint8_t space, uint8_t* buffer, uint32_t address, uint32_t count);
    bool writeSucceeded(uint8_t space, const uint8_t* data, uint32_t address, uint32_t count);
    // The most bytes one read or one write carries.
    static constexpr uint32_t kMaxReadCount = 255;
    static constexpr uint32_t kMaxWriteCount = 256;

    // ---- Connection ---------------------------------------------------------------------
    // Opens the configured port, pulses RTS, handshakes (asking the user after every ten
    // failed attempts), identifies the emulator, announces the connection and writes the
    // configuration bytes. 0 on success; 1 when the port cannot be opened, the user stopped
    // the session, or the identification reply was short (the link is then lost).
    int ConnectLink();
    // 0 when an emulator answers on COM`portNumber` at 9600 baud. Leaves the port open
    // (DisconnectLink closes it). Takes no lock: only for a search while the link is down.
    int ProbePort(int portNumber);
    // Probes COM1..COM8 in order, each closed again after its probe; the first port that
    // answers, or 0. Does nothing (0) while the port is open or another search runs.
    int SearchPorts();
    // Says goodbye to an emulator that still answers, sets `linkLost`, closes the port.
    void DisconnectLink();
    // The emulator's version text from the last identification (4 characters).
    const char* emulatorVersion() const { return emulatorVersion_; }
    // Failed handshake attempts of the last ConnectLink (0: the emulator answered at once).
    int lastHandshakeFailures() const { return lastHandshakeFailures_; }
    // Bytes found waiting before a request or behind its reply, and dropped (stale answers,
    // line noise), since the link was made.
    uint64_t staleBytesDropped() const { return staleBytesDropped_; }

    static constexpr int kAttemptsBeforeDialog = 10;
    static constexpr int kProbeBaudRate = 9600;
    static constexpr int kSearchFirstPort = 1;
    static constexpr int kSearchLastPort = 8;

    // ---- Memory commands (host address in, tagged failure address out) -----------------
    // DATA: offsets 0x00-0x7F as internal RAM (the variant's space), 0x80-0xFF as SFRs, by the
    // start offset.
    uint32_t ReadData(uint32_t address, uint8_t* buffer, uint32_t count);
    uint32_t WriteData(uint32_t address, const uint8_t* data, uint32_t count);
    uint32_t ReadIdata(uint32_t address, uint8_t* buffer, uint32_t count);
    uint32_t WriteIdata(uint32_t address, const uint8_t* data, uint32_t count);
    // XDATA and PDATA.
    uint32_t ReadXdata(uint32_t address, uint8_t* buffer, uint32_t count);
    uint32_t WriteXdata(uint32_t address, const uint8_t* data, uint32_t count);
    // Reads `count` (1..255) bytes of code.
    uint32_t ReadCode(uint32_t address, uint8_t* buffer, uint32_t count);
    uint32_t WriteCode(uint32_t address, const uint8_t* data, uint32_t count);
    // QmxBond: the 4-byte interrupt-service status word (system space 0x15, 0x7804).
    uint32_t ReadSystemWord(uint8_t word[4]);
    // One information-space byte (the configuration read-back of the Target Setup dialog), or
    // nothing when the link gives up. Unlike the memory commands it returns no address: a
    // failed read of address 0 would look like a success.
    std::optional<uint8_t> ReadInfoByte(uint32_t address);

    // ---- Fixed commands -----------------------------------------------------------------
    // 0xFF000000 | PC; 0xFF000000 when the link gives up.
    uint32_t ReadPc();
    // 0xFF000000 | PC, or nothing when the link gives up.
    std::optional<uint32_t> tryReadPc();
    // Sets the PC to bits 15..0 of `address`.
    void WritePc(uint32_t address);
    // The core registers (the cycle counter is brought up to date first); nothing when the
    // link gives up.
    std::optional<RegisterCopy> ReadRegisters();
    // PC, then SP, PSW, B, ACC, DPL, DPH as single SFR writes, then R0-R7 into the bank
    // that `registers.psw` selects.
    void WriteRegisters(const RegisterCopy& registers);
    // Status 0 or 4 is success; any other status fails without a reconnection.
    bool SetBreakpoint(uint32_t address);
    bool ClearBreakpoints();
    // The emulator's cycle count (read only when not fresh); the last value on failure.
    // QmxBond reads it under the same rule but keeps no value.
    uint64_t ReadCycleCounter();
    // Reads the emulator ID, emulator type and MCU type texts.
    void ReadEmulatorInfo();
    const EmulatorInfo& emulatorInfo() const { return info_; }
    // The target was reset: PC 0, the target's unfinished text line dropped, cycle counter
    // cleared. (What the host side knew of the target is its own to drop.)
    void ResetTargetState();
    // Forgets a text line the target had begun (a new session starts).
    void forgetTargetLine() { targetLine_.clear(); }

    // ---- Executing target code (run_exchanges.cpp) --------------------------------------
    // Executes one instruction at `pcBefore` (the PC the target is at): its report, or nothing
    // when the link was lost or gave up. A step the emulator refused is sent again after a
    // reconnection, a bounded number of times. A step whose reply was lost or damaged is sent
    // again only when the emulator's PC, read after the reconnection, is still `pcBefore`;
    // otherwise it was carried out and the report holds that PC (and no run status).
    std::optional<StepReport> Step(uint32_t pcBefore);
    // Runs the target from `pc` until it stops, passing its text lines up. The go frame is sent
    // at most once: not at all when a break is already requested; after an acknowledgement
    // that went astray the link is rebuilt and the caller decides about another go.
    GoEnd Go(uint32_t pc);

private:
    void rtsPulse(LinkSession& link);
    // One handshake attempt: two probes with complementary answers.
    bool handshake(LinkSession& link);
    void writeConfiguration();
    // Sends the identification command and takes the version text from a well-formed reply.
    enum class Identification { Ok, Short, Malformed };
    Identification identify(LinkSession& link);

    LinkContext c_;
    LineBuffer targetLine_;  // touched by the running step or go only
    char emulatorVersion_[5] = {};
    EmulatorInfo info_;
    int lastHandshakeFailures_ = 0;
    std::atomic<uint64_t> staleBytesDropped_{0};
    bool writingConfiguration_ = false;  // touched only by the thread that holds the link
    std::atomic<bool> searching_{false};
};

}  // namespace qmx
