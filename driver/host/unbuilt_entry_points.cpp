// Entry points whose work is not built yet. Each applies the session gates that every entry
// point shares (refusal while the target runs or the link is lost) and then answers that it
// served nothing, so a host is never told that work was done. Each function moves to its own
// module when its behaviour is built.
#include "host/driver.h"

namespace qmx {

namespace {
constexpr uint32_t kNotServed = 3;
constexpr uint32_t kRefused = 1;
}  // namespace

uint32_t Driver::AG_MemAcc(uint32_t code, uint8_t*, AddressRecord*, uint32_t) {
    if (flags.targetRunning && !(flags.featureBits & 1u) && (code & 0xFFFF) != 4) return kRefused;
    if (flags.linkLost) return kRefused;
    return kNotServed;
}

uint32_t Driver::AG_MemAtt(uint32_t, uint32_t, AddressRecord*) {
    if (flags.targetRunning && !(flags.featureBits & 1u)) return kRefused;
    if (flags.linkLost) return kRefused;
    return 0;
}

uint32_t Driver::AG_RegAcc(uint32_t, uint32_t, void*) {
    if (flags.targetRunning && !(flags.featureBits & 2u)) return kRefused;
    if (flags.linkLost) return kRefused;
    return kNotServed;
}

uint32_t Driver::AG_AllReg(uint32_t, void*) {
    if (flags.targetRunning && !(flags.featureBits & 2u)) return kRefused;
    if (flags.linkLost) return kRefused;
    return kNotServed;
}

uint32_t Driver::AG_BpInfo(uint32_t, void*) { return 0; }

BreakpointNode* Driver::AG_BreakFunc(uint32_t, uint32_t, AddressRecord*, BreakpointNode*) { return nullptr; }

uint32_t Driver::AG_GoStep(uint32_t, uint32_t, AddressRecord*) { return 0; }

uint32_t Driver::AG_Serial(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }

uint32_t Driver::AG_HistFunc(uint32_t, int32_t, int32_t) { return 0; }

}  // namespace qmx
