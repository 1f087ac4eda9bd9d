// The shipped libraries, loaded by hostkit, serving memory, registers, the register window and
// breakpoint marks against qmx-emu on a pty.
#include <gtest/gtest.h>

#ifdef QMX_HAVE_EMULATOR

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emulator_session.h"

namespace qmx::test {
namespace {

class HostAccessLibraryTest : public EmulatorSessionTest {
protected:
    void SetUp() override {
        openSession("-S1 -B115200 -O1792");
        ASSERT_NE(host->registerView(), nullptr);
    }
    uint32_t mem(uint32_t code, uint32_t address, uint8_t* buffer, uint32_t count) {
        AddressRecord record{};
        record.address = address;
        return host->driver().AG_MemAcc(code, buffer, &record, count);
    }
    RegisterRow* row(const char* name) {
        RegisterView* v = host->registerView();
        for (uint32_t i = 0; i < v->rowCount; ++i)
            if (std::strcmp(v->rows[i].name, name) == 0) return &v->rows[i];
        return nullptr;
    }
};

TEST_P(HostAccessLibraryTest, MemoryRegistersAndTheWindowThroughTheExports) {
    uint8_t x[4] = {1, 2, 3, 4};
    ASSERT_EQ(mem(2, 0x01000020, x, 4), 0u);
    uint8_t p[4] = {};
    ASSERT_EQ(mem(1, 0xFE000020, p, 4), 0u);  // PDATA sees the XDATA bytes
    EXPECT_EQ(std::memcmp(x, p, 4), 0);
    uint8_t i = 0x66;
    ASSERT_EQ(mem(2, 0xF3000070, &i, 1), 0u);
    uint8_t d = 0;
    ASSERT_EQ(mem(1, 0xF0000070, &d, 1), 0u);  // DATA shares IDATA's lower half
    EXPECT_EQ(d, 0x66);
    EXPECT_EQ(server->withEmulator([](emu::Emulator& e) { return e.cpu().iram(0x70); }), 0x66);

    RegisterView* view = host->registerView();
    EXPECT_EQ(view->rowCount, std::string(GetParam().variant) == "bond" ? 22u : 26u);
    view->getRowValue(nullptr, 0x80000000);
    const uint8_t b = 0xB7;
    EXPECT_EQ(view->setRowValue(row("b"), &b), 1);
    const uint8_t r7 = 0x17;
    EXPECT_EQ(view->setRowValue(row("r7"), &r7), 1);
    uint8_t got = 0;
    EXPECT_EQ(host->driver().AG_RegAcc(1, 7, &got), 0u);
    EXPECT_EQ(got, 0x17);
    EXPECT_EQ(server->withEmulator([](emu::Emulator& e) { return e.cpu().direct(0xF0); }), 0xB7);
    view->getRowValue(nullptr, 0x80000000);
    view->getRowValue(row("b"), 0);
    EXPECT_STREQ(row("b")->value, "0xb7");
    EXPECT_EQ(host->driver().AG_AllReg(3, nullptr), 3u);
    EXPECT_EQ(host->linkLostNotices(), 0);
}

TEST_P(HostAccessLibraryTest, BreakpointMarksThroughTheExports) {
    hostkit::HostBreakpoint& bp = host->addBreakpoint(0xFF000123);
    AddressRecord record{};
    record.address = 0xFF000123;
    EXPECT_EQ(host->driver().AG_BreakFunc(1, 0, &record, &bp.node), &bp.node);
    uint32_t address = 0xFF000123;
    EXPECT_EQ(host->driver().AG_BpInfo(1, &address), 0x08u);
    EXPECT_EQ(host->driver().AG_BpInfo(5, nullptr), 1u);
    EXPECT_EQ(host->driver().AG_BpInfo(1, &address), 0x40u);
    hostkit::HostBreakpoint& access = host->addBreakpoint(0xFF000200, QMX_BP_ACCESS);
    EXPECT_EQ(host->driver().AG_BreakFunc(5, 0, &record, &access.node), nullptr);
    address = 0xF0000090;
    EXPECT_EQ(host->driver().AG_BpInfo(1, &address), 0x80000000u);
    // The host sees the same word through its slot table.
    EXPECT_EQ(host->slotTable()[0].attributes[0x123] & 0x48, 0x40);
}

// Accesses that cross a boundary of a space: every byte the host is shown, and every byte the
// cache keeps, is the one the emulator holds.
TEST_P(HostAccessLibraryTest, AccessesAcrossSpaceBoundariesShowWhatTheEmulatorHolds) {
    const auto direct = [&](uint8_t a) { return server->withEmulator([a](emu::Emulator& e) { return e.cpu().direct(a); }); };
    const auto iram = [&](uint8_t a) { return server->withEmulator([a](emu::Emulator& e) { return e.cpu().iram(a); }); };
    const auto xdata = [&](uint16_t a) { return server->withEmulator([a](emu::Emulator& e) { return e.cpu().xdata(a); }); };

    // DATA from 0x7E: two bytes of RAM, then P0 and SP (never upper internal RAM).
    uint8_t data[4] = {};
    ASSERT_EQ(mem(1, 0xF000007E, data, 4), 0u);
    EXPECT_EQ(data[2], direct(0x80));
    EXPECT_EQ(data[3], direct(0x81));
    const uint8_t written[4] = {0x11, 0x22, 0x5A, 0x09};
    ASSERT_EQ(mem(2, 0xF000007E, const_cast<uint8_t*>(written), 4), 0u);
    EXPECT_EQ(iram(0x7F), 0x22);
    EXPECT_EQ(direct(0x80), 0x5A);
    EXPECT_EQ(direct(0x81), 0x09);
    EXPECT_EQ(iram(0x80), 0x00);  // upper internal RAM untouched
    ASSERT_EQ(mem(1, 0xF000007E, data, 4), 0u);
    EXPECT_EQ(std::memcmp(data, written, 4), 0);

    // PDATA past offset 0xFF: the emulator takes XDATA 0x0100, and so does the cache.
    const uint8_t pdata[3] = {0xA8, 0xA9, 0xAA};
    ASSERT_EQ(mem(2, 0xFE0000FE, const_cast<uint8_t*>(pdata), 3), 0u);
    EXPECT_EQ(xdata(0x00FF), 0xA9);
    EXPECT_EQ(xdata(0x0100), 0xAA);
    uint8_t p0 = 0xEE;
    ASSERT_EQ(mem(1, 0xFE000000, &p0, 1), 0u);
    EXPECT_EQ(p0, xdata(0x0000));
    uint8_t past = 0;
    ASSERT_EQ(mem(1, 0x01000100, &past, 1), 0u);
    EXPECT_EQ(past, 0xAA);
    EXPECT_EQ(host->linkLostNotices(), 0);
}

INSTANTIATE_TEST_SUITE_P(Libraries, HostAccessLibraryTest, ::testing::ValuesIn(kDriverLibraries), libraryName);

}  // namespace
}  // namespace qmx::test

#endif  // QMX_HAVE_EMULATOR
