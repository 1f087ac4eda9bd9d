// Host memory requests against a scripted emulator: pieces, routing per variant, the cache,
// error addresses, the gates, and the attribute map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/host_access_rig.h"

namespace qmx {
namespace {

using test::Bytes;
using test::HostAccessRig;
using test::pattern;

class HostMemoryTest : public ::testing::TestWithParam<const Variant*> {
protected:
    // Each test instance gets a fresh rig built for the variant it runs with, so script, cache and
    // flags start clean every time.
    HostAccessRig rig{*GetParam()};
    Driver& d = rig.d();

    // Sends one AG_MemAcc with the address in a fresh record. It seeds errorAddress with
    // 0xDEADBEEF so a test can see whether the driver overwrote it, copies the record out on
    // request and returns the driver's status.
    uint32_t access(uint32_t code, uint32_t address, uint8_t* buffer, uint32_t count, AddressRecord* out = nullptr) {
        AddressRecord record{};
        record.address = address;
        record.errorAddress = 0xDEADBEEF;
        const uint32_t status = d.AG_MemAcc(code, buffer, &record, count);
        if (out) *out = record;
        return status;
    }
};

// Both variants read in 255-byte pieces, so 600 bytes go as 255 at 0x0000, 255 at 0x00FF (0 + 255)
// and 90 at 0x01FE (510). Host address 0x01000000 reaches the emulator as space 2 with only its
// low 16 bits.
TEST_P(HostMemoryTest, ReadOf600BytesGoesAsThreePiecesAndWriteByTheVariantsPieceSize) {
    const Bytes data = pattern(600, 1);
    rig.expectRead(2, 0x0000, Bytes(data.begin(), data.begin() + 255));
    rig.expectRead(2, 0x00FF, Bytes(data.begin() + 255, data.begin() + 510));
    rig.expectRead(2, 0x01FE, Bytes(data.begin() + 510, data.end()));
    Bytes buffer(600);
    AddressRecord record{};
    EXPECT_EQ(access(1, 0x01000000, buffer.data(), 600, &record), 0u);
    EXPECT_EQ(record.errorAddress, 0u);
    EXPECT_EQ(buffer, data);
    rig.expectScriptDone();

    // Write pieces follow the variant. A 256-byte piece gives writes at 0x1000, 0x1100 and 0x1200
    // of 256, 256 and 88 bytes; a 255-byte piece gives 255, 255 and 90.
    const uint32_t piece = rig.isBond() ? 256 : 255;  // 256, 256, 88 or 255, 255, 90
    const Bytes written = pattern(600, 9);
    for (uint32_t at = 0; at < 600; at += piece) {
        const uint32_t n = std::min(piece, 600 - at);
        rig.expectWrite(2, 0x1000 + at, Bytes(written.begin() + at, written.begin() + at + n));
    }
    EXPECT_EQ(access(2, 0x01001000, const_cast<uint8_t*>(written.data()), 600), 0u);
    rig.expectScriptDone();

    // Written bytes went through to the cache: with "Cache &XDATA" on they come back without traffic.
    d.settings.optionBits |= kCacheXdata;
    // From here written() shows only what the re-read sends, so an empty record proves the cache
    // answered.
    rig.port->clearRecord();
    EXPECT_EQ(access(1, 0x01001000, buffer.data(), 600), 0u);
    EXPECT_EQ(buffer, written);
    EXPECT_TRUE(rig.port->written().empty());
}

// One request and the single emulator command it must cause.
struct RouteCase {
    // Label that SCOPED_TRACE attaches to any failure inside a case.
    const char* what;
    uint32_t code;      // 1 read, 2 write, 3 code write
    uint32_t address;
    uint32_t count;
    // Emulator space per variant: in this table they differ only for low DATA (1 on bond, 4 on
    // std).
    uint8_t bondSpace, stdSpace;
    uint16_t emulatorAddress;
    // Bytes the one command carries, which is not always the request count. A 0x20-byte DATA or
    // IDATA read from 0xF0 carries only 0x10 on bond, reaching 0xFF. Every CODE read carries 255.
    uint32_t bondCount, stdCount;  // bytes the command carries
};

// The top byte of the host address picks the space, and only the low part reaches the emulator.
// For example 0xF0001290 becomes DATA 0x90 with the page bits gone, and 0x42000200 with an unknown
// top byte becomes a CODE read at 0x200.
const RouteCase kRoutes[] = {
    {"DATA read low", 1, 0xF0000020, 4, 1, 4, 0x20, 4, 4},
    {"DATA read of SFRs past the end", 1, 0xF00000F0, 0x20, 4, 4, 0xF0, 0x10, 0x20},
    {"DATA read, page bits masked", 1, 0xF0001290, 2, 4, 4, 0x90, 2, 2},
    {"IDATA read past the end", 1, 0xF30000F0, 0x20, 1, 1, 0xF0, 0x10, 0x20},
    {"PDATA read is XDATA", 1, 0xFE000010, 3, 2, 2, 0x10, 3, 3},
    {"CODE read reads ahead", 1, 0xFF000100, 3, 5, 5, 0x100, 255, 255},
    {"unknown space reads code", 1, 0x42000200, 2, 5, 5, 0x200, 255, 255},
    {"DATA write low", 2, 0xF0000030, 2, 1, 4, 0x30, 2, 2},
    {"DATA write of an SFR", 2, 0xF0000090, 1, 4, 4, 0x90, 1, 1},
    {"DATA write past the end", 2, 0xF00000F8, 16, 4, 4, 0xF8, 8, 8},
    {"IDATA write past the end", 2, 0xF30000F8, 16, 1, 1, 0xF8, 8, 8},
    {"PDATA write is XDATA", 2, 0xFE000010, 2, 2, 2, 0x10, 2, 2},
    {"code write forces the code space", 3, 0x01001234, 2, 5, 5, 0x1234, 2, 2},
};

// A new rig per case keeps expectations, cache contents and flags from one case out of the next.
TEST_P(HostMemoryTest, EachSpaceIsRoutedByTheVariantsTable) {
    for (const RouteCase& c : kRoutes) {
        SCOPED_TRACE(c.what);
        HostAccessRig r(*GetParam());
        const bool bond = r.isBond();
        const uint8_t space = bond ? c.bondSpace : c.stdSpace;
        const uint32_t n = bond ? c.bondCount : c.stdCount;
        Bytes buffer = pattern(c.count, 0x40);
        // A write carries the first n bytes of the caller's buffer. A 16-byte DATA write at 0xF8
        // sends only the 8 bytes up to 0xFF.
        if (c.code == 1) {
            r.expectRead(space, c.emulatorAddress, pattern(n, 0x80));
        } else {
            r.expectWrite(space, c.emulatorAddress, Bytes(buffer.begin(), buffer.begin() + n));
        }
        AddressRecord record{};
        record.address = c.address;
        EXPECT_EQ(r.d().AG_MemAcc(c.code, buffer.data(), &record, c.count), 0u);
        EXPECT_EQ(record.errorAddress, 0u);
        r.expectScriptDone();
        // Only min(n, count) bytes are compared. A CODE read fetches 255 but the caller asked for
        // 3, and a clipped read fills fewer bytes than asked.
        if (c.code == 1) {  // the bytes asked for, as far as the command carried them
            const Bytes reply = pattern(n, 0x80);
            const uint32_t got = std::min(n, c.count);
            EXPECT_TRUE(std::equal(reply.begin(), reply.begin() + got, buffer.begin()));
        }
    }
}

// The two writes fill the cache. The reads that follow get the PDATA byte at 0x10 from the XDATA
// write and the IDATA bytes at 0x30 from the DATA write, and the empty write record shows they
// cost no traffic.
TEST_P(HostMemoryTest, PdataAliasesXdataAndIdataSharesDataInTheCache) {
    rig.expectWrite(2, 0x0010, {0x5A});
    rig.expectWrite(rig.variant.dataLowSpace, 0x30, {0x11, 0x22});
    uint8_t x = 0x5A;
    uint8_t two[2] = {0x11, 0x22};
    ASSERT_EQ(access(2, 0x01000010, &x, 1), 0u);
    ASSERT_EQ(access(2, 0xF0000030, two, 2), 0u);
    rig.expectScriptDone();
    rig.port->clearRecord();
    d.settings.optionBits |= kCacheData;  // IDATA answers from the cache only with this
    uint8_t p = 0;
    uint8_t i[2] = {};
    EXPECT_EQ(access(1, 0xFE000010, &p, 1), 0u);
    EXPECT_EQ(access(1, 0xF3000030, i, 2), 0u);
    EXPECT_EQ(p, 0x5A);
    EXPECT_EQ(i[1], 0x22);
    EXPECT_TRUE(rig.port->written().empty());
}

// On both variants a 0x20-byte DATA write from 0xF0 sends 16 bytes to space 4. The read of 0x00
// must then reach the emulator, which the 0x70 pattern from the scripted reply proves.
TEST_P(HostMemoryTest, AClippedDataWriteCachesOnlyTheBytesThatReachedTheTarget) {
    Bytes data = pattern(0x20, 1);
    rig.expectWrite(4, 0xF0, Bytes(data.begin(), data.begin() + 16));
    ASSERT_EQ(access(2, 0xF00000F0, data.data(), 0x20), 0u);
    // DATA 0x00-0x0F were not written: they must not be answered from the cache.
    rig.expectRead(rig.variant.dataLowSpace, 0x00, pattern(16, 0x70));
    uint8_t low[16] = {};
    EXPECT_EQ(access(1, 0xF0000000, low, 16), 0u);
    EXPECT_EQ(low[0], 0x70);
    rig.expectScriptDone();
}

// The first piece at 0x0100 succeeds. The second, at 0x01FF, gets no reply and the port will not
// reopen, so the third piece at 0x02FE fails without being sent. Its space-tagged address
// 0x010002FE is reported with status 2.
TEST_P(HostMemoryTest, AFailedLastPieceGivesItsTaggedAddress) {
    const Bytes data = pattern(600, 1);
    rig.expectRead(2, 0x0100, Bytes(data.begin(), data.begin() + 255));
    rig.port->expect(test::readRequestFrame(2, 0x01FF, 255), {});  // silence
    rig.port->refuseOpen = true;                                    // and the link cannot come back
    Bytes buffer(600);
    AddressRecord record{};
    EXPECT_EQ(access(1, 0x01000100, buffer.data(), 600, &record), 2u);
    EXPECT_EQ(record.errorAddress, 0x010002FEu);  // the third piece, failed at once
    EXPECT_EQ(rig.host.postsOf(5), 1);
}

// The first piece is refused kMaxResends + 1 times with a reconnect between tries, yet the second
// piece is still written. The call still returns 5 with the first piece's address. Afterwards the
// second piece's range must be missing from the cache even with kCacheXdata on.
TEST_P(HostMemoryTest, AnEarlierFailedPieceIsNotReportedAsSuccessAndTheRangeIsDropped) {
    const uint32_t piece = static_cast<uint32_t>(rig.variant.writePieceSize);
    const Bytes data = pattern(piece + 10, 3);
    const Bytes first(data.begin(), data.begin() + piece);
    // The emulator refuses the first piece every time, also after clean reconnections.
    for (int i = 0; i <= kMaxResends; ++i) {
        rig.expectWrite(2, 0x2000, first, 1);
        if (i < kMaxResends) rig.expectConnect();
    }
    rig.expectWrite(2, 0x2000 + piece, Bytes(data.begin() + piece, data.end()));
    AddressRecord record{};
    EXPECT_EQ(access(2, 0x01002000, const_cast<uint8_t*>(data.data()), piece + 10, &record), 5u);
    EXPECT_EQ(record.errorAddress, 0x01002000u);
    rig.expectScriptDone();
    d.settings.optionBits |= kCacheXdata;
    Bytes back(4);
    EXPECT_FALSE(d.cache.cacheRead(back.data(), 0x01002000 + piece, 4));
}

// The first CODE read at 0x0100 reads ahead 255 bytes, which puts 0x104 in the cache. A code-4
// request at 0x00000104 is treated as CODE, so it is answered from there (code[4]). The memcmp
// shows that this forcing leaves every byte of the settings as it was.
TEST_P(HostMemoryTest, CodeReadForcesTheCodeCacheOnlyForItselfAndKeepsTheSettings) {
    d.settings.optionBits = 0x700;  // "Cache &Code" off
    d.settings.configBlock[3] = 0x77;
    const TargetSettings before = d.settings;
    const Bytes code = pattern(255, 0x20);
    rig.expectRead(5, 0x0100, code);
    uint8_t four[4] = {};
    ASSERT_EQ(access(1, 0xFF000100, four, 4), 0u);
    rig.expectScriptDone();
    rig.port->clearRecord();

    uint8_t buffer[16] = {};
    EXPECT_EQ(access(4, 0x00000104, buffer, 16), 0u);  // space forced to CODE, served from the cache
    EXPECT_EQ(buffer[0], code[4]);
    EXPECT_TRUE(rig.port->written().empty());
    EXPECT_EQ(std::memcmp(&before, &d.settings, sizeof before), 0);

    rig.expectRead(5, 0x0104, pattern(255, 0x90));  // a plain read obeys the switch
    EXPECT_EQ(access(1, 0xFF000104, buffer, 16), 0u);
    rig.expectScriptDone();
}

// A CODE read is done first so that 0x10 is already cached. While the target runs, a code-4 CODE
// read still succeeds from the cache. XDATA reads, writes and the attribute query all return 1,
// and none of these send anything.
TEST_P(HostMemoryTest, WhileTheTargetRunsOnlyCodeReadsPassAndTheyUseTheCache) {
    const Bytes code = pattern(255, 0x20);
    rig.expectRead(5, 0x0000, code);
    uint8_t one = 0;
    ASSERT_EQ(access(1, 0xFF000000, &one, 1), 0u);
    rig.port->clearRecord();
    d.flags.targetRunning = true;
    uint8_t buffer[8] = {};
    EXPECT_EQ(access(4, 0xFF000010, buffer, 8), 0u);
    EXPECT_EQ(buffer[0], code[0x10]);
    EXPECT_EQ(access(1, 0x01000000, buffer, 8), 1u);
    EXPECT_EQ(access(2, 0x01000000, buffer, 8), 1u);
    AddressRecord record{};
    record.address = 0xFF000000;
    EXPECT_EQ(d.AG_MemAtt(2, 0, &record), 1u);
    EXPECT_TRUE(rig.port->written().empty());
}

// Codes 0 and 5 are refused with 3, and a zero count succeeds with nothing to do. A null window
// still returns 0. A lost link refuses even the cache-served code 4 with 1, and no request in this
// test reaches the port.
TEST_P(HostMemoryTest, GatesAndCodes) {
    uint8_t b[2] = {};
    EXPECT_EQ(access(5, 0x01000000, b, 2), 3u);
    EXPECT_EQ(access(0, 0x01000000, b, 2), 3u);
    EXPECT_EQ(access(1, 0x01000000, b, 0), 0u);  // nothing to transfer
    d.context.window = nullptr;
    EXPECT_EQ(access(1, 0x01000000, b, 2), 0u);
    d.context.window = &rig.window;
    d.flags.linkLost = true;
    EXPECT_EQ(access(1, 0x01000000, b, 2), 1u);
    EXPECT_EQ(access(4, 0xFF000000, b, 2), 1u);
    EXPECT_TRUE(rig.port->written().empty());
}

// Writes into DATA 0x00-0x1F clear registersValid, and so does the IDATA write at 0x1F, which goes
// to space 1. A write at 0x20 leaves it set.
TEST_P(HostMemoryTest, LowDataWritesInvalidateTheRegisterCopy) {
    rig.expectWrite(rig.variant.dataLowSpace, 0x05, {1});
    rig.expectWrite(rig.variant.dataLowSpace, 0x20, {1});
    rig.expectWrite(1, 0x1F, {1});
    uint8_t v = 1;
    d.flags.registersValid = true;
    access(2, 0xF0000005, &v, 1);
    EXPECT_FALSE(d.flags.registersValid);
    d.flags.registersValid = true;
    access(2, 0xF0000020, &v, 1);
    EXPECT_TRUE(d.flags.registersValid);
    access(2, 0xF300001F, &v, 1);
    EXPECT_FALSE(d.flags.registersValid);
    rig.expectScriptDone();
}

// After AG_MemAtt with code 1 and value 0 over four bytes from 0x3000, each of those words holds 7
// in its low bits. The high kept bits of 0xA0F8 survive, and the word at 0x3004, outside the
// range, stays at 6.
TEST_P(HostMemoryTest, AttributeMapping) {
    AddressRecord record{};
    record.address = 0x01003000;
    record.length = 4;
    record.errorAddress = 9;
    d.attributeWordOf(0x01003000)[0] = 0xA0F8;  // cached bit, bit 13 and marks
    EXPECT_EQ(d.AG_MemAtt(1, 0, &record), 0u);
    EXPECT_EQ(record.errorAddress, 0u);
    EXPECT_EQ(*d.attributeWordOf(0x01003000), 0xA007);  // marks gone, kept bits stay, value 7
    EXPECT_EQ(*d.attributeWordOf(0x01003003), 0x0007);
    EXPECT_EQ(*d.attributeWordOf(0x01003004), 0x0006);

    // A range running past the slot's buffer is cut there.
    record.address = 0x0100FFF0;
    // Address 0x0100FFF0 is in the XDATA slot, 256; the check reads that slot's attributes at
    // index 65539.
    record.length = 0x100;
    EXPECT_EQ(d.AG_MemAtt(1, 2, &record), 0u);
    EXPECT_EQ(d.cache.slot(256).attributes[65539], 2);

    // A code bank the host maps gets its slot.
    record.address = 0xFF850000;
    record.length = 1;
    // The second byte of a CODE address picks the bank slot, here 0x85; it has no attribute buffer
    // until the host maps something there.
    EXPECT_EQ(d.cache.slot(0x85).attributes, nullptr);
    d.AG_MemAtt(1, 3, &record);
    ASSERT_NE(d.cache.slot(0x85).attributes, nullptr);

    // Code 2 returns a pointer to the address's attribute: none for an SFR address, and for
    // 0xFF001234 the entry 0x1234 of bank slot 0, which holds 3.
    record.address = 0xF0000090;
    EXPECT_EQ(d.AG_MemAtt(2, 0, &record), 0u);
    EXPECT_EQ(record.attribute, nullptr);
    record.address = 0xFF001234;
    d.AG_MemAtt(2, 0, &record);
    EXPECT_EQ(record.attribute, d.cache.slot(0).attributes + 0x1234);
    EXPECT_EQ(*record.attribute, 3);
    EXPECT_EQ(d.AG_MemAtt(3, 0, &record), 0u);
}

// cacheFill sets the cached bit (0x8000) on DATA 0x10. mapDefaultRanges then writes the default
// values, 6 for data spaces and 3 for code, but keeps that bit. Slot 512 is given no buffer.
TEST_P(HostMemoryTest, DefaultRangesKeepCachedBitsAcrossSessions) {
    d.cache.cacheFill(reinterpret_cast<const uint8_t*>("\x42"), 0xF0000010, 1);
    d.mapDefaultRanges();
    EXPECT_EQ(*d.attributeWordOf(0xF0000010), 0x8006);
    EXPECT_EQ(*d.attributeWordOf(0xF30000FF), 0x0006);
    EXPECT_EQ(*d.attributeWordOf(0x0100FFFF), 0x0006);
    EXPECT_EQ(*d.attributeWordOf(0xFF00FFFF), 0x0003);
    EXPECT_EQ(d.cache.slot(512).attributes, nullptr);
}

// Each test runs once per variant, and the variant's name becomes the test-name suffix.
INSTANTIATE_TEST_SUITE_P(Variants, HostMemoryTest, ::testing::Values(&bondVariant(), &stdVariant()),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
}  // namespace qmx
