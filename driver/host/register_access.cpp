// Host register requests. The driver answers from its copy of the register set and reloads it
// only when it is stale; a write of any register writes the whole set back.
#include <cstring>
#include <optional>

#include "host/driver.h"

namespace qmx {

namespace {

enum : uint32_t {
    kRegisterR7 = 7,
    kRegisterAcc = 0x14,
    kRegisterDptr = 0x18,
    kRegisterPc = 0x500,
};

enum : uint32_t { kStatusOk = 0, kStatusRefused = 1, kStatusNotServed = 3 };

}  // namespace

bool Driver::refreshRegisters() {
    if (flags.registersValid || flags.targetRunning) return true;
    const std::optional<uint32_t> pc = link.tryReadPc();
    if (!pc) return false;  // a PC the target never had is not stored
    registers.pc = *pc;
    flags.currentPc = *pc;
    loadRegisters();
    return true;
}

void Driver::loadRegisters() {
    const std::optional<RegisterCopy> read = link.ReadRegisters();
    if (!read) return;
    registers = *read;
    flags.currentPc = read->pc;
    flags.registersValid = true;
}

void Driver::storeRegisterCopy(const RegisterCopy& record) {
    // The link's register write sends the PC first, then the SFRs and the bank's R0-R7: one
    // WritePc in all (currentPc is left alone).
    registers = record;
    link.WriteRegisters(registers);
    // R0-R7 are internal RAM bytes too: the memory views must not show the old ones.
    cache.cacheInvalidate(QMX_SPACE_DATA << 24 | registerBankBase(registers.psw), 8);
}

uint32_t Driver::AG_RegAcc(uint32_t code, uint32_t number, void* buffer) {
    if (flags.targetRunning && !(flags.featureBits & 2u)) return kStatusRefused;
    if (flags.linkLost) return kStatusRefused;
    auto* bytes = static_cast<uint8_t*>(buffer);
    switch (code & 0xFFFF) {
        case 1:
            refreshRegisters();
            if (bytes) {
                if (number <= kRegisterR7) {
                    bytes[0] = registers.r[number];
                } else if (number == kRegisterAcc) {
                    bytes[0] = registers.acc;
                } else if (number == kRegisterDptr) {
                    bytes[0] = registers.dpl;
                    bytes[1] = registers.dph;
                } else if (number == kRegisterPc) {
                    const uint32_t pc = registers.pc;
                    std::memcpy(bytes, &pc, sizeof pc);
                }
            }
            break;
        case 2:
            if (!bytes) return kStatusOk;
            if (number <= kRegisterR7 || number == kRegisterAcc || number == kRegisterDptr) {
                // The whole set is written back: it must be the target's, not a stale copy
                // that would undo changes made since (memory edits, a reset, a load).
                refreshRegisters();
                if (number <= kRegisterR7) {
                    registers.r[number] = bytes[0];
                } else if (number == kRegisterAcc) {
                    registers.acc = bytes[0];
                } else {
                    registers.dpl = bytes[0];
                    registers.dph = bytes[1];
                }
                storeRegisterCopy(registers);
            } else if (number == kRegisterPc) {
                uint32_t pc;
                std::memcpy(&pc, bytes, sizeof pc);
                flags.currentPc = pc;
                registers.pc = pc;
                link.WritePc(pc);
            } else {
                return kStatusOk;  // not a register served here: nothing written
            }
            break;
        default: return kStatusNotServed;
    }
    reportIfLinkLost();
    return kStatusOk;
}

uint32_t Driver::AG_AllReg(uint32_t code, void* /*record*/) {
    if (flags.targetRunning && !(flags.featureBits & 2u)) return kStatusRefused;
    if (flags.linkLost) return kStatusRefused;
    switch (code & 0xFFFF) {
        case 1: refreshRegisters(); break;
        case 2:
            // The driver's own copy is written back and trusted from then on; a stale copy is
            // read first, so that the write changes nothing the target did meanwhile.
            refreshRegisters();
            storeRegisterCopy(registers);
            flags.registersValid = true;
            break;
        default: return kStatusNotServed;
    }
    reportIfLinkLost();
    return kStatusOk;
}

}  // namespace qmx
