// The emulator command set, byte by byte, for both variants.
#include <gtest/gtest.h>

#include "support/link_rig.h"
#include "settings/settings.h"

namespace qmx::test {
namespace {

using Kind = ScriptedPortDevice::Event::Kind;

// The frames of a run, each write request collected as one frame (header, data, checksum).
std::vector<Bytes> frames(const ScriptedPortDevice& port) {
    // Each write is taken in order; a write that starts a frame is held in current until the frame
    // is complete, and every other write is kept as it stands.
    std::vector<Bytes> out;
    Bytes current;
    std::size_t want = 0;
    for (const Bytes& w : port.writes()) {
        // A frame starts with a five-byte write led by 0x02 (header: 02, space, high, low, count);
        // a longer write is not split and falls through to be kept whole.
        if (current.empty() && w.size() == 5 && w[0] == 0x02) {
            current = w;
            // The frame length is header plus data plus one checksum byte. Count 8 gives 5+8+1 =
            // 14. Count 0 means 256 data bytes, except in space 0 (the PC write), which carries no
            // data: {02,00,12,34,00} expects 6.
            want = 5 + (w[4] ? w[4] : (w[1] == 0 ? 0 : 256)) + 1;
            continue;
        }
        if (!current.empty()) {
            current.insert(current.end(), w.begin(), w.end());
            // Once at least `want` bytes are gathered the frame is emitted; a frame still short
            // when the writes run out is dropped.
            if (current.size() >= want) out.push_back(std::move(current)), current.clear();
            continue;
        }
        out.push_back(w);
    }
    return out;
}

// One row of the routing table: the variant, the space-tagged address, the space codes expected on
// the wire and the address a failed access returns.
struct Routing {
    const char* name;
    bool std;
    uint32_t address;
    uint8_t readSpace;  // emulator space of a read (0: not readable this way)
    uint8_t writeSpace;
    uint32_t failure;   // tagged start address
};

class MemoryRouting : public ::testing::TestWithParam<Routing> {};

TEST_P(MemoryRouting, SpaceCodeAndFailureTag) {
    const Routing& p = GetParam();
    LinkRig rig(p.std ? stdVariant() : bondVariant());
    rig.up();
    // Only the low 16 bits of the address go on the wire, high byte first; the top byte picks the
    // method.
    const uint8_t lo = static_cast<uint8_t>(p.address);
    const uint8_t hi = static_cast<uint8_t>(p.address >> 8);
    EmulatorLink& link = rig.link();
    // Tag F0 routes through the data methods, F3 through idata, any other tag (01 xdata, FE pdata)
    // through xdata.
    const uint32_t space = p.address >> 24;
    auto read = [&](uint8_t* b) {
        return space == 0xF0 ? link.ReadData(p.address, b, 1) : space == 0xF3 ? link.ReadIdata(p.address, b, 1)
                                                                               : link.ReadXdata(p.address, b, 1);
    };
    auto write = [&](const uint8_t* b) {
        return space == 0xF0 ? link.WriteData(p.address, b, 1) : space == 0xF3 ? link.WriteIdata(p.address, b, 1)
                                                                                : link.WriteXdata(p.address, b, 1);
    };
    // A one-byte read (04, space, hi, lo, 1) answered with 0x3C, then a write of that byte back in
    // the write space.
    rig.port->expect(withCk({0x04, p.readSpace, hi, lo, 0x01}), dataReply({0x3C}));
    rig.port->expect(withCk({0x02, p.writeSpace, hi, lo, 0x01, 0x3C}), ackReply());
    uint8_t b = 0;
    EXPECT_EQ(read(&b), 0u);
    EXPECT_EQ(b, 0x3C);
    EXPECT_EQ(write(&b), 0u);
    EXPECT_TRUE(rig.port->mismatches().empty()) << rig.port->mismatches().front();

    // With the link marked lost both calls return the failure tag instead of 0.
    rig.driver->flags.linkLost = true;
    EXPECT_EQ(read(&b), p.failure);
    EXPECT_EQ(write(&b), p.failure);
}

INSTANTIATE_TEST_SUITE_P(
    Spaces, MemoryRouting,
    ::testing::Values(Routing{"BondDataLow", false, 0xF0000020, 1, 1, 0xF0000020},
                      Routing{"StdDataLow", true, 0xF0000020, 4, 4, 0xF0000020},
                      Routing{"BondSfr", false, 0xF0000090, 4, 4, 0xF0000090},
                      Routing{"StdSfr", true, 0xF0000090, 4, 4, 0xF0000090},
                      Routing{"Idata", false, 0xF30000C0, 1, 1, 0xF30000C0},
                      Routing{"Xdata", true, 0x01001234, 2, 2, 0x01001234},
                      Routing{"Pdata", false, 0xFE000010, 2, 2, 0x01000010}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Commands, SfrWriteClearsRegistersValid) {
    LinkRig rig(bondVariant());
    rig.up();
    // A write to 0x30 (ordinary data, space 1) keeps the register copy valid; a write to SFR 0xA8
    // (space 4) invalidates it.
    rig.port->expect(withCk({0x02, 0x01, 0x00, 0x30, 0x01, 0x01}), ackReply());
    rig.port->expect(withCk({0x02, 0x04, 0x00, 0xA8, 0x01, 0x01}), ackReply());
    rig.driver->flags.registersValid = true;
    const uint8_t v = 1;
    rig.link().WriteData(0xF0000030, &v, 1);
    EXPECT_TRUE(rig.driver->flags.registersValid);
    rig.link().WriteData(0xF00000A8, &v, 1);
    EXPECT_FALSE(rig.driver->flags.registersValid);
}

TEST(Commands, CodeReadFetchesAheadAndFillsTheCache) {
    LinkRig rig(bondVariant());
    rig.up();
    // A cache slot and the code-cache option are both set up before the read, or nothing would be
    // cached.
    rig.driver->cache.allocateSlot(0);
    rig.driver->settings.optionBits |= kCacheCode;
    Bytes block(255);
    // XOR with 0xA5 gives every byte of the block a distinct value, so an offset error shows up in
    // the comparison.
    for (int i = 0; i < 255; ++i) block[i] = static_cast<uint8_t>(i ^ 0xA5);
    // Asking for 3 bytes fetches a whole 255-byte block (count FF) from code space 5; this
    // header's checksum is written out as F7.
    rig.port->expect({0x04, 0x05, 0x01, 0x00, 0xFF, 0xF7}, dataReply(block));
    uint8_t three[3] = {};
    EXPECT_EQ(rig.driver->readCodeAhead(0xFF000100, three, 3), 0u);
    EXPECT_EQ(Bytes(three, three + 3), Bytes(block.begin(), block.begin() + 3));
    uint8_t cached[255] = {};
    EXPECT_TRUE(rig.driver->cache.cacheRead(cached, 0xFF000100, 255));
    EXPECT_EQ(Bytes(cached, cached + 255), block);
    // The cache covers exactly the 255 fetched bytes; the byte just past them is not cached.
    EXPECT_FALSE(rig.driver->cache.cacheRead(cached, 0xFF000100 + 255, 1));
    EXPECT_TRUE(rig.port->mismatches().empty()) << rig.port->mismatches().front();

    rig.driver->flags.linkLost = true;
    // The failure tag carries the code tag FF even though the address was passed untagged.
    EXPECT_EQ(rig.driver->readCodeAhead(0x00000100, three, 3), 0xFF000100u);
}

TEST(Commands, ProgramCounter) {
    LinkRig rig(stdVariant());
    rig.up();
    // A PC read is space 0 with count 0; its two-byte reply 01 23 becomes 0xFF000123, tagged as
    // code.
    rig.port->expect({0x04, 0x00, 0x00, 0x00, 0x00, 0xFC}, dataReply({0x01, 0x23}));
    EXPECT_EQ(rig.link().ReadPc(), 0xFF000123u);
    // A PC write sends the low 16 bits 12 34 in the header and no data bytes.
    rig.port->expect(withCk({0x02, 0x00, 0x12, 0x34, 0x00}), ackReply());
    rig.link().WritePc(0xFF001234);
    EXPECT_TRUE(rig.port->mismatches().empty()) << rig.port->mismatches().front();
    EXPECT_EQ(rig.port->stepsLeft(), 0u);
    rig.driver->flags.linkLost = true;
    // A lost link makes ReadPc return the bare code tag, PC 0.
    EXPECT_EQ(rig.link().ReadPc(), 0xFF000000u);
}

TEST(Commands, BreakpointsAcceptStatusZeroOrFourAndFailOthersWithoutReconnecting) {
    struct Case { uint8_t status; bool ok; };
    // Status 0 and 4 count as success; any other status only fails the call and must not close the
    // port or mark the link lost.
    for (Case c : {Case{0, true}, Case{4, true}, Case{3, false}, Case{1, false}}) {
        LinkRig rig(bondVariant());
        rig.up();
        rig.port->expect({0x06, 0x00, 0x00, 0x00, 0x12, 0x34, 0xB4}, ackReply(c.status));
        rig.port->expect({0x06, 0x03, 0x80, 0x00, 0x00, 0x00, 0x77}, ackReply(c.status));
        EXPECT_EQ(rig.link().SetBreakpoint(0x1234), c.ok);
        EXPECT_EQ(rig.link().ClearBreakpoints(), c.ok);
        EXPECT_EQ(rig.port->count(Kind::Close), 0);
        EXPECT_FALSE(rig.driver->flags.linkLost);
    }
}

// The cycle counter is five bytes at 0x20 of space 7.
Bytes counterRequest() { return withCk({0x04, 0x07, 0x00, 0x20, 0x05}); }

// 02 ACC B R0..R7 DPH DPL PCH PCL PSW x x x x SP ck, the x bytes outside the checksum.
Bytes registerReply() {
    // The checksummed part: lead 02, ACC, B, R0..R7, DPH, DPL, PCH, PCL, PSW, 16 bytes at indices
    // 0 to 15.
    Bytes summed{0x02, 0xA1, 0xB2, 0, 1, 2, 3, 4, 5, 6, 7, 0x12, 0x34, 0x01, 0x23, 0x08};
    const Bytes ignored{0xDE, 0xAD, 0xBE, 0xEF};
    const uint8_t sp = 0x2F;
    Bytes reply = summed;
    reply.insert(reply.end(), ignored.begin(), ignored.end());
    reply.push_back(sp);
    summed.push_back(sp);
    // The checksum covers the 16 leading bytes and SP, skipping the four bytes at indices 16 to
    // 19; the reply is 22 bytes long.
    reply.push_back(ck(summed));
    return reply;
}

TEST(Commands, ReadRegistersRefreshesTheCounterThenFillsTheCopy) {
    for (bool isStd : {false, true}) {
        LinkRig rig(isStd ? stdVariant() : bondVariant());
        rig.up();
        // Five bytes of 1 decode on QmxStd to 1+64+16384+4194304+1073741824.
        rig.port->expect(counterRequest(), dataReply({1, 1, 1, 1, 1}));
        rig.port->expect({0x08, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7}, registerReply());
        rig.driver->loadRegisters();
        EXPECT_TRUE(rig.port->mismatches().empty()) << rig.port->mismatches().front();
        const RegisterCopy& r = rig.driver->registers;
        EXPECT_EQ(r.acc, 0xA1);
        EXPECT_EQ(r.b, 0xB2);
        EXPECT_EQ(Bytes(r.r, r.r + 8), (Bytes{0, 1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(r.dph, 0x12);
        EXPECT_EQ(r.dpl, 0x34);
        EXPECT_EQ(r.pc, 0xFF000123u);
        EXPECT_EQ(r.psw, 0x08);
        EXPECT_EQ(r.sp, 0x2F);
        EXPECT_EQ(rig.driver->flags.currentPc, 0xFF000123u);
        EXPECT_TRUE(rig.driver->flags.registersValid);
        // QmxStd keeps the count (b0 + b1*2^6 + b2*2^14 + b3*2^22 + b4*2^30); QmxBond only reads it.
        EXPECT_EQ(rig.driver->cycleCounter.current, isStd ? 1u + 64u + 16384u + 4194304u + 1073741824u : 0u);
        EXPECT_TRUE(rig.driver->cycleCounter.fresh);

        // While fresh the counter is not asked again.
        rig.port->expect({0x08, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7}, registerReply());
        rig.driver->loadRegisters();
        EXPECT_EQ(rig.port->stepsLeft(), 0u);
        EXPECT_TRUE(rig.port->mismatches().empty());
    }
}

TEST(Commands, CycleCounterDecodingAndFailure) {
    // Byte 0 counts 6 bits and each following byte adds 8 above it, so the shifts are 0, 6, 14, 22
    // and 30.
    EXPECT_EQ(decodeCycleCount(std::array<uint8_t, 5>{0x3F, 0xFF, 0xFF, 0xFF, 0xFF}.data()),
              0x3Full + (0xFFull << 6) + (0xFFull << 14) + (0xFFull << 22) + (0xFFull << 30));
    LinkRig rig(stdVariant());
    rig.up();
    // When the counter cannot be read the last known value 77 is returned and the counter is no
    // longer fresh.
    rig.driver->cycleCounter.current = 77;
    rig.driver->flags.linkLost = true;
    EXPECT_EQ(rig.link().ReadCycleCounter(), 77u);
    EXPECT_FALSE(rig.driver->cycleCounter.fresh);
}

TEST(Commands, RegisterReplyChecksumIgnoresTheFourMiddleBytes) {
    LinkRig rig(bondVariant());
    rig.up();
    // A fresh counter keeps loadRegisters from sending the counter request, so the script holds
    // only register reads.
    rig.driver->cycleCounter.fresh = true;
    Bytes bad = registerReply();
    bad[bad.size() - 1] ^= 1;  // checksum off by one: reconnect and ask again
    Bytes other = registerReply();
    // Index 16 is the first of the four unchecked bytes.
    other[16] = 0x00;  // an ignored byte changed: still valid
    rig.port->expect(Bytes(kReadRegistersCommand.begin(), kReadRegistersCommand.end()), bad);
    rig.expectConnect();
    rig.port->expect(Bytes(kReadRegistersCommand.begin(), kReadRegistersCommand.end()), other);
    rig.driver->loadRegisters();
    EXPECT_TRUE(rig.driver->flags.registersValid);
    EXPECT_EQ(rig.port->stepsLeft(), 0u);
    EXPECT_TRUE(rig.port->mismatches().empty()) << rig.port->mismatches().front();
}

TEST(Commands, WriteRegistersOrderAndBank) {
    for (bool isStd : {false, true}) {
        LinkRig rig(isStd ? stdVariant() : bondVariant());
        rig.up();
        RegisterCopy r;
        for (int i = 0; i < 8; ++i) r.r[i] = static_cast<uint8_t>(0x10 + i);
        r.pc = 0xFF000456;
        r.sp = 0x07;
        r.psw = 0x08;
        r.b = 0x0B;
        r.acc = 0x0A;
        r.dpl = 0x0D;
        r.dph = 0x0E;
        // PSW 0x08 selects 8051 register bank 1, so R0..R7 are written as one 8-byte block at
        // 0x08, in space 1 on QmxBond and 4 on QmxStd.
        const uint8_t low = isStd ? 4 : 1;
        // Order on the wire: PC first, then SP, PSW, B, ACC, DPL and DPH one byte each in SFR
        // space 4, and the register bank last.
        const std::vector<Bytes> expected{
            withCk({0x02, 0x00, 0x04, 0x56, 0x00}),
            withCk({0x02, 0x04, 0x00, 0x81, 0x01, 0x07}),
            withCk({0x02, 0x04, 0x00, 0xD0, 0x01, 0x08}),
            withCk({0x02, 0x04, 0x00, 0xF0, 0x01, 0x0B}),
            withCk({0x02, 0x04, 0x00, 0xE0, 0x01, 0x0A}),
            withCk({0x02, 0x04, 0x00, 0x82, 0x01, 0x0D}),
            withCk({0x02, 0x04, 0x00, 0x83, 0x01, 0x0E}),
            withCk({0x02, low, 0x00, 0x08, 0x08, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}),
        };
        for (const Bytes& f : expected) rig.port->expect(f, ackReply());
        rig.driver->flags.registersValid = true;
        rig.link().WriteRegisters(r);
        EXPECT_EQ(rig.port->stepsLeft(), 0u);
        EXPECT_TRUE(rig.port->mismatches().empty()) << rig.port->mismatches().front();
        // The frames helper joins a header and its data even when they go out as separate writes,
        // so the order can be compared frame by frame.
        EXPECT_EQ(frames(*rig.port), expected);
        EXPECT_FALSE(rig.driver->flags.registersValid);
    }
}

TEST(Commands, EmulatorInfoTextsAreCheckedByTheirFirstByte) {
    auto text = [](const char* s) {
        Bytes b(15, 0);
        // Each text is padded with zeros to the 15 bytes read; longer input is cut at 15.
        for (int i = 0; s[i] && i < 15; ++i) b[i] = static_cast<uint8_t>(s[i]);
        return b;
    };
    for (bool valid : {true, false}) {
        LinkRig rig(bondVariant());
        rig.up();
        // The identifier must start with 'N' and the type with 'Q'; a text with the wrong first
        // byte comes back empty, while the MCU type is taken as it is.
        rig.port->expect(withCk({0x04, 0x07, 0x00, 0xE0, 0x0F}), dataReply(text(valid ? "N0042" : "X0042")));
        rig.port->expect(withCk({0x04, 0x07, 0x00, 0xC0, 0x0F}), dataReply(text(valid ? "QMX-BOND" : "qmx-bond")));
        rig.port->expect(withCk({0x04, 0x07, 0x00, 0xA0, 0x0F}), dataReply(text("P89LPC935")));
        rig.link().ReadEmulatorInfo();
        const EmulatorInfo& info = rig.link().emulatorInfo();
        EXPECT_STREQ(info.emulatorId, valid ? "N0042" : "");
        EXPECT_STREQ(info.emulatorType, valid ? "QMX-BOND" : "");
        EXPECT_STREQ(info.mcuType, "P89LPC935");
    }
}

TEST(Commands, TargetResetWritesPcZeroAndClearsTheCounter) {
    LinkRig rig(stdVariant());
    rig.up();
    rig.driver->context.window = reinterpret_cast<void*>(1);
    rig.driver->cycleCounter.current = 500;
    rig.driver->cycleCounter.start = 100;
    rig.driver->cycleCounter.fresh = true;
    rig.driver->flags.registersValid = true;
    // A reset writes PC 0 and zeroes the counter's current and start values, so the counter is not
    // fresh and the register copy is no longer valid.
    rig.port->expect(withCk({0x02, 0x00, 0x00, 0x00, 0x00}), ackReply());
    EXPECT_EQ(rig.driver->AG_Init(QMX_INIT_RESET_TARGET, nullptr), 0u);
    EXPECT_EQ(rig.port->stepsLeft(), 0u);
    EXPECT_EQ(rig.driver->cycleCounter.current, 0u);
    EXPECT_EQ(rig.driver->cycleCounter.start, 0u);
    EXPECT_FALSE(rig.driver->cycleCounter.fresh);
    EXPECT_FALSE(rig.driver->flags.registersValid);
}

}  // namespace
}  // namespace qmx::test
