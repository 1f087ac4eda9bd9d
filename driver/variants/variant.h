// Everything that differs between the two drivers, in one description per deliverable.
// Shared code asks the variant; it never tests a preprocessor symbol.
#pragma once

#include <cstdint>
#include <vector>

namespace qmx {

enum class VariantId { Bond, Std };

// One option-string field that lands in the emulator configuration bytes.
struct ConfigByteOption {
    char letter;      // option letter after '-'
    int blockIndex;   // index into TargetSettings::configBlock
};

// Run-status values 0-6 have a text each (null: nothing is printed).
constexpr unsigned kRunStatusValues = 7;

// Each value names its field where a description is written (designated initialisers), so the
// two descriptions read side by side.
struct Variant {
    VariantId id;
    const char* name;                    // "QmxBond" / "QmxStd"

    // Option string and settings.
    std::vector<ConfigByteOption> configOptions;  // in the order the option string prints them
    int configBlockSize;                 // bytes written to info-space address 0 at each connection
    int auxOptionsIndex;                 // where `auxOptions` lives in the config block
    std::vector<int> baudRates;          // BaudRateTable, in dialog order

    // Link timing and handshake.
    uint8_t handshakeSecondProbe;        // second byte of the probe pair (0x11 or 0x1B)
    uint32_t handshakeAnswerMs;          // wait for each probe answer in ConnectLink
    uint32_t probePortAnswerMs;          // ProbePort's waits
    uint32_t disconnectAnswerMs;         // DisconnectLink's wait for the probe answer
    bool hasLongAckWait;                 // WaitAckReplyLong for info-space writes below 0x80
    bool ackAttemptCheckAfterLead;       // WaitAckReply gives up after 100 polls even after 0x06
    uint32_t ackPollMs;                  // WaitAckReply's per-byte poll
    uint32_t runDrainMs;                 // drain wait after the stop byte of a run

    // Memory access.
    int writePieceSize;                  // largest piece of one host write
    bool splitsDataAndSfr;               // DATA reads split at 0x80 and clip at the page end
    uint8_t dataLowSpace;                // emulator space of DATA 0x00-0x7F

    // Run control.
    int maxRealTimeBreakpoints;
    bool checksInterruptBeforeGo;        // the system-word check before a go
    // The run status byte's texts: with `highStatusTexts` the low nibble is decoded with the
    // first table and then the high nibble with the second; without it the whole byte.
    const char* const* lowStatusTexts;
    const char* const* highStatusTexts;
    bool hasTimeRows;                    // register window's Time group and cycle display

    // Texts.
    const char* driverVersion;           // shown in the About dialog

    // Waiting for the lead byte 0x02 of a data reply: when `leadByteWindowMs` is not 0, until
    // that long after the request was sent; otherwise for `leadBytePolls` x `leadBytePollMs`
    // from the start of the wait. The wait ends at the first 0x02; at most `leadBytePolls`
    // other bytes (0: no limit) are dropped before it gives up.
    uint32_t leadBytePollMs;
    int leadBytePolls;
    uint32_t leadByteWindowMs;
    // The cycle counter's decoded value is kept (and shown); otherwise it is only read.
    bool keepsCycleCount;

    // Stepping and running.
    bool countsRunCycles;                // each step or go starts the "last run" cycle count
    bool marksInternalReset;             // step reply byte 4 == 7: the target reset itself
    bool resetsPcAfterPowerDown;         // run status 5 puts the emulator's PC back to 0
    bool repeatsBreakByte;               // a run's break sends 0x1B on every poll, not just once
};

const Variant& bondVariant();
const Variant& stdVariant();

// The variant this library was built as (defined once per deliverable).
const Variant& shippedVariant();

}  // namespace qmx
