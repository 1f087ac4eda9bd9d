// The protocol engine fed byte by byte, without any pty: exact reply bytes for every request.
#include <gtest/gtest.h>

#include <atomic>

#include "engine_fixture.h"

using namespace qmx::emu;
using namespace qmx::emu::test;

namespace {

// Each TEST_P below runs once per variant, Bond and Std, and variantName suffixes the test name so
// a failure shows which variant broke.
class BothVariants : public ::testing::TestWithParam<Variant> {};
INSTANTIATE_TEST_SUITE_P(Engine, BothVariants, ::testing::Values(Variant::Bond, Variant::Std),
                         [](const auto& info) { return std::string(variantName(info.param)); });

}  // namespace

// The probe state persists across calls. Three probes give 0x00, 0xFF, 0x00, so the next single
// probe continues with 0xFF instead of starting again at 0x00.
TEST_P(BothVariants, ProbesAlternateSoAnyTwoConsecutiveAnswersAreComplementary) {
    Engine e(GetParam());
    EXPECT_EQ(e.x({0x11, 0x11, 0x11}), (Bytes{0x00, 0xFF, 0x00}));
    EXPECT_EQ(e.x({0x11}), (Bytes{0xFF}));
    // The identification and goodbye do not disturb the alternation's guarantee.
    EXPECT_EQ(e.x(kIdentify), kIdentReply);
    EXPECT_EQ(e.x(kGoodbye), Bytes{});
    Bytes a = e.x({0x11, 0x11});
    ASSERT_EQ(a.size(), 2u);
    // The bytes promote to int, so only one 0x00 and one 0xFF sum to 0xFF; two equal answers would
    // sum to 0 or 0x1FE. Which of the two comes first is not pinned here.
    EXPECT_EQ(a[0] + a[1], 0xFF);
}

// Std answers 0x1B just like 0x11, and the alternation runs across both. Bond gives no answer to
// 0x1B, so three bytes yield two answers.
TEST(EngineHandshake, BreakByteIsAProbeOnlyForStd) {
    Engine std_(Variant::Std), bond(Variant::Bond);
    EXPECT_EQ(std_.x({0x11, 0x1B, 0x11, 0x1B}), (Bytes{0x00, 0xFF, 0x00, 0xFF}));
    EXPECT_EQ(bond.x({0x11, 0x1B, 0x11}), (Bytes{0x00, 0xFF}));
}

TEST_P(BothVariants, ProgramCounterReadAndWrite) {
    Engine e(GetParam());
    e.emu->cpu().setPc(0x1234);
    // Frames end with a checksum that brings the byte sum to zero modulo 256: 0x02 + 0x12 + 0x34 =
    // 0x48, and 0x48 + 0xB8 = 0x100.
    EXPECT_EQ(e.x(kReadPc), (Bytes{0x02, 0x12, 0x34, 0xB8}));
    // A PC write is a write frame with space 0x00, the new address and a count of zero, closed by
    // withCk.
    EXPECT_EQ(e.x(withCk({0x02, 0x00, 0xAB, 0xCD, 0x00})), ack(0));
    EXPECT_EQ(e.emu->cpu().pc(), 0xABCD);
    // A PC write that carries data is not a PC write.
    EXPECT_EQ(e.x(withCk({0x02, 0x00, 0x00, 0x10, 0x01, 0x55})), ack(kStatusRefused));
    EXPECT_EQ(e.emu->cpu().pc(), 0xABCD);
}

TEST_P(BothVariants, MemorySpacesWriteByteAtATimeAndReadBack) {
    struct Case {
        uint8_t space;
        uint16_t address;
    } cases[] = {{1, 0x30}, {1, 0xF0}, {2, 0x1234}, {4, 0x40}, {4, 0xA0 /* P2 */}, {5, 0x0100}};
    // The cases cover internal RAM below and above 0x80, external data, direct space as both RAM
    // and an SFR, and code. A fresh Engine per case keeps an earlier write from satisfying a later
    // read-back.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "space " << int(c.space) << " at " << c.address);
        Engine e(GetParam());
        Bytes data{0x55, 0x11, 0x1B, 0xAA};  // probe and break values inside a frame are data
        // Written the way the driver writes non-code spaces: header, then 10 ms per byte.
        Bytes req = writeReq(c.space, c.address, data);
        // The five header bytes alone get no answer. The data bytes arriving 10 ms apart still
        // complete the frame, and the ack comes only after the last one.
        EXPECT_EQ(e.x(Bytes(req.begin(), req.begin() + 5)), Bytes{});
        EXPECT_EQ(e.xSlow(Bytes(req.begin() + 5, req.end()), 10), ack(0));
        EXPECT_EQ(e.x(readReq(c.space, c.address, 4)), dataReply(data));
    }
}

TEST_P(BothVariants, DirectAndIndirectSpacesDifferAbove0x80) {
    Engine e(GetParam());
    // Space 1 at 0x90 lands in internal RAM, reached indirectly, and space 4 at 0x90 lands in the
    // port register, so neither write overwrites the other.
    e.x(writeReq(1, 0x90, {0x77}));
    e.x(writeReq(4, 0x90, {0x33}));  // P1
    EXPECT_EQ(e.emu->cpu().iram(0x90), 0x77);
    EXPECT_EQ(e.emu->cpu().direct(0x90), 0x33);
}

TEST_P(BothVariants, WriteOf256BytesCarriesCountZero) {
    Engine e(GetParam());
    Bytes data(256);
    for (int i = 0; i < 256; ++i) data[i] = uint8_t(i * 7);
    // A count byte of 0x00 means 256: header 0x02, space 0x02, address 0x0100, count 0. Byte i
    // holds i*7 truncated, so the last one, at 0x01FF, is 1785 mod 256 = 0xF9.
    Bytes req = withCk(cat({0x02, 0x02, 0x01, 0x00, 0x00}, data));
    EXPECT_EQ(e.x(req), ack(0));
    EXPECT_EQ(e.emu->cpu().xdata(0x01FF), uint8_t(255 * 7));
    // The read-back covers 255 bytes, everything except the last byte checked above.
    EXPECT_EQ(e.x(readReq(2, 0x0100, 255)), dataReply(Bytes(data.begin(), data.end() - 1)));
}

TEST_P(BothVariants, ReadOfCountZeroGetsADataReplyWithoutData) {
    Engine e(GetParam());
    e.load(0, {0x12});
    for (uint8_t space : {1, 2, 4, 5, 7}) {
        SCOPED_TRACE(int(space));
        // A zero-count read still gets a data frame: lead 0x02 and checksum 0xFE, since 0x02 +
        // 0xFE = 0x100.
        EXPECT_EQ(e.x(readReq(space, 0, 0)), (Bytes{0x02, 0xFE}));
    }
    EXPECT_EQ(e.x(readReq(3, 0, 0)), Bytes{});  // an unknown space is not answered, empty or not
    EXPECT_EQ(e.x(readReq(5, 0, 1)), dataReply({0x12}));
}

TEST_P(BothVariants, InformationSpace) {
    Engine e(GetParam());
    // The block length differs by variant. It is filled with 0xA0, 0xA1 and so on, so a shifted or
    // truncated read-back would show.
    size_t n = configBlockLength(GetParam());
    Bytes config(n);
    for (size_t i = 0; i < n; ++i) config[i] = uint8_t(0xA0 + i);
    EXPECT_EQ(e.x(writeReq(7, 0x00, config)), ack(0));
    EXPECT_EQ(e.x(readReq(7, 0x00, uint8_t(n))), dataReply(config));
    // One byte beyond the block is not writable; nothing of the refused block is stored.
    Bytes tooLong(n + 1, 0x11);
    EXPECT_EQ(e.x(writeReq(7, 0x00, tooLong)), ack(kStatusRefused));
    EXPECT_EQ(e.x(readReq(7, 0x00, uint8_t(n))), dataReply(config));

    // Each 15-byte read comes back as 17 bytes (lead, data, checksum), so the text starts at index
    // 1.
    Bytes type = e.x(readReq(7, 0xC0, 15));
    Bytes id = e.x(readReq(7, 0xE0, 15));
    Bytes mcu = e.x(readReq(7, 0xA0, 15));
    ASSERT_EQ(type.size(), 17u);
    ASSERT_EQ(id.size(), 17u);
    ASSERT_EQ(mcu.size(), 17u);
    EXPECT_EQ(type[1], 'Q');
    EXPECT_EQ(id[1], 'N');
    EXPECT_NE(mcu[1], 0);
    EXPECT_EQ(std::string(type.begin() + 1, type.begin() + 15), std::string("QMX-51 virtual"));
}

TEST(EngineInfoSpace, CycleCounterEncodingRoundTrips) {
    // The lowest byte carries 6 bits and each later byte 8, at shifts 6, 14, 22 and 30. Each field
    // chosen here fits its width, so the encoded bytes equal the fields.
    uint64_t v = 0x3F + (0xABull << 6) + (0xCDull << 14) + (0xEFull << 22) + (0x12ull << 30);
    auto b = InfoSpace::encodeCounter(v);
    EXPECT_EQ(b, (std::array<uint8_t, 5>{0x3F, 0xAB, 0xCD, 0xEF, 0x12}));
    EXPECT_EQ(InfoSpace::decodeCounter(b), v);

    Engine e(Variant::Std);
    e.emu->info().setClocks(v);
    EXPECT_EQ(e.x(readReq(7, 0x20, 5)), dataReply({0x3F, 0xAB, 0xCD, 0xEF, 0x12}));
    // Writing five zeros at info address 0x20 sets the counter itself to zero.
    EXPECT_EQ(e.x(writeReq(7, 0x20, {0, 0, 0, 0, 0})), ack(0));
    EXPECT_EQ(e.emu->info().clocks(), 0u);
}

TEST(EngineInfoSpace, CycleCounterCountsOscillatorClocks) {
    struct Case {
        Variant v;
        uint8_t aux;
        uint64_t perCycle;
    } cases[] = {{Variant::Bond, 0x00, 12}, {Variant::Std, 0x00, 12}, {Variant::Std, 0x04, 6}, {Variant::Std, 0xFB, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << variantName(c.v) << " aux " << int(c.aux));
        Engine e(c.v);
        if (c.v == Variant::Std) e.x(writeReq(7, 0, {c.aux}));
        e.load(0, cat(cat(kNop, movSbuf('x')), kSjmpSelf));  // 1 + 2 + 2 machine cycles
        for (int i = 0; i < 3; ++i) e.x(kStep);
        // Five machine cycles give 60 clocks at 12 per cycle and 30 at 6. Both are below 64, so
        // they fit the 6-bit low byte: 60 encodes as 0x3C, 0x00.
        uint64_t clocks = 5 * c.perCycle;
        EXPECT_EQ(e.x(readReq(7, 0x20, 5)), dataReply({uint8_t(clocks & 0x3F), uint8_t(clocks >> 6), 0, 0, 0}));
    }
}

TEST_P(BothVariants, RegisterReadReplyHas21FieldBytesAndLeavesTheExtrasOutOfTheChecksum) {
    Engine e(GetParam());
    Cpu8051& c = e.emu->cpu();
    // PSW 0x08 selects register bank 1, so R0 to R7 come from internal RAM 0x08 to 0x0F, seeded
    // here with 0x10 to 0x17.
    c.setDirect(0xD0, 0x08);  // PSW: bank 1
    for (int r = 0; r < 8; ++r) c.setIram(uint8_t(0x08 + r), uint8_t(0x10 + r));
    c.setDirect(0xE0, 0xA5);
    c.setDirect(0xF0, 0x5A);
    c.setDirect(0x83, 0x12);
    c.setDirect(0x82, 0x34);
    c.setDirect(0x81, 0x2F);
    c.setDirect(0xA8, 0x82);  // IE, one of the extras
    c.setPc(0x0456);
    Bytes r = e.x(kReadRegisters);
    ASSERT_EQ(r.size(), 22u);  // lead byte and 21 bytes of fields
    // The checked fields, in order: lead 0x02, A, B, R0 to R7, DPH, DPL, PC high and low, PSW.
    Bytes checked{0x02, 0xA5, 0x5A, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x12, 0x34, 0x04, 0x56, 0x08};
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 16), checked);
    EXPECT_EQ(r[16], 0x82);
    EXPECT_EQ(r[20], 0x2F);
    // The checksum covers those 16 bytes plus SP at r[20]; r[16] to r[19], IE among them, are left
    // out.
    checked.push_back(0x2F);
    EXPECT_EQ(r[21], checksumOf(checked));
}

TEST_P(BothVariants, BreakpointsSetTwiceFillAndClear) {
    Engine e(GetParam(), 30);
    EXPECT_EQ(e.x(setBpReq(0x1234)), (ack(0)));
    // A set-breakpoint frame is lead 0x06, three zero bytes, the address and the checksum: 0x100 -
    // (0x06 + 0x12 + 0x34) = 0xB4.
    EXPECT_EQ(setBpReq(0x1234), (Bytes{0x06, 0, 0, 0, 0x12, 0x34, 0xB4}));
    EXPECT_EQ(e.x(setBpReq(0x1234)), ack(kStatusAlreadySet));
    // 0x1234 plus addresses 1 to 29 fill all 30 slots of the capacity given above.
    for (uint16_t a = 1; a < 30; ++a) EXPECT_EQ(e.x(setBpReq(a)), ack(0)) << a;
    Bytes full = e.x(setBpReq(0x4000));
    ASSERT_EQ(full.size(), 7u);
    // The 31st address is refused with a nonzero status other than 4 and is not stored.
    EXPECT_NE(full[1], 0);
    EXPECT_NE(full[1], 4);
    EXPECT_FALSE(e.emu->breakpoints().isSet(0x4000));
    EXPECT_EQ(e.x(kClearBps), ack(0));
    EXPECT_EQ(e.emu->breakpoints().count(), 0u);
    EXPECT_EQ(e.x(setBpReq(0x4000)), ack(0));
}

TEST_P(BothVariants, StepRepliesWithTheNewPcAndRunStatus) {
    Engine e(GetParam());
    e.load(0, cat(movA(0x12), kEnterIdle));
    // movA is two bytes, so the step leaves the PC at 0x0002. The ack carries the status, PC high,
    // PC low, a reset mark byte and the run status.
    EXPECT_EQ(e.x(kStep), ack(0, 0x00, 0x02, 0, kRunOk));
    EXPECT_EQ(e.emu->cpu().direct(0xE0), 0x12);
    // The program enters idle mode through PCON: the step reports status 5.
    EXPECT_EQ(e.x(kStep), ack(0, 0x00, 0x05, 0, kRunPowerDownOrIdle));
}

TEST_P(BothVariants, GoPassesSerialOutputThenTheStopByteAtABreakpoint) {
    Engine e(GetParam());
    // Four three-byte MOV SBUF instructions from 0x0100 put the SJMP at 0x010C, where the
    // breakpoint is.
    Bytes prog = cat(cat(cat(movSbuf('H'), movSbuf('i')), cat(movSbuf('\r'), movSbuf('\n'))), kSjmpSelf);
    e.load(0x0100, prog);
    e.x(setBpReq(0x010C));
    EXPECT_EQ(goReq(0), (Bytes{0x08, 0, 0x01, 0x05, 0, 0, 0, 0, 0, 0xF2}));
    EXPECT_EQ(e.x(goReq(0x0100)), ack(0));
    EXPECT_TRUE(e.emu->running());
    EXPECT_EQ(e.runAndPoll(), (Bytes{'H', 'i', '\r', '\n', 0x00}));
    EXPECT_EQ(e.emu->cpu().pc(), 0x010C);
    // Back in idle: 0x11 is a probe again.
    EXPECT_EQ(e.x({0x11}).size(), 1u);
    // A go from the breakpoint's own address stops before executing anything.
    EXPECT_EQ(e.x(goReq(0x010C)), ack(0));
    EXPECT_EQ(e.runAndPoll(), Bytes{0x00});
    EXPECT_EQ(e.emu->cpu().pc(), 0x010C);
}

TEST_P(BothVariants, BreakStopsAnEndlessLoopAndIsAnsweredWithTheStopByte) {
    Engine e(GetParam());
    e.load(0, kSjmpSelf);
    EXPECT_EQ(e.x(goReq(0)), ack(0));
    // SJMP $ jumps to itself, so the PC stays at 0x0000 while the clock counter grows.
    for (int i = 0; i < 5; ++i) e.emu->service();
    EXPECT_EQ(e.x({0x11}), Bytes{});  // running, nothing to say
    // The break byte ends the run, and its only answer is the stop byte.
    EXPECT_EQ(e.x({0x1B}), Bytes{0x00});
    EXPECT_FALSE(e.emu->running());
    EXPECT_EQ(e.emu->cpu().pc(), 0x0000);
    EXPECT_GT(e.emu->info().clocks(), 0u);
}

TEST_P(BothVariants, RaisedAttentionEndsARunSliceEarly) {
    // A slice of a million instructions, cut short by a byte waiting on the line: the target
    // keeps running, having run no more than one short chunk of the slice.
    Emulator::Options o;
    // The slice would take two million machine cycles, and the long time limit keeps time from
    // ending it first.
    o.sliceInstructions = 1'000'000;
    o.sliceMs = 60'000;
    Emulator emu(GetParam(), o);
    emu.cpu().setCode(0, kSjmpSelf[0]);
    emu.cpu().setCode(1, kSjmpSelf[1]);
    emu.receive(goReq(0));
    ASSERT_EQ(emu.takeOutput(), ack(0));
    const std::atomic<bool> attention{true};
    const uint64_t before = emu.info().clocks();
    // With attention raised, service returns after one chunk; the bound of 2 × 4096 cycles allows
    // at most 4096 SJMPs.
    emu.service(0, &attention);
    const uint64_t cycles = (emu.info().clocks() - before) / emu.info().clocksPerCycle();
    EXPECT_TRUE(emu.running());
    EXPECT_GT(cycles, 0u);
    EXPECT_LE(cycles, 2u * 4096u);  // SJMP: two cycles an instruction
    const std::atomic<bool> quiet{false};
    // With attention low the whole slice runs: 1,000,000 SJMPs at two cycles each add exactly
    // 2,000,000 cycles.
    emu.service(0, &quiet);
    EXPECT_EQ((emu.info().clocks() - before) / emu.info().clocksPerCycle(), cycles + 2'000'000u);
}

TEST_P(BothVariants, GoStopsWhenTheProgramEntersIdle) {
    Engine e(GetParam());
    e.load(0, cat(cat(kNop, kEnterIdle), kSjmpSelf));
    EXPECT_EQ(e.x(goReq(0)), ack(0));
    EXPECT_EQ(e.runAndPoll(), Bytes{0x00});
    EXPECT_TRUE(e.emu->cpu().inIdle());
    // Byte 5 of the step ack is the run status, and stepping a core still in idle reports status 5
    // again.
    EXPECT_EQ(e.x(kStep)[5], kRunPowerDownOrIdle);
    // Writing the PC (as the driver does after status 5) restarts the core out of idle.
    EXPECT_EQ(e.x(withCk({0x02, 0x00, 0x00, 0x00, 0x00})), ack(0));
    EXPECT_FALSE(e.emu->cpu().inIdle());
    // The step executes the NOP at address 0 and reports PC 0x0001 with run status OK.
    EXPECT_EQ(e.x(kStep), ack(0, 0x00, 0x01, 0, kRunOk));
}

TEST_P(BothVariants, TargetOutputBytesThatWouldReadAsTheStopByteAreNotSent) {
    Engine e(GetParam());
    // The breakpoint at 9 follows three three-byte MOV SBUF instructions. Of the target's 0x00,
    // 'A' and 0xFF, only 'A' reaches the poll answers.
    e.load(0, cat(cat(cat(movSbuf(0x00), movSbuf('A')), movSbuf(0xFF)), kSjmpSelf));
    e.x(setBpReq(9));
    e.x(goReq(0));
    EXPECT_EQ(e.runAndPoll(), (Bytes{'A', 0x00}));
}

TEST_P(BothVariants, StepOrGoWhileRunningIsRefused) {
    Engine e(GetParam());
    e.load(0, kSjmpSelf);
    e.x(goReq(0));
    EXPECT_EQ(e.x(kStep), ack(kStatusBusy));
    EXPECT_EQ(e.x(goReq(0)), ack(kStatusBusy));
    EXPECT_TRUE(e.emu->running());
}

TEST_P(BothVariants, DamagedRequestsGetANegativeReplyOrNone) {
    struct Case {
        const char* name;
        Bytes request;
        bool negativeAck;  // false: no answer at all
    } cases[] = {
        {"read", {0x04, 0x01, 0x00, 0x10, 0x01, 0x00}, false},
        {"read pc", {0x04, 0x00, 0x00, 0x00, 0x00, 0xFD}, false},
        {"write", {0x02, 0x01, 0x00, 0x10, 0x01, 0x55, 0x98}, true},
        {"write pc", {0x02, 0x00, 0x12, 0x34, 0x00, 0x00}, true},
        {"set breakpoint", {0x06, 0, 0, 0, 0x12, 0x34, 0xB5}, true},
        {"clear breakpoints", {0x06, 0x03, 0x80, 0, 0, 0, 0x78}, true},
        {"register read", {0x08, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xF6}, false},
        {"go", {0x08, 0x00, 0x01, 0x05, 0, 0, 0, 0, 0, 0xF3}, true},
        {"step", {0x0C, 0xF5}, true},
        {"identify", {0x10, 0x02, 0xEF}, false},
    };
    // Every request carries a checksum that misses the zero sum; set breakpoint ends in 0xB5 where
    // 0xB4 is right, and go in 0xF3 against 0xF2. Reads, the register read and identify get
    // silence, and the rest get a negative ack.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e(GetParam());
        e.load(0, kSjmpSelf);
        // The PC, the breakpoint at 0x0200 and internal RAM 0x10 are what the damaged requests
        // would change, and each is checked afterwards.
        e.emu->cpu().setPc(0x1234);
        e.x(setBpReq(0x0200));
        Bytes r = e.x(c.request);
        if (c.negativeAck) {
            ASSERT_EQ(r.size(), 7u);
            EXPECT_EQ(r[0], 0x06);
            EXPECT_NE(r[1], 0);
            EXPECT_NE(r[1], 4);
        } else {
            EXPECT_EQ(r, Bytes{});
        }
        // Nothing was carried out.
        EXPECT_FALSE(e.emu->running());
        EXPECT_EQ(e.emu->cpu().pc(), 0x1234);
        EXPECT_EQ(e.emu->cpu().iram(0x10), 0);
        EXPECT_TRUE(e.emu->breakpoints().isSet(0x0200));
        // And the engine is in step with the stream again.
        EXPECT_EQ(e.x(kReadPc), (Bytes{0x02, 0x12, 0x34, 0xB8}));
    }
}

TEST_P(BothVariants, AHalfFrameIsDroppedAfterAGapOrALinkReset) {
    Engine e(GetParam());
    // The header announces five data bytes but only one arrives. After the 500 ms gap the partial
    // frame is dropped, and the probes are read as probes.
    EXPECT_EQ(e.x({0x02, 0x01, 0x00, 0x10, 0x05, 0xAA}), Bytes{});
    e.nowMs += 500;
    EXPECT_EQ(e.x({0x11, 0x11}), (Bytes{0x00, 0xFF}));

    EXPECT_EQ(e.x({0x04, 0x05, 0x00}), Bytes{});
    // A link reset drops the cut-short read header, so identify is parsed from its first byte.
    e.emu->linkReset();
    EXPECT_EQ(e.x(kIdentify), kIdentReply);
}

TEST_P(BothVariants, LinkResetStopsARunningTargetAndReturnsToProbes) {
    Engine e(GetParam());
    e.load(0, kSjmpSelf);
    e.x(goReq(0));
    e.emu->service();
    // A link reset while running ends the run, and the probes alternate from 0x00 again.
    e.emu->linkReset();
    EXPECT_FALSE(e.emu->running());
    EXPECT_EQ(e.x({0x11, 0x11}), (Bytes{0x00, 0xFF}));
}

TEST(EngineSystemSpace, BondSystemWordShowsAnInterruptServiceRoutineInProgress) {
    Engine e(Variant::Bond);
    EXPECT_EQ(e.x(readReq(0x15, 0x7804, 4)), dataReply({0, 0, 0, 0}));
    // Timer 0 overflow pending with EA and ET0: the next step enters its vector at 0x000B.
    e.load(0, kNop);
    e.load(0x000B, kNop);
    // IE 0x82 sets EA and ET0, and TCON 0x20 sets TF0.
    e.emu->cpu().setDirect(0xA8, 0x82);
    e.emu->cpu().setDirect(0x88, 0x20);
    e.x(kStep);
    ASSERT_TRUE(e.emu->cpu().inInterrupt());
    // While the routine runs, the word's last byte reads 0x01.
    EXPECT_EQ(e.x(readReq(0x15, 0x7804, 4)), dataReply({0, 0, 0, 0x01}));

    Engine s(Variant::Std);
    // Std has no system space 0x15 and leaves the read unanswered.
    EXPECT_EQ(s.x(readReq(0x15, 0x7804, 4)), Bytes{});
}
