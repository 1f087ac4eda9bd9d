/*
 * Describes the QmxStd driver as one Variant: a single config byte at index 0 that is also
 * auxOptions, a speed table that runs up to 115200, and one status table for the whole run status
 * byte, since highStatusTexts is null.
 */
#include "variants/variant.h"

namespace qmx {

namespace {

// The run status byte as a whole.
constexpr const char* kStatusTexts[kRunStatusValues] = {
    nullptr,
    "Not find external Clock!\n",
    "Find external Reset!\n",
    "",
    "External Clock Disappear!\n",
    "System in PowerDown or IDLE mode !\n",
    "Emulator running error!\n",
};

}  // namespace

const Variant& stdVariant() {
    // With leadByteWindowMs 2000, a reply's lead byte is awaited until 2000 ms after the request
    // was sent, and leadBytePolls 0 sets no limit on the other bytes dropped before it. The
    // function-local static is built once, on the first call.
    static const Variant v{
        .id = VariantId::Std,
        .name = "QmxStd",
        .configOptions = {{'E', 0}},
        .configBlockSize = 1,
        .auxOptionsIndex = 0,
        .baudRates = {600, 1200, 2400, 4800, 9600, 10473, 11520, 12800, 14400, 16457, 19200, 23040, 28800, 38400,
                      57600, 115200},
        .handshakeSecondProbe = 0x1B,
        .handshakeAnswerMs = 100,
        .probePortAnswerMs = 20,
        .disconnectAnswerMs = 100,
        .hasLongAckWait = false,
        .ackAttemptCheckAfterLead = false,
        .ackPollMs = 100,
        .runDrainMs = 20,
        .writePieceSize = 255,
        .splitsDataAndSfr = false,
        .dataLowSpace = 4,
        .maxRealTimeBreakpoints = 29,
        .checksInterruptBeforeGo = false,
        .lowStatusTexts = kStatusTexts,
        .highStatusTexts = nullptr,
        .hasTimeRows = true,
        .driverVersion = "1.00    ",
        .leadBytePollMs = 100,
        .leadBytePolls = 0,
        .leadByteWindowMs = 2000,
        .keepsCycleCount = true,
        .countsRunCycles = true,
        .marksInternalReset = false,
        .resetsPcAfterPowerDown = true,
        .repeatsBreakByte = true,
    };
    return v;
}

}  // namespace qmx
