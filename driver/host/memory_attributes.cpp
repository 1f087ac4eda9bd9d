// The per-byte attribute map that the host keeps through AG_MemAtt: the attribute words live in
// the memory cache's slots beside the cached bytes, so mapping a range allocates its slot.
#include "host/driver.h"

namespace qmx {

namespace {

// Bits that mapping keeps: the cached bit, bit 13 and the access rights.
constexpr uint16_t kKeptByMapping = 0xA007;
// Access rights of the default ranges and of a host mapping that names none.
constexpr uint16_t kDataAccess = 6;
constexpr uint16_t kCodeAccess = 3;
constexpr uint16_t kDefaultAccess = 7;

}  // namespace

void Driver::mapAttributes(uint32_t address, uint32_t length, uint16_t value) {
    if (length == 0) return;
    const int slot = MemoryCache::cacheSlotOf(address);
    if (!cache.allocateSlot(slot)) return;
    uint16_t* words = cache.slotTable()[slot].attributes;
    // The whole range lives in the start address's slot; it is cut at the end of the buffer.
    const uint32_t from = address & 0xFFFF;
    const uint32_t end = length > kSlotBufferSize - from ? kSlotBufferSize : from + length;
    for (uint32_t i = from; i < end; ++i) words[i] = static_cast<uint16_t>((words[i] & kKeptByMapping) | value);
}

uint16_t* Driver::attributeWordOf(uint32_t address) {
    uint16_t* words = cache.slotTable()[MemoryCache::cacheSlotOf(address)].attributes;
    return words ? words + (address & 0xFFFF) : nullptr;
}

void Driver::mapDefaultRanges() {
    // DATA and IDATA share their words; SFRs (DATA 0x80-0xFF) stay unmapped.
    mapAttributes(0xF0000000u, 256, kDataAccess);
    mapAttributes(0xF3000000u, 256, kDataAccess);
    mapAttributes(0x01000000u, 65536, kDataAccess);
    mapAttributes(0xFF000000u, 65536, kCodeAccess);
}

uint32_t Driver::AG_MemAtt(uint32_t code, uint32_t attribute, AddressRecord* record) {
    if (flags.targetRunning && !(flags.featureBits & 1u)) return 1;
    if (flags.linkLost) return 1;
    switch (code & 0xFFFF) {
        case 1:
            if (record) {
                mapAttributes(record->address, record->length,
                              attribute ? static_cast<uint16_t>(attribute) : kDefaultAccess);
                record->errorAddress = 0;
            }
            break;
        case 2:
            if (record) record->attribute = attributeWordOf(record->address);
            break;
        default: return 0;
    }
    reportIfLinkLost();
    return 0;
}

}  // namespace qmx
