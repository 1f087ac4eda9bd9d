/*
 * Keeps per-slot copies of target memory: a data buffer and an attribute buffer, each allocated on
 * demand. The slot and index of each byte come from the tagged address, with the space in the top
 * byte and the page in the next. cacheFill sets a byte and its cached bit, and cacheInvalidate
 * clears the bit. cacheRead answers a range only when caching for that space is switched on and
 * every byte is cached. The run-state invalidations drop what execution may have changed and also
 * mark the register copy stale.
 */
#include "services/memory_cache.h"

#include <cstring>
#include <new>

#include "settings/settings.h"

namespace qmx {

MemoryCache::MemoryCache(const TargetSettings& settings, std::atomic<bool>& registersValid)
    : settings_(settings), registersValid_(registersValid) {}

MemoryCache::~MemoryCache() {
    for (CacheSlot& s : slots_) {
        delete[] s.data;
        delete[] s.attributes;
    }
}

int MemoryCache::cacheSlotOf(uint32_t address) {
    const uint32_t space = spaceOf(address);
    const uint32_t page = pageOf(address);
    // XDATA and PDATA share the 256 XDATA slots by page, so page 3 goes to slot 259. DATA below
    // 0x80 and all IDATA share the internal-RAM slot; DATA from 0x80 up is the SFR slot.
    if (space == QMX_SPACE_XDATA || space == QMX_SPACE_PDATA) return kSlotXdata + static_cast<int>(page);
    if (space == QMX_SPACE_DATA) return (address & 0xFF) >= 0x80 ? kSlotSfr : kSlotInternalRam;
    if (space == QMX_SPACE_IDATA) return kSlotInternalRam;
    // Any other space counts as code. Pages 0x80-0x9F are banks with a slot of their own, numbered
    // as the page; every other page falls to slot 0.
    return (page >= kSlotCodeBankFirst && page <= kSlotCodeBankLast) ? static_cast<int>(page) : kSlotCode;
}

uint32_t MemoryCache::cacheOffsetMask(uint32_t address) {
    const uint32_t space = spaceOf(address);
    // DATA, IDATA and PDATA index with their low byte, so a PDATA byte at 0x34 shares index 0x34
    // with the XDATA byte of the same page. All other spaces index with 16 bits.
    return (space == QMX_SPACE_DATA || space == QMX_SPACE_IDATA || space == QMX_SPACE_PDATA) ? 0xFF : 0xFFFF;
}

bool MemoryCache::allocateSlot(int slot) {
    CacheSlot& s = slots_[slot];
    if (s.data && s.attributes) return true;
    s.data = new (std::nothrow) uint8_t[kSlotBufferSize]();
    s.attributes = new (std::nothrow) uint16_t[kSlotBufferSize]();
    // A half-allocated pair is freed so that a slot never has one buffer without the other.
    if (!s.data || !s.attributes) {
        delete[] s.data;
        delete[] s.attributes;
        s.data = nullptr;
        s.attributes = nullptr;
        return false;
    }
    return true;
}

void MemoryCache::cacheFill(const uint8_t* source, uint32_t address, uint32_t count) {
    if (!source) return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t a = address + i;
        CacheSlot& s = slots_[cacheSlotOf(a)];
        // Bytes of unallocated slots are skipped here, not allocated.
        if (!s.data || !s.attributes) continue;
        const uint32_t index = a & cacheOffsetMask(a);
        s.attributes[index] |= kCachedBit;
        s.data[index] = source[i];
    }
}

void MemoryCache::cacheInvalidate(uint32_t address, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t a = address + i;
        CacheSlot& s = slots_[cacheSlotOf(a)];
        if (s.attributes) s.attributes[a & cacheOffsetMask(a)] &= static_cast<uint16_t>(~kCachedBit);
    }
}

bool MemoryCache::cacheRead(uint8_t* destination, uint32_t address, uint32_t count, CodeCaching codeCaching) const {
    if (!destination) return false;
    const uint32_t space = spaceOf(address);
    const uint32_t options = settings_.optionBits;
    if (space == QMX_SPACE_XDATA && !(options & kCacheXdata)) return false;
    // SFRs are always read from the target.
    if (space == QMX_SPACE_DATA && (address & 0xFF) >= 0x80) return false;
    if (space == QMX_SPACE_IDATA && !(options & kCacheData)) return false;
    if (space == QMX_SPACE_CODE && !(options & kCacheCode) && codeCaching != CodeCaching::Always) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t a = address + i;
        const CacheSlot& s = slots_[cacheSlotOf(a)];
        const uint32_t index = a & cacheOffsetMask(a);
        if (!s.data || !s.attributes || !(s.attributes[index] & kCachedBit)) return false;
        destination[i] = s.data[index];
    }
    return true;
}

void MemoryCache::cacheCopy(uint8_t* destination, uint32_t address, uint32_t count) const {
    if (!destination) return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t a = address + i;
        const CacheSlot& s = slots_[cacheSlotOf(a)];
        destination[i] = s.data ? s.data[a & cacheOffsetMask(a)] : 0;
    }
}

void MemoryCache::invalidateSlotRange(int slot, uint32_t from, uint32_t count) {
    uint16_t* words = slots_[slot].attributes;
    if (!words) return;
    for (uint32_t i = from; i < from + count; ++i) words[i] &= static_cast<uint16_t>(~kCachedBit);
}

// Everything the target can change while it runs: internal RAM (the DATA/IDATA bytes 0x00-0xFF
// share one slot), every XDATA page, and unless the code cache is kept, every code bank.
// SFRs are never answered from the cache, so their slot needs no invalidation.
void MemoryCache::invalidateRunState(bool keepCode) {
    // Cleared first, whatever else is kept, so the registers are re-read after any run.
    registersValid_ = false;
    invalidateSlotRange(kSlotInternalRam, 0x00, 0x100);
    for (int page = 0; page < 256; ++page) invalidateSlotRange(kSlotXdata + page, 0, 0x10000);
    if (keepCode) return;
    invalidateSlotRange(kSlotCode, 0, 0x10000);
    for (int bank = kSlotCodeBankFirst; bank <= kSlotCodeBankLast; ++bank) invalidateSlotRange(bank, 0, 0x10000);
}

void MemoryCache::invalidateAfterRun() { invalidateRunState((settings_.optionBits & kCacheCode) != 0); }

void MemoryCache::invalidateAll() { invalidateRunState(false); }

}  // namespace qmx
