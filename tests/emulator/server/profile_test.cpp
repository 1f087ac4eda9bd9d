// The cycle profile of `qmx-emu --run --profile` on a known call tree: main calls outer twice,
// outer calls inner five times (ACALL), a timer interrupt enters its routine through its vector.
// Self and inclusive cycles are checked against sums of the opcode table's timings, the totals
// against the core's own cycle counter, and callgrind_annotate must read the file and agree.
// Then SDCC's own calls: recursion, and a call through a pointer (a local LCALL, then a RET into
// the function).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/cpu8051.h"
#include "core/opcode_table.h"
#include "headless_support.h"
#include "load_hex.h"

using namespace qmx::emu::test;
using qmx::emu::Cpu8051;
using qmx::emu::kOpcodeTable;

namespace {

// 0000 LJMP main; 000B LJMP tick
// 0030 main:  MOV TMOD,#02h; MOV TH0,#80h; MOV IE,#82h; SETB TR0; LCALL outer; LCALL outer;
//             CLR EA; MOV DPTR,#0FFFFh; CLR A; MOVX @DPTR,A; SJMP $
// 0050 outer: MOV R6,#5; L: ACALL inner; DJNZ R6,L; RET
// 0058 inner: MOV R7,#20; DJNZ R7,$; RET
// 0060 tick:  INC 30h; RETI
const std::vector<qmx::ihex::Segment> kCode{
    {0x000B, {0x02, 0x00, 0x60}},
    {0x0030, {0x75, 0x89, 0x02, 0x75, 0x8C, 0x80, 0x75, 0xA8, 0x82, 0xD2, 0x8C, 0x12, 0x00, 0x50, 0x12, 0x00, 0x50,
              0xC2, 0xAF, 0x90, 0xFF, 0xFF, 0xE4, 0xF0, 0x80, 0xFE}},
    {0x0050, {0x7E, 0x05, 0x11, 0x58, 0xDE, 0xFC, 0x22}},
    {0x0058, {0x7F, 0x14, 0xDF, 0xFE, 0x22}},
    {0x0060, {0x05, 0x30, 0x32}},
};

const char* const kDebugFile =
    "M:prog\n"
    "F:G$main$0_0$0({2}DF,SV:S),C,0,0,0,0,0\n"
    "F:G$outer$0_0$0({2}DF,SV:S),C,0,0,0,0,0\n"
    "F:G$inner$0_0$0({2}DF,SV:S),C,0,0,0,0,0\n"
    "F:G$tick$0_0$0({2}DF,SV:S),C,0,0,1,1,0\n"
    "L:G$main$0$0:30\n"
    "L:XG$main$0$0:48\n"
    "L:G$outer$0$0:50\n"
    "L:XG$outer$0$0:56\n"
    "L:G$inner$0$0:58\n"
    "L:XG$inner$0$0:5C\n"
    "L:G$tick$0$0:60\n"
    "L:XG$tick$0$0:62\n"
    "L:C$prog.c$10$0_0$1:30\n"
    "L:C$prog.c$11$1_0$1:3B\n"
    "L:C$prog.c$12$1_0$1:3E\n"
    "L:C$prog.c$13$1_0$1:41\n"
    "L:C$prog.c$20$0_0$2:50\n"
    "L:C$prog.c$21$1_0$2:52\n"
    "L:C$prog.c$22$1_0$2:56\n"
    "L:C$prog.c$30$0_0$3:58\n"
    "L:C$prog.c$40$0_0$4:60\n";

unsigned cyclesOf(std::initializer_list<uint8_t> opcodes) {
    unsigned n = 0;
    for (uint8_t op : opcodes) n += kOpcodeTable[op].cycles;
    return n;
}

struct Call {
    std::string caller, callee;
    uint32_t siteLine;
    uint64_t count, inclusive;
    bool operator<(const Call& o) const {
        return std::tie(caller, callee, siteLine) < std::tie(o.caller, o.callee, o.siteLine);
    }
};

struct Profile {
    std::map<std::string, uint64_t> self;  // by function
    std::vector<Call> calls;
    std::string summary, totals;
};

Profile parseCallgrind(const std::string& text) {
    Profile p;
    std::istringstream in(text);
    std::string fn, cfn;
    uint64_t pendingCalls = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("fn=", 0) == 0) fn = line.substr(3);
        else if (line.rfind("cfn=", 0) == 0) cfn = line.substr(4);
        else if (line.rfind("calls=", 0) == 0) pendingCalls = std::stoull(line.substr(6));
        else if (line.rfind("summary: ", 0) == 0) p.summary = line.substr(9);
        else if (line.rfind("totals: ", 0) == 0) p.totals = line.substr(8);
        else if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
            std::istringstream cost(line);
            uint32_t at = 0;
            uint64_t cycles = 0;
            cost >> at >> cycles;
            if (pendingCalls) {
                p.calls.push_back({fn, cfn, at, pendingCalls, cycles});
                pendingCalls = 0;
            } else {
                p.self[fn] += cycles;
            }
        }
    }
    std::sort(p.calls.begin(), p.calls.end());
    return p;
}

}  // namespace

TEST(Profile, CyclesOfAKnownCallTreeMatchTheInstructionTimings) {
    ScratchDir dir;
    const std::string program = dir.writeProgram("prog.ihx", {0x02, 0x00, 0x30}, kCode);
    dir.write("prog.cdb", kDebugFile);
    const std::string out = dir.file("prog.callgrind");
    const EmuRun run = runProgram(dir, {"--run", program, "--profile", out});
    ASSERT_EQ(run.status, 0) << run.err;

    // The same program on the core, to the verdict: its cycle counter and the interrupts taken
    // (the routine counts them in 30h).
    Cpu8051 cpu;
    std::string error;
    ASSERT_TRUE(qmx::emu::loadHexFile(cpu, program, &error)) << error;
    cpu.setXdata(0xFFFF, 0xAA);
    while (cpu.xdata(0xFFFF) == 0xAA && cpu.machineCycles() < 100000) cpu.step();
    const uint64_t ticks = cpu.iram(0x30);
    ASSERT_GT(ticks, 0u) << "the timer is meant to interrupt the calls";

    const uint64_t inner = cyclesOf({0x7F}) + 20 * cyclesOf({0xDF}) + cyclesOf({0x22});
    const uint64_t outerSelf = cyclesOf({0x7E}) + 5 * cyclesOf({0x11, 0xDE}) + cyclesOf({0x22});
    const uint64_t outer = outerSelf + 5 * inner;
    const uint64_t mainSelf = cyclesOf({0x75, 0x75, 0x75, 0xD2, 0x12, 0x12, 0xC2, 0x90, 0xE4, 0xF0});
    const uint64_t tick = ticks * (2 + cyclesOf({0x02, 0x05, 0x32}));  // the hardware's call, LJMP, INC, RETI

    const Profile p = parseCallgrind(readText(out));
    const std::map<std::string, uint64_t> self{
        {"0x0000", cyclesOf({0x02})}, {"main", mainSelf}, {"outer", 2 * outerSelf}, {"inner", 10 * inner}, {"tick", tick}};
    EXPECT_EQ(p.self, self);
    const std::vector<Call> calls{{"main", "outer", 11, 1, outer}, {"main", "outer", 12, 1, outer},
                                  {"outer", "inner", 21, 10, 10 * inner}};
    ASSERT_EQ(p.calls.size(), calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].caller + " -> " + calls[i].callee + " at line " + std::to_string(calls[i].siteLine));
        EXPECT_EQ(p.calls[i].caller, calls[i].caller);
        EXPECT_EQ(p.calls[i].callee, calls[i].callee);
        EXPECT_EQ(p.calls[i].siteLine, calls[i].siteLine);
        EXPECT_EQ(p.calls[i].count, calls[i].count);
        EXPECT_EQ(p.calls[i].inclusive, calls[i].inclusive);
    }
    const std::string total = std::to_string(cpu.machineCycles());
    EXPECT_EQ(p.summary, total);
    EXPECT_EQ(p.totals, total);
    EXPECT_NE(run.summary().find(" cycles=" + total), std::string::npos) << run.summary();

    if (haveCommand("callgrind_annotate")) {
        // Its inclusive view: a called function's calls, a root's own cycles and its calls'.
        const EmuRun annotate = runProgram(dir, {"--inclusive=yes", "--threshold=100", out}, "callgrind_annotate");
        ASSERT_EQ(annotate.status, 0) << annotate.err;
        auto shown = [&](const std::string& function) -> uint64_t {
            std::istringstream in(annotate.out);
            for (std::string line; std::getline(in, line);) {
                const size_t at = line.find(":" + function);
                if (at == std::string::npos || at + function.size() + 1 != line.size()) continue;
                std::string digits;
                for (char c : line.substr(0, line.find('(')))
                    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
                return digits.empty() ? 0 : std::stoull(digits);
            }
            return 0;
        };
        EXPECT_EQ(shown("main"), mainSelf + 2 * outer) << annotate.out;
        EXPECT_EQ(shown("outer"), 2 * outer) << annotate.out;
        EXPECT_EQ(shown("inner"), 10 * inner) << annotate.out;
        EXPECT_EQ(shown("tick"), tick) << annotate.out;
        EXPECT_NE(annotate.out.find(total), std::string::npos) << "program totals: " << annotate.out;
    }
}

TEST(Profile, SdccCallsThroughAPointerAndRecursionAreCallsOfTheirFunctions) {
#ifndef QMX_COVERAGE_PROGRAM
    FAIL() << "sdcc was not found when the tests were configured (scripts/setup.sh installs it)";
#else
    ScratchDir dir;
    const std::string out = dir.file("prog.callgrind");
    const EmuRun run = runProgram(dir, {"--run", QMX_COVERAGE_PROGRAM, "--profile", out});
    ASSERT_EQ(run.status, 0) << run.err;
    const Profile p = parseCallgrind(readText(out));
    std::map<std::pair<std::string, std::string>, uint64_t> calls;
    for (const Call& c : p.calls) calls[{c.caller, c.callee}] += c.count;
    const std::map<std::pair<std::string, std::string>, uint64_t> expected{
        {{"main", "add_saturated"}, 5}, {{"main", "classify"}, 5}, {{"main", "factorial"}, 1},
        {{"factorial", "factorial"}, 3}, {{"main", "twice"}, 1}};
    for (const auto& [edge, count] : expected) {
        SCOPED_TRACE(edge.first + " -> " + edge.second);
        EXPECT_EQ(calls[edge], count);
    }
    EXPECT_EQ(calls.count({"main", "main"}), 0u) << "the pointer call's own LCALL is no call of main";
    uint64_t self = 0;
    for (const auto& [function, cycles] : p.self) self += cycles;
    EXPECT_EQ(std::to_string(self), p.totals);
    EXPECT_NE(run.summary().find(" cycles=" + p.totals), std::string::npos) << run.summary();
#endif
}
