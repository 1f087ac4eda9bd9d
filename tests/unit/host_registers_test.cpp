// Host register requests and the register window, against a scripted emulator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/host_access_rig.h"

namespace qmx {
namespace {

using test::Bytes;
using test::HostAccessRig;

// Each field gets a distinct value so any row can be traced to its source: R0-R7 hold 0x10-0x17,
// PSW 0x08 sets bank 1, and the PC carries the CODE top byte 0xFF.
RegisterCopy sampleRegisters() {
    RegisterCopy r;
    for (uint8_t i = 0; i < 8; ++i) r.r[i] = static_cast<uint8_t>(0x10 + i);
    r.pc = 0xFF000123;
    r.sp = 0x07;
    r.psw = 0x08;  // bank 1
    r.b = 0x0B;
    r.acc = 0xAC;
    r.dpl = 0x34;
    r.dph = 0x12;
    return r;
}

class HostRegistersTest : public ::testing::TestWithParam<const Variant*> {
protected:
    HostAccessRig rig{*GetParam()};
    Driver& d = rig.d();
};

// The first request loads the whole set once; item 0x18 returns DPL then DPH. Later reads of the
// PC (0x500), R5 and ACC (0x14) come from the copy without traffic, and item 0x81 leaves the
// buffer unchanged.
TEST_P(HostRegistersTest, AStaleCopyIsReadOnceThenServedFromTheCopy) {
    rig.expectRegisterRead(sampleRegisters());
    uint8_t dptr[2] = {};
    EXPECT_EQ(d.AG_RegAcc(1, 0x18, dptr), 0u);
    EXPECT_EQ(dptr[0], 0x34);
    EXPECT_EQ(dptr[1], 0x12);
    rig.expectScriptDone();
    EXPECT_TRUE(d.flags.registersValid);
    EXPECT_EQ(d.flags.currentPc, 0xFF000123u);

    rig.port->clearRecord();
    uint32_t pc = 0;
    uint8_t r5 = 0, acc = 0;
    uint8_t untouched[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(d.AG_RegAcc(1, 0x500, &pc), 0u);
    EXPECT_EQ(d.AG_RegAcc(1, 5, &r5), 0u);
    EXPECT_EQ(d.AG_RegAcc(1, 0x14, &acc), 0u);
    EXPECT_EQ(d.AG_RegAcc(1, 0x81, untouched), 0u);  // SP is not served here
    EXPECT_EQ(pc, 0xFF000123u);
    EXPECT_EQ(r5, 0x15);
    EXPECT_EQ(acc, 0xAC);
    EXPECT_EQ(untouched[0], 0xEE);
    EXPECT_EQ(d.AG_AllReg(1, nullptr), 0u);
    EXPECT_TRUE(rig.port->written().empty());
}

// Writing R2 alone sends the full set with only R2 changed, in the order the comment lists.
TEST_P(HostRegistersTest, WritingOneRegisterWritesTheWholeSetInOrder) {
    d.registers = sampleRegisters();
    d.flags.registersValid = true;
    RegisterCopy expected = sampleRegisters();
    expected.r[2] = 0x99;
    rig.expectRegisterWrite(expected);  // PC, SP, PSW, B, ACC, DPL, DPH, then R0-R7 at 0x08
    const uint8_t value = 0x99;
    EXPECT_EQ(d.AG_RegAcc(2, 2, const_cast<uint8_t*>(&value)), 0u);
    rig.expectScriptDone();
    EXPECT_FALSE(d.flags.registersValid);  // the SFR writes make the next read reload

    // The copy is stale now: the next write starts from the registers the emulator holds.
    rig.expectRegisterRead(expected);
    // DPTR (item 0x18) takes DPL from the first buffer byte and DPH from the second.
    expected.dpl = 0x78;
    expected.dph = 0x56;
    rig.expectRegisterWrite(expected);
    uint8_t dptr[2] = {0x78, 0x56};
    EXPECT_EQ(d.AG_RegAcc(2, 0x18, dptr), 0u);
    rig.expectScriptDone();
}

// A PC write sends only the low 16 bits, 0x0456. The driver's copy and currentPc keep the tagged
// value 0xFF000456.
TEST_P(HostRegistersTest, WritingThePcSendsOnlyThePc) {
    d.registers = sampleRegisters();
    rig.expectWritePc(0x0456);
    uint32_t pc = 0xFF000456;
    EXPECT_EQ(d.AG_RegAcc(2, 0x500, &pc), 0u);
    rig.expectScriptDone();
    EXPECT_EQ(d.registers.pc, 0xFF000456u);
    EXPECT_EQ(d.flags.currentPc, 0xFF000456u);

    rig.port->clearRecord();
    uint8_t sp = 1;
    EXPECT_EQ(d.AG_RegAcc(2, 0x81, &sp), 0u);  // not a register served here: nothing written
    EXPECT_TRUE(rig.port->written().empty());
}

// Unlike an AG_RegAcc write, AG_AllReg with code 2 sends the driver's own copy, ignores the host
// record and leaves registersValid set.
TEST_P(HostRegistersTest, AllRegWritesTheDriversCopyAndTrustsIt) {
    d.registers = sampleRegisters();
    d.flags.registersValid = true;
    rig.expectRegisterWrite(sampleRegisters());
    RegisterCopy hostRecord;  // not what gets written
    EXPECT_EQ(d.AG_AllReg(2, &hostRecord), 0u);
    rig.expectScriptDone();
    EXPECT_TRUE(d.flags.registersValid);
}

// Unknown codes return 3. A running target or a lost link returns 1, and refreshRegisters on a
// running target sends nothing either.
TEST_P(HostRegistersTest, CodesAndRefusals) {
    uint8_t b = 0;
    EXPECT_EQ(d.AG_AllReg(3, nullptr), 3u);
    EXPECT_EQ(d.AG_RegAcc(0, 0, &b), 3u);
    d.flags.targetRunning = true;
    EXPECT_EQ(d.AG_RegAcc(1, 0, &b), 1u);
    EXPECT_EQ(d.AG_AllReg(1, nullptr), 1u);
    d.refreshRegisters();  // a running target is never asked
    d.flags.targetRunning = false;
    d.flags.linkLost = true;
    EXPECT_EQ(d.AG_RegAcc(2, 0, &b), 1u);
    EXPECT_EQ(d.AG_AllReg(2, nullptr), 1u);
    EXPECT_TRUE(rig.port->written().empty());
}

// ---- Register window ----

class RegisterWindowTest : public HostRegistersTest {
protected:
    RegisterWindow& w = d.registerWindow;
    // The view is taken once when the fixture is built, so the tests below work on the rows the
    // driver set up.
    RegisterView* view = w.view();

    // The host's window update: refresh the image, then every row.
    void update() {
        // A null row with 0x80000000 refreshes the register image; the rows follow by index.
        view->getRowValue(nullptr, 0x80000000);
        for (uint32_t i = 0; i < view->rowCount; ++i) view->getRowValue(&view->rows[i], static_cast<uint32_t>(i));
    }
    std::string text(uint16_t item) { return w.rowOf(item)->value; }
    // Marks the copy valid so that update() takes r as it is and sends nothing to the emulator.
    void show(const RegisterCopy& r) {
        d.registers = r;
        d.flags.registersValid = true;
        update();
    }
};

TEST_P(RegisterWindowTest, GroupsAndRowsOfTheVariant) {
    // Std adds a third group of four time rows, 26 rows in 3 groups against 22 in 2. Row 12 is the
    // PC (item 0x14). Row 21 is a blank, read-only row with item 0x108, while row 20 can be
    // edited.
    const bool std = !rig.isBond();
    EXPECT_EQ(view->groupCount, std ? 3u : 2u);
    EXPECT_EQ(view->rowCount, std ? 26u : 22u);
    EXPECT_STREQ(view->groups[0].name, "Regs");
    EXPECT_STREQ(view->groups[1].name, "Sys");
    EXPECT_EQ(view->groups[1].displayFlags, 1);
    std::string names;
    for (uint32_t i = 0; i < view->rowCount; ++i) names += std::string(view->rows[i].name) + "|";
    EXPECT_EQ(names, std::string("r0|r1|r2|r3|r4|r5|r6|r7|a|b|sp|dptr|PC  $|psw|p|f1|ov|rs|f0|ac|cy||") +
                         (std ? "Tsum|Tcur|Nsum|Ncur|" : ""));
    EXPECT_EQ(view->rows[12].isPc, 1);
    EXPECT_EQ(uint16_t{view->rows[12].item}, 0x14);
    EXPECT_EQ(view->rows[21].editable, 0);
    EXPECT_EQ(uint16_t{view->rows[21].item}, 0x108);
    EXPECT_EQ(view->rows[20].editable, 1);
    if (std) {
        EXPECT_STREQ(view->groups[2].name, "Time");
    }
}

// PSW 0x98 shows rs (0x104) as 3 from bits 4-3 and 0x107 as 1 from bit 7, each as a single digit
// padded to eight characters. The PC row shows only the low 16 bits, and the refresh writes the
// full tagged PC into the host's currentPc.
TEST_P(RegisterWindowTest, RowTextsAndTheHostsPc) {
    uint32_t hostPc = 0;
    d.context.currentPc = &hostPc;
    RegisterCopy r = sampleRegisters();
    r.psw = 0x98;
    show(r);
    EXPECT_EQ(text(0x100), "0x98");
    EXPECT_EQ(text(0x107), "1       ");
    EXPECT_EQ(text(0x104), "3       ");
    EXPECT_EQ(text(0x103), "0       ");
    EXPECT_EQ(text(0x13), "0x1234");
    EXPECT_EQ(text(0x14), "0x0123");
    EXPECT_EQ(text(0x10), "0xac");
    EXPECT_EQ(text(0x03), "0x13");
    EXPECT_EQ(text(0x108), "");
    EXPECT_EQ(hostPc, 0xFF000123u);
}

// A change is marked for one refresh and redrawn for two. After three identical refreshes R0 is
// quiet, so each later step shows only the effect of the new value.
TEST_P(RegisterWindowTest, AChangedRegisterIsMarkedForOneRefresh) {
    RegisterCopy r = sampleRegisters();
    show(r);  // first values: marked changed
    show(r);  // unmarked, redrawn
    show(r);  // quiet
    RegisterRow* r0 = w.rowOf(0);
    EXPECT_EQ(r0->changed, 0);
    EXPECT_EQ(r0->redraw, 0);
    r.r[0] = 0x42;
    show(r);
    EXPECT_EQ(r0->changed, 1);
    EXPECT_EQ(r0->redraw, 1);
    EXPECT_STREQ(r0->value, "0x42");
    show(r);
    EXPECT_EQ(r0->changed, 0);
    EXPECT_EQ(r0->redraw, 1);
    show(r);
    EXPECT_EQ(r0->redraw, 0);

    // The PC row is redrawn when the PC moves, never marked changed.
    r.pc = 0xFF000200;
    show(r);
    RegisterRow* pc = w.rowOf(0x14);
    EXPECT_EQ(pc->redraw, 1);
    EXPECT_EQ(pc->changed, 0);
    EXPECT_EQ(uint32_t{pc->lastValue}, 0xFF000200u);
}

// Setting rs to 2 on PSW 0x81 gives 0x81 | (2 << 3) = 0x91. Clearing cy then gives 0x11.
TEST_P(RegisterWindowTest, EditsChangeTheImageAndWriteTheWholeSet) {
    RegisterCopy r = sampleRegisters();
    r.psw = 0x81;
    show(r);

    RegisterCopy expected = r;
    expected.psw = 0x91;  // "rs" = 2
    rig.expectRegisterWrite(expected);
    const uint8_t two = 2;
    EXPECT_EQ(view->setRowValue(w.rowOf(0x104), &two), 1);
    rig.expectScriptDone();
    EXPECT_EQ(d.registers.psw, 0x91);

    rig.expectRegisterRead(expected);  // each write leaves the copy stale: the next reads first
    expected.psw = 0x11;  // "cy" = 0
    rig.expectRegisterWrite(expected);
    const uint8_t zero = 0;
    EXPECT_EQ(view->setRowValue(w.rowOf(0x107), &zero), 1);

    rig.expectRegisterRead(expected, {});
    expected.pc = 0xFF001234;
    rig.expectRegisterWrite(expected);
    // The PC edit keeps only the low 16 bits of 0x00AB1234 and adds the CODE tag, which gives
    // 0xFF001234.
    const uint32_t pc = 0x00AB1234;
    EXPECT_EQ(view->setRowValue(w.rowOf(0x14), reinterpret_cast<const uint8_t*>(&pc)), 1);
    rig.expectScriptDone();
    EXPECT_EQ(w.image().pc, 0xFF001234u);
    RegisterRow* pcRow = w.rowOf(0x14);
    view->getRowValue(pcRow, 0);
    EXPECT_STREQ(pcRow->value, "0x1234");
    EXPECT_EQ(pcRow->changed, 0);

    rig.port->clearRecord();
    // setRowValue returns 1 on success and 0 for the blank row or while the target runs; neither
    // refusal sends anything.
    EXPECT_EQ(view->setRowValue(w.rowOf(0x108), &two), 0);  // no register behind it
    d.flags.targetRunning = true;
    EXPECT_EQ(view->setRowValue(w.rowOf(0), &two), 0);
    EXPECT_TRUE(rig.port->written().empty());
}

// With a stale copy and a lost link, neither the image refresh nor the row fetch sends anything,
// and the sentinel redraw value 7 survives.
TEST_P(RegisterWindowTest, RefreshReadsAStaleCopyAndNothingWithALostLink) {
    rig.expectRegisterRead(sampleRegisters());
    update();
    rig.expectScriptDone();
    EXPECT_EQ(text(0x07), "0x17");
    rig.port->clearRecord();
    d.flags.registersValid = false;
    d.flags.linkLost = true;
    RegisterRow* r0 = w.rowOf(0);
    r0->redraw = 7;
    view->getRowValue(nullptr, 0x80000000);
    view->getRowValue(r0, 0);
    EXPECT_EQ(r0->redraw, 7);
    EXPECT_TRUE(rig.port->written().empty());
}

INSTANTIATE_TEST_SUITE_P(Variants, HostRegistersTest, ::testing::Values(&bondVariant(), &stdVariant()),
                         [](const auto& info) { return std::string(info.param->name); });
// RegisterWindowTest is a fixture of its own, so it needs its own instantiation over both
// variants.
INSTANTIATE_TEST_SUITE_P(Variants, RegisterWindowTest, ::testing::Values(&bondVariant(), &stdVariant()),
                         [](const auto& info) { return std::string(info.param->name); });

// ---- Cycle counts and run times (QmxStd) ----

class TimeRowsTest : public ::testing::Test {
protected:
    // Only the std variant has the time rows.
    HostAccessRig rig{stdVariant()};
    Driver& d = rig.d();

    // Fetches one row's value; each time row must ask for a redraw on every fetch.
    std::string row(uint16_t item) {
        RegisterRow* r = d.registerWindow.rowOf(item);
        d.registerWindow.getRowValue(r, 0);
        EXPECT_EQ(r->redraw, 1);
        return r->value;
    }
    // Puts the oscillator choice in bits 3 and up of the aux options byte and stores the host
    // clock in the device record.
    void oscillator(uint8_t choice, uint32_t clockHz = 0) {
        d.settings.configBlock[rig.variant.auxOptionsIndex] = static_cast<uint8_t>(choice << 3);
        std::memcpy(d.deviceRecord + QMX_DEVICE_RECORD_CLOCK, &clockHz, sizeof clockHz);
    }
};

// Choice 1 gives 12 cycles per microsecond, so 1200 cycles show as 100.000us. After a start at
// 1000, the current 1500 gives a difference of 500 cycles, which shows as 41.667us. Choice 3
// divides by the host clock: 11059200 cycles at 11059200 Hz is 1000000 us.
TEST_F(TimeRowsTest, CountsAndTimesForEachOscillator) {
    oscillator(1);
    d.cycleCounter.current = 1200;
    EXPECT_EQ(row(0x20), "100.000us");
    EXPECT_EQ(row(0x22), "1200clk");

    d.cycleCounter.start = 1000;
    d.cycleCounter.current = 1500;
    EXPECT_EQ(row(0x23), "500clk");
    EXPECT_EQ(row(0x22), "1500clk");
    EXPECT_EQ(row(0x21), "41.667us");

    oscillator(3, 11059200);
    d.cycleCounter.current = 11059200;
    EXPECT_EQ(row(0x20), "1000000.000us");
    oscillator(3, 0);  // no clock from the host: a defined 0, never a division by zero
    EXPECT_EQ(row(0x20), "0.000us");
}

TEST(CyclesToMicroseconds, InternalOscillators) {
    // Choices 0, 1 and 2 take 24, 12 and 6 cycles per microsecond. Choice 3 computes cycles ×
    // 1000000 / clock, so 12 cycles at 1 MHz is 12 us.
    EXPECT_DOUBLE_EQ(cyclesToMicroseconds(240, 0 << 3, 0), 10.0);
    EXPECT_DOUBLE_EQ(cyclesToMicroseconds(120, 1 << 3, 0), 10.0);
    EXPECT_DOUBLE_EQ(cyclesToMicroseconds(60, 2 << 3, 0), 10.0);
    EXPECT_DOUBLE_EQ(cyclesToMicroseconds(12, 3 << 3, 1000000), 12.0);
    EXPECT_DOUBLE_EQ(cyclesToMicroseconds(12, 0x07 | (1 << 3), 0), 1.0);  // other bits do not count
}

}  // namespace
}  // namespace qmx
