#include <gtest/gtest.h>

#include <vector>

#include "services/memory_cache.h"
#include "settings/settings.h"

namespace qmx {
namespace {

class MemoryCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.optionBits = kDefaultOptionBits;  // no cache switch on
        for (int slot : {kSlotCode, kSlotXdata, kSlotInternalRam}) ASSERT_TRUE(cache.allocateSlot(slot));
    }
    void fill(uint32_t address, std::vector<uint8_t> bytes) { cache.cacheFill(bytes.data(), address, bytes.size()); }
    bool read(uint32_t address, uint32_t count, std::vector<uint8_t>* out = nullptr) {
        std::vector<uint8_t> buffer(count, 0xEE);
        bool hit = cache.cacheRead(buffer.data(), address, count);
        if (out) *out = buffer;
        return hit;
    }

    TargetSettings settings;
    std::atomic<bool> registersValid{true};
    MemoryCache cache{settings, registersValid};
};

TEST(MemoryCacheSlots, SlotAndMaskFollowTheSpaceCode) {
    struct Case { uint32_t address; int slot; uint32_t mask; } cases[] = {
        {0x01000010, 256, 0xFFFF}, {0x01050010, 261, 0xFFFF}, {0xFE000010, 256, 0xFF}, {0xFE030010, 259, 0xFF},
        {0xF000007F, 513, 0xFF},   {0xF0000080, 512, 0xFF},   {0xF30000FF, 513, 0xFF}, {0xFF001234, 0, 0xFFFF},
        {0xFF801234, 0x80, 0xFFFF}, {0xFF9F0000, 0x9F, 0xFFFF}, {0xFFA00000, 0, 0xFFFF}, {0x00000000, 0, 0xFFFF},
        {0x02120000, 0, 0xFFFF},   {0x02850000, 0x85, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(MemoryCache::cacheSlotOf(c.address), c.slot);
        EXPECT_EQ(MemoryCache::cacheOffsetMask(c.address), c.mask);
    }
}

TEST_F(MemoryCacheTest, GatesDecideWhichSpacesAnswerFromTheCache) {
    fill(0xF0000030, {1, 2, 3});
    fill(0x01000100, {4, 5});
    fill(0xFF000200, {6});
    fill(0xF0000090, {7});  // an SFR byte, if its slot existed
    ASSERT_TRUE(cache.allocateSlot(kSlotSfr));
    fill(0xF0000090, {7});

    struct Case { uint32_t address; uint32_t count; uint32_t options; bool hit; } cases[] = {
        {0xF0000030, 3, 0, true},                  // DATA below 0x80: always eligible
        {0xF3000030, 3, 0, false},                 // IDATA needs "Cache &DATA(SFR)"
        {0xF3000030, 3, kCacheData, true},         // ... and shares DATA's bytes
        {0x01000100, 2, 0, false},                 // XDATA needs "Cache &XDATA"
        {0x01000100, 2, kCacheXdata, true},
        {0xFE000000 | 0x00, 1, 0, false},          // PDATA byte 0 never cached
        {0xFF000200, 1, 0, false},                 // CODE needs "Cache &Code"
        {0xFF000200, 1, kCacheCode, true},
        {0xF0000090, 1, kCacheData | kCacheXdata | kCacheCode | kCacheIdata, false},  // SFRs never
        {0xF3000030, 3, kCacheIdata, false},       // "Cache &IDATA" alone caches nothing more
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " options " << c.options);
        settings.optionBits = c.options;
        EXPECT_EQ(read(c.address, c.count), c.hit);
    }
}

TEST_F(MemoryCacheTest, PdataIsTheXdataPageWithoutAGate) {
    fill(0x01000010, {0x42});
    std::vector<uint8_t> out;
    EXPECT_TRUE(read(0xFE000010, 1, &out));
    EXPECT_EQ(out[0], 0x42);
}

TEST_F(MemoryCacheTest, ReadsAreAllOrNothing) {
    fill(0xF0000030, {1});
    EXPECT_FALSE(read(0xF0000030, 2));
    fill(0xF0000031, {2});
    std::vector<uint8_t> out;
    EXPECT_TRUE(read(0xF0000030, 2, &out));
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2}));
}

TEST_F(MemoryCacheTest, WalkWrapsAndCrossesSlotsPerByte) {
    ASSERT_TRUE(cache.allocateSlot(kSlotSfr));
    fill(0xF000007F, {0xAA, 0xBB});  // DATA 0x7F in slot 513, 0x80 in slot 512
    EXPECT_EQ(cache.slot(kSlotInternalRam).data[0x7F], 0xAA);
    EXPECT_EQ(cache.slot(kSlotSfr).data[0x80], 0xBB);
    fill(0xF30000FF, {0x11, 0x22});  // IDATA wraps at 0xFF
    EXPECT_EQ(cache.slot(kSlotInternalRam).data[0x00], 0x22);
    ASSERT_TRUE(cache.allocateSlot(kSlotXdata + 1));
    fill(0x0100FFFF, {0x33, 0x44});  // the carry moves XDATA 0xFFFF+1 into the next page's slot
    EXPECT_EQ(cache.slot(kSlotXdata).data[0xFFFF], 0x33);
    EXPECT_EQ(cache.slot(kSlotXdata + 1).data[0x0000], 0x44);
    EXPECT_EQ(cache.slot(kSlotXdata).data[0x0000], 0x00);
}

TEST_F(MemoryCacheTest, UnallocatedSlotsMissAndCopyAsZero) {
    fill(0x01010000, {9});  // page 1 was never mapped: dropped silently
    settings.optionBits = kCacheXdata;
    EXPECT_FALSE(read(0x01010000, 1));
    uint8_t out[2] = {0xEE, 0xEE};
    cache.cacheCopy(out, 0xFF900000, 2);
    EXPECT_EQ(out[0], 0);
    cache.cacheInvalidate(0x01010000, 1);  // harmless
    EXPECT_FALSE(cache.cacheRead(nullptr, 0xF0000000, 1));
}

TEST_F(MemoryCacheTest, CopyIgnoresCachedBitsAndOptions) {
    fill(0xFF000100, {5, 6});
    cache.cacheInvalidate(0xFF000100, 2);
    uint8_t out[2] = {};
    cache.cacheCopy(out, 0xFF000100, 2);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], 6);
}

// After the target ran, nothing it may have changed is answered from the cache: internal RAM
// (including DATA/IDATA below 0x80), every XDATA page and code bank; code survives only with
// "Cache &Code". A new link drops code too.
TEST_F(MemoryCacheTest, InvalidationsDropEverythingTheTargetMayHaveChanged) {
    ASSERT_TRUE(cache.allocateSlot(kSlotXdata + 5));
    ASSERT_TRUE(cache.allocateSlot(0x81));
    const uint32_t everything = kCacheData | kCacheXdata | kCacheCode;
    auto fillAll = [&] {
        fill(0xF0000010, {1});
        fill(0xF30000F0, {2});
        fill(0x01000010, {3});
        fill(0x01050010, {4});
        fill(0xFF000010, {5});
        fill(0xFF810010, {6});
    };
    const uint32_t addresses[] = {0xF0000010, 0xF30000F0, 0x01000010, 0x01050010};

    settings.optionBits = everything;
    fillAll();
    registersValid = true;
    cache.invalidateAfterRun();
    EXPECT_FALSE(registersValid);
    for (uint32_t a : addresses) EXPECT_FALSE(read(a, 1)) << std::hex << a;
    EXPECT_TRUE(read(0xFF000010, 1));  // code kept with the code cache on
    EXPECT_TRUE(read(0xFF810010, 1));

    settings.optionBits = kCacheData | kCacheXdata;
    fillAll();
    cache.invalidateAfterRun();
    settings.optionBits = everything;
    EXPECT_FALSE(read(0xFF000010, 1));
    EXPECT_FALSE(read(0xFF810010, 1));

    fillAll();
    registersValid = true;
    cache.invalidateAll();
    EXPECT_FALSE(registersValid);
    for (uint32_t a : addresses) EXPECT_FALSE(read(a, 1)) << std::hex << a;
    EXPECT_FALSE(read(0xFF000010, 1));
    EXPECT_FALSE(read(0xFF810010, 1));
}

TEST_F(MemoryCacheTest, OptionChangesTakeEffectAtTheNextReadWithoutInvalidating) {
    fill(0x01000020, {7});
    EXPECT_FALSE(read(0x01000020, 1));
    settings.optionBits = kCacheXdata;
    EXPECT_TRUE(read(0x01000020, 1));
}

}  // namespace
}  // namespace qmx
