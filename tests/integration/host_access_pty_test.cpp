// Host memory, registers, the register window and breakpoints of a Driver talking to qmx-emu
// over a real pseudo-terminal, both variants.
#include <gtest/gtest.h>

#ifdef QMX_HAVE_EMULATOR

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/driver.h"
#include "platform/clock.h"
#include "pty_server.h"
#include "support/pty_port_device.h"
#include "support/recording_host.h"
#include "variants/variant.h"

namespace qmx::test {
namespace {

// Ties the emulator variant to the driver's variant accessor, so each test instance talks to an
// emulator of the same kind; `name` becomes the test-name suffix at the instantiation below.
struct VariantPair {
    const char* name;
    emu::Variant emulator;
    const Variant& (*driver)();
};

const VariantPair kPairs[] = {{"QmxBond", emu::Variant::Bond, &bondVariant}, {"QmxStd", emu::Variant::Std, &stdVariant}};

// Reset in SetUp and filled by hostCallback; SetUp then checks that it is the driver's own
// register view, which the register test edits through.
RegisterView* handedView = nullptr;
// Keeps only the register view argument of QMX_CB_REGISTER_VIEW; every code gets nullptr back.
void* hostCallback(uint32_t code, void* argument) {
    if (code == QMX_CB_REGISTER_VIEW) handedView = static_cast<RegisterView*>(argument);
    return nullptr;
}

class HostAccessPtyTest : public ::testing::TestWithParam<VariantPair> {
protected:
    // The server must be started first because the PtyPortDevice is built on its slave path; all
    // settings and the pointer handovers come before QMX_INIT_OPEN_SESSION.
    void SetUp() override {
        handedView = nullptr;
        server = std::make_unique<emu::PtyServer>(std::make_unique<emu::Emulator>(GetParam().emulator));
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
        driver = std::make_unique<Driver>(GetParam().driver(), std::make_unique<PtyPortDevice>(server->slavePath()),
                                          systemClock(), host);
        driver->settings.port = 1;
        driver->settings.baudRate = 115200;
        // The XDATA test turns one switch back on with kCacheXdata.
        driver->settings.optionBits = 0x700;  // every cache switch off
        driver->AG_Init(QMX_INIT_HOST_WINDOW, &window);
        driver->AG_Init(QMX_INIT_MESSAGE, reinterpret_cast<void*>(uintptr_t{0x8001}));
        driver->AG_Init(QMX_INIT_CALLBACK, reinterpret_cast<void*>(&hostCallback));
        driver->AG_Init(QMX_INIT_BREAKPOINT_LIST, &head);
        // The driver writes the current PC through this pointer; the register test expects
        // 0xFF001234 here after setting PC 0x1234 in the window.
        driver->AG_Init(QMX_INIT_CURRENT_PC, &hostPc);
        ASSERT_EQ(driver->AG_Init(QMX_INIT_OPEN_SESSION, nullptr), 0u) << "no session with the emulator";
        // Proves the callback was called by the time the session opened, and with the view the
        // tests read rows from.
        ASSERT_EQ(handedView, driver->registerWindow.view());
    }
    // driver can be null if SetUp stopped early; the session is ended before the driver is
    // destroyed, and the server is stopped last.
    void TearDown() override {
        if (driver) driver->AG_Init(QMX_INIT_END_SESSION, nullptr);
        driver.reset();
        if (server) server->stop();
    }

    // Every access made through this helper also fails the test if the driver reports an error
    // address; the status is left for the caller to check.
    uint32_t mem(uint32_t code, uint32_t address, uint8_t* buffer, uint32_t count) {
        AddressRecord record{};
        record.address = address;
        const uint32_t status = driver->AG_MemAcc(code, buffer, &record, count);
        EXPECT_EQ(record.errorAddress, 0u);
        return status;
    }
    template <class F>
    auto emulator(F&& f) {
        return server->withEmulator([&](emu::Emulator& e) { return f(e.cpu()); });
    }

    RecordingHost host;
    std::unique_ptr<emu::PtyServer> server;
    std::unique_ptr<Driver> driver;
    // window, head and hostPc are handed to the driver by address in SetUp, so they live as long
    // as the fixture; head stays null until the breakpoint test points it at its nodes.
    int window = 0;
    BreakpointNode* head = nullptr;
    uint32_t hostPc = 0;
};

TEST_P(HostAccessPtyTest, EverySpaceIsWrittenAndReadBack) {
    // XDATA, two pieces each way.
    std::vector<uint8_t> x(260);  // two pieces in either variant
    // The pattern wraps in a byte: for i = 259, 259*3+1 = 778, and 778 - 768 = 10, so x[259] is
    // 0x0A.
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<uint8_t>(i * 3 + 1);
    ASSERT_EQ(mem(2, 0x01000100, x.data(), 260), 0u);
    // 0x0100 + 259 = X:0x0203, the last byte written.
    EXPECT_EQ(emulator([](auto& c) { return c.xdata(0x0100 + 259); }), x[259]);
    std::vector<uint8_t> back(260);
    ASSERT_EQ(mem(1, 0x01000100, back.data(), 260), 0u);
    EXPECT_EQ(back, x);

    // PDATA is XDATA at the same offset, both ways.
    uint8_t p[2] = {0xA1, 0xA2};
    ASSERT_EQ(mem(2, 0xFE000010, p, 2), 0u);
    // PDATA offset 0x10 plus one is X:0x0011, where the second byte lands.
    EXPECT_EQ(emulator([](auto& c) { return c.xdata(0x0011); }), 0xA2);
    emulator([](auto& c) { c.setXdata(0x0050, 0x77); return 0; });
    uint8_t v = 0;
    ASSERT_EQ(mem(1, 0xFE000050, &v, 1), 0u);
    EXPECT_EQ(v, 0x77);

    // IDATA upper half, and its lower half shared with DATA.
    uint8_t i[3] = {0x91, 0x92, 0x93};
    ASSERT_EQ(mem(2, 0xF3000090, i, 3), 0u);
    EXPECT_EQ(emulator([](auto& c) { return c.iram(0x92); }), 0x93);
    uint8_t ib[3] = {};
    ASSERT_EQ(mem(1, 0xF3000090, ib, 3), 0u);
    EXPECT_EQ(std::memcmp(i, ib, 3), 0);
    uint8_t low = 0x4C;
    // IDATA offset 0x40 is in the lower half, so the emulator's direct space shows it at 0x40.
    ASSERT_EQ(mem(2, 0xF3000040, &low, 1), 0u);
    EXPECT_EQ(emulator([](auto& c) { return c.direct(0x40); }), 0x4C);
    // Set behind the driver's back, so the two-byte DATA read must fetch it from the emulator.
    emulator([](auto& c) { c.setIram(0x41, 0x4D); return 0; });
    uint8_t d2[2] = {};
    ASSERT_EQ(mem(1, 0xF0000040, d2, 2), 0u);
    EXPECT_EQ(d2[0], 0x4C);
    EXPECT_EQ(d2[1], 0x4D);

    // DATA below 0x80 and an SFR (B).
    uint8_t d = 0x3D;
    ASSERT_EQ(mem(2, 0xF0000030, &d, 1), 0u);
    EXPECT_EQ(emulator([](auto& c) { return c.iram(0x30); }), 0x3D);
    uint8_t b = 0x5A;
    ASSERT_EQ(mem(2, 0xF00000F0, &b, 1), 0u);
    EXPECT_EQ(emulator([](auto& c) { return c.direct(0xF0); }), 0x5A);
    emulator([](auto& c) { c.setDirect(0xF0, 0x5B); return 0; });  // SFRs always come from the target
    ASSERT_EQ(mem(1, 0xF00000F0, &b, 1), 0u);
    EXPECT_EQ(b, 0x5B);

    // CODE: written with code 3, read with codes 4 and 1.
    uint8_t code[4] = {0x02, 0x01, 0x00, 0xE4};
    // Written at a bare address with code 3, read back the same way with code 4, and at 756
    // through the 0xFF-prefixed CODE space with code 1.
    ASSERT_EQ(mem(3, 0x00000200, code, 4), 0u);
    EXPECT_EQ(emulator([](auto& c) { return c.code(0x0203); }), 0xE4);
    uint8_t cb[4] = {};
    ASSERT_EQ(mem(4, 0x00000200, cb, 4), 0u);
    EXPECT_EQ(std::memcmp(code, cb, 4), 0);
    emulator([](auto& c) { c.setCode(0x0300, 0x33); return 0; });
    ASSERT_EQ(mem(1, 0xFF000300, cb, 1), 0u);
    EXPECT_EQ(cb[0], 0x33);
    EXPECT_EQ(host.postsOf(5), 0);
}

// XDATA offsets are 16 bits in the emulator: a write across 0xFFFF goes on at X:0x0000, and
// with "Cache XDATA" on, a read of X:0x0000 afterwards shows what the emulator holds there.
TEST_P(HostAccessPtyTest, XdataWriteAcrossTheTopLeavesNoStaleByteAtZero) {
    // Adds the XDATA cache to the 0x700 options from SetUp.
    driver->settings.optionBits |= kCacheXdata;
    uint8_t v = 0x11;
    ASSERT_EQ(mem(2, 0x01000000, &v, 1), 0u);
    emulator([](auto& c) { c.setXdata(0x0000, 0x22); return 0; });  // behind the driver's back
    // Returning 0x11, not 0x22, shows X:0x0000 is now held in the cache, which the wrapping write
    // must update.
    ASSERT_EQ(mem(1, 0x01000000, &v, 1), 0u);
    ASSERT_EQ(v, 0x11) << "X:0x0000 is answered from the cache";

    uint8_t across[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    // The four bytes go to 0xFFFE, 0xFFFF, then 0x0000 (0xA3) and 0x0001 (0xA4).
    ASSERT_EQ(mem(2, 0x0100FFFE, across, 4), 0u);
    ASSERT_EQ(emulator([](auto& c) { return c.xdata(0x0000); }), 0xA3);  // the emulator wrapped
    ASSERT_EQ(mem(1, 0x01000000, &v, 1), 0u);
    EXPECT_EQ(v, 0xA3);
    uint8_t back[4] = {};
    // The read back across the top must wrap the same way and give all four bytes.
    ASSERT_EQ(mem(1, 0x0100FFFE, back, 4), 0u);
    EXPECT_EQ(std::memcmp(back, across, 4), 0);
}

TEST_P(HostAccessPtyTest, RegistersEditedInTheWindowReadBackThroughRegAcc) {
    RegisterView* view = handedView;
    auto row = [&](const char* name) -> RegisterRow* {
        for (uint32_t i = 0; i < view->rowCount; ++i)
            if (std::strcmp(view->rows[i].name, name) == 0) return &view->rows[i];
        return nullptr;
    };
    view->getRowValue(nullptr, 0x80000000);  // the host's window update reads the registers
    const uint8_t a = 0x3C, r3 = 0x77, dptr[2] = {0x34, 0x12}, rs = 2;
    const uint32_t pc = 0x1234;
    EXPECT_EQ(view->setRowValue(row("a"), &a), 1);
    EXPECT_EQ(view->setRowValue(row("rs"), &rs), 1);  // bank 2: R0-R7 at 0x10
    EXPECT_EQ(view->setRowValue(row("r3"), &r3), 1);
    EXPECT_EQ(view->setRowValue(row("dptr"), dptr), 1);
    EXPECT_EQ(view->setRowValue(row("PC  $"), reinterpret_cast<const uint8_t*>(&pc)), 1);

    EXPECT_FALSE(driver->flags.registersValid);  // the next read comes from the emulator
    uint8_t got = 0;
    uint8_t gotDptr[2] = {};
    uint32_t gotPc = 0;
    // Register 3 read below sees bank 2, as 0x10 + 3 = IRAM 0x13 at 810 confirms.
    EXPECT_EQ(driver->AG_RegAcc(1, 0x14, &got), 0u);
    EXPECT_EQ(got, 0x3C);
    EXPECT_EQ(driver->AG_RegAcc(1, 3, &got), 0u);
    EXPECT_EQ(got, 0x77);
    EXPECT_EQ(driver->AG_RegAcc(1, 0x18, gotDptr), 0u);
    EXPECT_EQ(gotDptr[0], 0x34);
    EXPECT_EQ(gotDptr[1], 0x12);
    EXPECT_EQ(driver->AG_RegAcc(1, 0x500, &gotPc), 0u);
    // The PC comes back as a CODE-space address, 0x1234 with the 0xFF prefix.
    EXPECT_EQ(gotPc, 0xFF001234u);
    EXPECT_EQ(emulator([](auto& c) { return c.iram(0x13); }), 0x77);
    // PSW bits 3 and 4 select the bank: bank 2 is 2 << 3 = 0x10.
    EXPECT_EQ(emulator([](auto& c) { return c.direct(0xD0) & 0x18; }), 0x10);

    // And through AG_RegAcc into the window.
    const uint8_t r0 = 0x5E;
    // A write with code 2 must reach the window once the host updates it.
    EXPECT_EQ(driver->AG_RegAcc(2, 0, const_cast<uint8_t*>(&r0)), 0u);
    view->getRowValue(nullptr, 0x80000000);
    view->getRowValue(row("r0"), 0);
    EXPECT_STREQ(row("r0")->value, "0x5e");
    EXPECT_EQ(hostPc, 0xFF001234u);
}

TEST_P(HostAccessPtyTest, BreakpointsAreArmedAndClearedInTheEmulator) {
    // A deque built with its three elements keeps their addresses, which the next links and
    // runToNode point at.
    std::deque<BreakpointNode> nodes(3);
    const uint32_t addresses[] = {0xFF000100, 0xFF000200, 0xFF000300};
    for (int k = 0; k < 3; ++k) {
        // Node 1 is left disabled, so only 0x0100 and 0x0300 reach the emulator.
        nodes[k].flags = QMX_BP_EXECUTION | (k == 1 ? 0u : QMX_BP_ENABLED);
        nodes[k].address = addresses[k];
        nodes[k].remainingCount = 1;
        if (k) nodes[k - 1].next = &nodes[k];
    }
    head = &nodes[0];
    // 0xFF000300 is node 2's address, and the driver is expected to record that node as runToNode.
    ASSERT_TRUE(driver->armBreakpoints(true, 0xFF000300));
    EXPECT_EQ(server->withEmulator([](emu::Emulator& e) { return e.breakpoints().addresses(); }),
              (std::vector<uint16_t>{0x0100, 0x0300}));
    EXPECT_EQ(driver->breakpoints.runToNode, &nodes[2]);
    // Disarming must leave no breakpoint in the emulator.
    ASSERT_TRUE(driver->armBreakpoints(false, 0));
    EXPECT_EQ(server->withEmulator([](emu::Emulator& e) { return e.breakpoints().count(); }), 0u);
}

TEST_P(HostAccessPtyTest, WhileTheTargetRunsMemoryIsRefusedAndCodeComesFromTheCache) {
    uint8_t code[2] = {};
    // This first code read is what fills the code cache.
    ASSERT_EQ(mem(1, 0xFF000000, code, 2), 0u);  // fills the code cache ahead
    driver->flags.targetRunning = true;           // as a go in progress leaves it
    uint8_t buffer[4] = {};
    AddressRecord record{};
    record.address = 0x01000000;
    // A data read while running is refused with status 1, and so is the register read at 850; the
    // code read at 849 still succeeds from the cache.
    EXPECT_EQ(driver->AG_MemAcc(QMX_MEM_READ, buffer, &record, 4), 1u);
    record.address = 0xFF000010;
    EXPECT_EQ(driver->AG_MemAcc(QMX_MEM_READ_CODE, buffer, &record, 4), 0u);
    EXPECT_EQ(driver->AG_RegAcc(1, 0, buffer), 1u);
    // Restored before TearDown ends the session.
    driver->flags.targetRunning = false;
}

// Test names end in QmxBond or QmxStd.
INSTANTIATE_TEST_SUITE_P(Variants, HostAccessPtyTest, ::testing::ValuesIn(kPairs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qmx::test

#endif  // QMX_HAVE_EMULATOR
