// The emulator's command set: memory commands per host space and the fixed commands.
#include <cstring>

#include "link/emulator_link.h"
#include "qmx/host_interface.h"
#include "variants/variant.h"

namespace qmx {

namespace {

// Time limit handed to receiveDataReply for each byte of the two-byte PC reply.
constexpr unsigned kPcByteMs = 300;
// The register reply's first field is waited for with this limit and every later field with
// kRegisterFieldMs; the lead byte before them is awaited separately by waitDataLead.
constexpr unsigned kFirstRegisterMs = 100;
constexpr unsigned kRegisterFieldMs = 3000;
// Address in the system space of the four-byte word that ReadSystemWord fetches.
constexpr uint32_t kSystemWordAddress = 0x7804;
// Length of each identification text that ReadEmulatorInfo reads; the terminator is written at
// this index, so each text buffer must hold at least 16 chars.
constexpr uint32_t kInfoTextLength = 15;

// The failure value of a memory command: the start address with the host space's tag.
uint32_t tagged(uint8_t tag, uint32_t address) { return (static_cast<uint32_t>(tag) << 24) | (address & 0x00FFFFFF); }
// Keeps only the low 16 bits: the top byte of a host address carries the space tag that tagged()
// also uses, so 0xFF001234 goes out as 0x1234.
uint32_t emulatorAddress(uint32_t address) { return address & 0xFFFF; }

// 04 00 00 00 00 FC -> 02 pcHi pcLo ck
class ReadPcExchange : public Exchange {
public:
    // The send time is taken before the request goes out so that the reply window counts from
    // sending; pc_ changes only on Ok, so a failed attempt leaves it as the last good one (0 at
    // first).
    Outcome exchange(LinkSession& link) override {
        const uint32_t sentAt = link.now();
        if (!link.LinkSend(kReadPcCommand)) return Outcome::SendFailed;
        uint8_t bytes[2] = {};
        const Outcome reply = link.receiveDataReply(sentAt, bytes, 2, kPcByteMs);
        if (reply == Outcome::Ok) pc_ = static_cast<uint32_t>(bytes[0]) << 8 | bytes[1];
        return reply;
    }
    // Host form of the PC, tagged in the top byte as SessionFlags::currentPc keeps it: reply bytes
    // 12 34 give 0xFF001234.
    uint32_t result() const { return 0xFF000000u | pc_; }
    // The failure value is the tag alone, PC 0.
    uint32_t failure() const { return 0xFF000000u; }

private:
    uint32_t pc_ = 0;
};

// 08 01 00 00 00 00 00 00 00 F7 -> 02 ACC B R0..R7 DPH DPL PCH PCL PSW x x x x SP ck
// The four x bytes are not part of the checksum.
class ReadRegistersExchange : public Exchange {
public:
    // The link is kept so that afterReconnect can refresh the cycle count.
    explicit ReadRegistersExchange(EmulatorLink& link) : link_(link) {}

    Outcome exchange(LinkSession& link) override {
        const uint32_t sentAt = link.now();
        if (!link.LinkSend(kReadRegistersCommand)) return Outcome::SendFailed;
        const Outcome lead = link.waitDataLead(sentAt);
        if (lead != Outcome::Ok) return lead;
        uint8_t acc, b, dph, dpl, pch, pcl, psw, sp, checksum, ignored[4];
        uint8_t r[8];
        struct Field { uint8_t* to; unsigned size; bool summed; };
        const Field fields[] = {{&acc, 1, true},  {&b, 1, true},   {r, 8, true},          {&dph, 1, true},
                                {&dpl, 1, true},  {&pch, 1, true}, {&pcl, 1, true},       {&psw, 1, true},
                                {ignored, 4, false}, {&sp, 1, true}, {&checksum, 1, true}};
        // The lead byte was consumed by waitDataLead, so the sum starts with it; a good frame
        // makes lead, summed fields and checksum add up to 0 mod 256: lead 02 with fields summing
        // to 0xF0 needs checksum 0x0E, since 0x02 + 0xF0 + 0x0E = 0x100.
        uint8_t sum = kLeadData;
        unsigned timeoutMs = kFirstRegisterMs;
        for (const Field& f : fields) {
            // A short field ends the attempt as NoReply; whatever part of the frame did arrive is
            // dropped by run's DiscardInput before the next try.
            if (link.LinkReceive(f.to, f.size, timeoutMs) != f.size) return Outcome::NoReply;
            timeoutMs = kRegisterFieldMs;
            if (f.summed)
                for (unsigned i = 0; i < f.size; ++i) sum = static_cast<uint8_t>(sum + f.to[i]);
        }
        if (sum != 0) return Outcome::BadFrame;
        // Only a frame whose sum checks out reaches copy_, so a failed attempt leaves the last
        // good set in place.
        std::memcpy(copy_.r, r, 8);
        copy_.pc = 0xFF000000u | static_cast<uint32_t>(pch) << 8 | pcl;
        copy_.sp = sp;
        copy_.psw = psw;
        copy_.b = b;
        copy_.acc = acc;
        copy_.dpl = dpl;
        copy_.dph = dph;
        return Outcome::Ok;
    }
    // The count is brought up to date again before the registers are asked for once more.
    void afterReconnect() override { link_.ReadCycleCounter(); }
    const RegisterCopy& registers() const { return copy_; }

private:
    EmulatorLink& link_;
    RegisterCopy copy_;
};

// 06 ... -> ACK; status 0 or 4 is success, any other status is a final "no".
class BreakpointExchange : public Exchange {
public:
    // The request is held by value so that run can send it again after a reconnection.
    explicit BreakpointExchange(const std::array<uint8_t, 7>& request) : request_(request) {}
    Outcome exchange(LinkSession& link) override {
        if (!link.LinkSend(request_)) return Outcome::SendFailed;
        AckReply ack;
        const Outcome reply = link.WaitAckReply(ack);
        if (reply != Outcome::Ok) return reply;
        return ack.status() == 0 || ack.status() == 4 ? Outcome::Ok : Outcome::Refused;
    }
    // These two give SetBreakpoint and ClearBreakpoints their bool answers.
    bool result() const { return true; }
    bool failure() const { return false; }

private:
    std::array<uint8_t, 7> request_;
};

}  // namespace

// ---- Memory commands --------------------------------------------------------------------

uint32_t EmulatorLink::ReadData(uint32_t address, uint8_t* buffer, uint32_t count) {
    // A low byte below 0x80 picks the variant's lower data space, 0x80 and above the direct space:
    // 0xF0000081 reads direct address 0x81.
    const uint8_t space = (address & 0xFF) < 0x80 ? c_.variant.dataLowSpace : uint8_t{kSpaceDirect};
    // On failure the host gets the start address tagged with the DATA space, never 0.
    return readSucceeded(space, buffer, emulatorAddress(address), count) ? 0 : tagged(QMX_SPACE_DATA, address);
}

uint32_t EmulatorLink::WriteData(uint32_t address, const uint8_t* data, uint32_t count) {
    // The same 0x80 split as ReadData decides the space.
    const bool sfr = (address & 0xFF) >= 0x80;
    const uint8_t space = sfr ? uint8_t{kSpaceDirect} : c_.variant.dataLowSpace;
    const bool ok = writeSucceeded(space, data, emulatorAddress(address), count);
    if (sfr) c_.registersValid = false;  // an SFR write may change any register
    return ok ? 0 : tagged(QMX_SPACE_DATA, address);
}

uint32_t EmulatorLink::ReadIdata(uint32_t address, uint8_t* buffer, uint32_t count) {
    return readSucceeded(kSpaceIndirect, buffer, emulatorAddress(address), count) ? 0 : tagged(QMX_SPACE_IDATA, address);
}

uint32_t EmulatorLink::WriteIdata(uint32_t address, const uint8_t* data, uint32_t count) {
    return writeSucceeded(kSpaceIndirect, data, emulatorAddress(address), count) ? 0 : tagged(QMX_SPACE_IDATA, address);
}

uint32_t EmulatorLink::ReadXdata(uint32_t address, uint8_t* buffer, uint32_t count) {
    return readSucceeded(kSpaceExternal, buffer, emulatorAddress(address), count) ? 0 : tagged(QMX_SPACE_XDATA, address);
}

uint32_t EmulatorLink::WriteXdata(uint32_t address, const uint8_t* data, uint32_t count) {
    return writeSucceeded(kSpaceExternal, data, emulatorAddress(address), count) ? 0 : tagged(QMX_SPACE_XDATA, address);
}

uint32_t EmulatorLink::ReadCode(uint32_t address, uint8_t* buffer, uint32_t count) {
    return readSucceeded(kSpaceCode, buffer, emulatorAddress(address), count) ? 0 : tagged(QMX_SPACE_CODE, address);
}

uint32_t EmulatorLink::WriteCode(uint32_t address, const uint8_t* data, uint32_t count) {
    return writeSucceeded(kSpaceCode, data, emulatorAddress(address), count) ? 0 : tagged(QMX_SPACE_CODE, address);
}

// 0 when all four bytes arrived; any other value counts as a failed read, as startsInInterrupt
// treats it.
uint32_t EmulatorLink::ReadSystemWord(uint8_t word[4]) {
    return readSucceeded(kSpaceSystem, word, kSystemWordAddress, 4) ? 0 : tagged(QMX_SPACE_CODE, kSystemWordAddress);
}

// nullopt on a failed read, so a byte that reads 0 stays distinct from a failure.
std::optional<uint8_t> EmulatorLink::ReadInfoByte(uint32_t address) {
    uint8_t value = 0;
    if (!readSucceeded(kSpaceInfo, &value, address, 1)) return std::nullopt;
    return value;
}

// ---- Fixed commands ---------------------------------------------------------------------

uint32_t EmulatorLink::ReadPc() {
    ReadPcExchange command;
    return transact(command);
}

// Unlike ReadPc, a failure comes back as nullopt, which lets GoTarget tell a lost link from a PC.
std::optional<uint32_t> EmulatorLink::tryReadPc() {
    ReadPcExchange command;
    if (!run(command)) return std::nullopt;
    return command.result();
}

// The outcome is not passed on; the write goes through writeSucceeded's own recovery.
void EmulatorLink::WritePc(uint32_t address) {
    // A write request to the PC space with count 0: the address field is the new PC.
    writeSucceeded(kSpacePc, nullptr, emulatorAddress(address), 0);
}

// The cycle count is brought up to date first; ReadCycleCounter returns at once when the count is
// already fresh.
std::optional<RegisterCopy> EmulatorLink::ReadRegisters() {
    ReadCycleCounter();
    ReadRegistersExchange command(*this);
    if (!run(command)) return std::nullopt;
    return command.registers();
}

void EmulatorLink::WriteRegisters(const RegisterCopy& registers) {
    const RegisterCopy r = registers;  // `registers` may be the driver's own copy
    // The PC goes first, then each SFR in its own one-byte write.
    WritePc(r.pc);
    const struct { uint8_t sfr; uint8_t value; } sfrs[] = {
        {0x81, r.sp}, {0xD0, r.psw}, {0xF0, r.b}, {0xE0, r.acc}, {0x82, r.dpl}, {0x83, r.dph},
    };
    // Each SFR address lands in the low byte, 0x80 or above, so WriteData routes it to the direct
    // space and clears registersValid.
    for (const auto& s : sfrs) WriteData(0xF0000000u | s.sfr, &s.value, 1);
    // R0..R7 go in one eight-byte write to the bank that registerBankBase derives from PSW, after
    // PSW itself was written.
    WriteData(0xF0000000u | registerBankBase(r.psw), r.r, 8);
}

bool EmulatorLink::SetBreakpoint(uint32_t address) {
    BreakpointExchange command(setBreakpointCommand(address));
    return transact(command);
}

bool EmulatorLink::ClearBreakpoints() {
    BreakpointExchange command(kClearBreakpointsCommand);
    return transact(command);
}

uint64_t EmulatorLink::ReadCycleCounter() {
    LinkSession hold = session();  // the counter and its fresh flag change together
    CycleCounter& counter = c_.cycleCounter;
    // A fresh count is answered without an exchange; beginRun and reset clear fresh, so the first
    // call after a go, step or reset reads the emulator.
    if (counter.fresh) return counter.current;
    uint8_t bytes[5] = {};
    // On a failed read the old count is returned and fresh stays false, so the next call tries
    // again.
    if (!readSucceeded(kSpaceInfo, bytes, kInfoCycleCounter, 5)) return counter.current;
    // Variants without keepsCycleCount still mark the count fresh but never change current, so
    // they keep answering its last value (0 after a reset).
    if (c_.variant.keepsCycleCount) counter.current = decodeCycleCount(bytes);
    counter.fresh = true;
    return counter.current;
}

void EmulatorLink::ReadEmulatorInfo() {
    struct Text { char* buffer; uint32_t address; char check; };
    const Text texts[] = {
        {info_.emulatorId, kInfoEmulatorId, 'N'},
        {info_.emulatorType, kInfoEmulatorType, 'Q'},
        {info_.mcuType, kInfoMcuType, 0},
    };
    // A read that fails leaves the text as it was: with the link down the About dialog shows
    // the texts of the last successful reads.
    for (const Text& t : texts) {
        uint8_t text[kInfoTextLength] = {};
        // A failed read leaves that buffer untouched and moves on to the next text.
        if (!readSucceeded(kSpaceInfo, text, t.address, kInfoTextLength)) continue;
        std::memset(t.buffer, 0, sizeof info_.mcuType);
        std::memcpy(t.buffer, text, kInfoTextLength);
        // The 15 copied bytes fill indexes 0 to 14, so the terminator goes at index 15.
        t.buffer[kInfoTextLength] = '\0';
        // A text whose first char differs from its check char is emptied; the MCU type has no
        // check char and is kept as read.
        if (t.check && t.buffer[0] != t.check) t.buffer[0] = '\0';
    }
}

void EmulatorLink::ResetTargetState() {
    // The cycle count is marked stale before the PC write and zeroed, with its start, after it.
    targetLine_.clear();  // the program starts over: a line it had begun is abandoned
    c_.cycleCounter.fresh = false;
    WritePc(0);
    c_.cycleCounter.reset();
}

}  // namespace qmx
