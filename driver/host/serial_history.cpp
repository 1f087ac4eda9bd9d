// The host's serial window and instruction history. Characters the host types into its serial
// window go straight back to it. The emulator keeps no trace the driver could read, so the
// history is a fixed list of entries at CODE address 0, dropped whenever the target executes.
#include "host/driver.h"
#include "platform/host_messaging.h"

namespace qmx {

namespace {

enum : uint32_t { kSerialOutput = 1 };
enum : uint32_t { kHistoryMove = 0, kHistoryAddress = 1, kHistoryRefresh = 3 };

constexpr int32_t kHistoryEntries = 10;
constexpr int32_t kHistoryAddressLimit = 256;
constexpr uint32_t kHistoryEntryAddress = 0xFF000000u;  // CODE address 0

}  // namespace

uint32_t Driver::AG_Serial(uint32_t code, uint32_t value1, uint32_t value2, uint32_t value3) {
    if (flags.linkLost) return 0;
    if ((code & 0xFFFF) != kSerialOutput) return 0;
    SerialOutputRecord record{};
    record.word[0] = value1;
    record.word[1] = value2;
    record.word[4] = value3;
    host.send(context.window, context.message, QMX_MSG_SERIAL_OUTPUT, reinterpret_cast<intptr_t>(&record));
    return 0;
}

uint32_t Driver::AG_HistFunc(uint32_t code, int32_t index, int32_t direction) {
    if (code == kHistoryRefresh && flags.targetRunning) return 0;
    if (flags.linkLost) return 0;
    switch (code) {
        case kHistoryMove: {
            const int32_t entries = flags.historyCount;
            if (entries == 0) return 0;
            if (direction != 0) return index < entries ? static_cast<uint32_t>(index + 1) : 0;
            return index > 0 ? static_cast<uint32_t>(index - 1) : 0;
        }
        case kHistoryAddress: return index >= 0 && index < kHistoryAddressLimit ? kHistoryEntryAddress : 0;
        case kHistoryRefresh: {
            int32_t none = 0;
            flags.historyCount.compare_exchange_strong(none, kHistoryEntries);
            reportIfLinkLost();
            return static_cast<uint32_t>(flags.historyCount.load());
        }
        default: return 0;
    }
}

}  // namespace qmx
