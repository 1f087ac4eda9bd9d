// The driver-side copy of target memory: for every byte of a mapped range its last known
// value and a 16-bit attribute word (bit 15 = the value is valid; the other bits are the
// host's attribute map). The slot table's layout is shared with the host.
#pragma once

#include <atomic>
#include <cstdint>

#include "qmx/host_interface.h"

namespace qmx {

struct TargetSettings;

constexpr uint16_t kCachedBit = 0x8000;
constexpr uint32_t kSlotBufferSize = 65540;  // bytes (data) and words (attributes) per slot

constexpr uint32_t spaceOf(uint32_t address) { return address >> 24; }
constexpr uint32_t pageOf(uint32_t address) { return (address >> 16) & 0xFF; }

// Whether a read may take code from the cache: as "Cache &Code" says, or always.
enum class CodeCaching { AsSet, Always };

class MemoryCache {
public:
    // `settings` supplies the cache switches, `registersValid` is cleared by the invalidations.
    MemoryCache(const TargetSettings& settings, std::atomic<bool>& registersValid);
    // The buffers live as long as this cache: for the library's own driver, until unload.
    ~MemoryCache();
    MemoryCache(const MemoryCache&) = delete;
    MemoryCache& operator=(const MemoryCache&) = delete;

    static int cacheSlotOf(uint32_t address);
    static uint32_t cacheOffsetMask(uint32_t address);

    // The table handed to the host at session start.
    CacheSlot* slotTable() { return slots_; }
    const CacheSlot& slot(int index) const { return slots_[index]; }

    // Allocates both zero-filled buffers of `slot` if it has none; false when that fails
    // (the slot then stays unallocated).
    bool allocateSlot(int slot);

    void cacheFill(const uint8_t* source, uint32_t address, uint32_t count);
    void cacheInvalidate(uint32_t address, uint32_t count);
    // All-or-nothing: true only when every byte was answered from the cache.
    bool cacheRead(uint8_t* destination, uint32_t address, uint32_t count,
                   CodeCaching codeCaching = CodeCaching::AsSet) const;
    // Copies data bytes without looking at the cached bits; unallocated slots read as 0.
    void cacheCopy(uint8_t* destination, uint32_t address, uint32_t count) const;

    // After the target has executed: every byte the target may have changed is dropped;
    // CODE survives only while "Cache &Code" is on.
    void invalidateAfterRun();
    // After the link was (re)established: the same, and CODE always.
    void invalidateAll();

private:
    void invalidateRunState(bool keepCode);
    void invalidateSlotRange(int slot, uint32_t from, uint32_t count);

    const TargetSettings& settings_;
    std::atomic<bool>& registersValid_;
    CacheSlot slots_[QMX_CACHE_SLOTS] = {};
};

// Slot numbers with a meaning of their own.
constexpr int kSlotCode = 0;
constexpr int kSlotCodeBankFirst = 0x80;
constexpr int kSlotCodeBankLast = 0x9F;
constexpr int kSlotXdata = 256;
constexpr int kSlotSfr = 512;
constexpr int kSlotInternalRam = 513;

}  // namespace qmx
