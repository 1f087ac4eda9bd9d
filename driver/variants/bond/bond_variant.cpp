/*
 * Describes the QmxBond driver as one Variant: a 20-byte config block whose option letters E, F
 * and G land in bytes 0, 1 and 16, with auxOptions at 16, plus its link timing, memory-access
 * rules, breakpoint limit and the two status-text tables that decode the run status byte nibble by
 * nibble.
 */
#include "variants/variant.h"

namespace qmx {

namespace {

// The run status byte: the emulator's condition in the low nibble, the target's in the high one.
constexpr const char* kEmulatorStatusTexts[kRunStatusValues] = {
    nullptr,
    "Not find external Clock!\n",
    "Find external Reset!\n",
    "",
    "External Clock Disappear!\n",
    "System in PowerDown or IDLE mode !\n",
    "Emulator running error!\n",
};
// Indexed by the high nibble's value, after the low nibble has been decoded with the emulator
// table. An entry of nullptr prints nothing.
constexpr const char* kTargetStatusTexts[kRunStatusValues] = {
    nullptr,
    "Not find external clock!\n",
    "Find external reset!\n",
    "",
    "External clock disappear!\n",
    "Target in PowerDown/IDLE mode !\n",
    "Target in PowerDown mode,must reset to return!\n",
};

}  // namespace

const Variant& bondVariant() {
    // With leadByteWindowMs 0, the wait for a reply's lead byte lasts leadBytePolls ×
    // leadBytePollMs = 100 × 10 ms = 1000 ms from its start and drops at most 100 other bytes. The
    // function-local static is built once, on the first call.
    static const Variant v{
        .id = VariantId::Bond,
        .name = "QmxBond",
        .configOptions = {{'E', 0}, {'F', 1}, {'G', 16}},
        .configBlockSize = 20,
        .auxOptionsIndex = 16,
        .baudRates = {600, 1200, 2400, 4800, 9600, 10473, 11520, 12800, 14400, 16457, 19200, 23040, 28800, 38400, 57600},
        .handshakeSecondProbe = 0x11,
        .handshakeAnswerMs = 10,
        .probePortAnswerMs = 10,
        .disconnectAnswerMs = 10,
        .hasLongAckWait = true,
        .ackAttemptCheckAfterLead = true,
        .ackPollMs = 10,
        .runDrainMs = 10,
        .writePieceSize = 256,
        .splitsDataAndSfr = true,
        .dataLowSpace = 1,
        .maxRealTimeBreakpoints = 30,
        .checksInterruptBeforeGo = true,
        .lowStatusTexts = kEmulatorStatusTexts,
        .highStatusTexts = kTargetStatusTexts,
        .hasTimeRows = false,
        .driverVersion = "1.02",
        .leadBytePollMs = 10,
        .leadBytePolls = 100,
        .leadByteWindowMs = 0,
        .keepsCycleCount = false,
        .countsRunCycles = false,
        .marksInternalReset = true,
        .resetsPcAfterPowerDown = false,
        .repeatsBreakByte = false,
    };
    return v;
}

}  // namespace qmx
