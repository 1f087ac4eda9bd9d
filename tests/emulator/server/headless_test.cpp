// How `qmx-emu --run` ends: the program's verdict at XDATA 0xFFFF, the instruction and cycle
// limits, the program's own stops, each with its exit status and summary line; and a run that
// records every instruction for coverage and profile ends exactly where the free run does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless_support.h"

using namespace qmx::emu::test;

namespace {

// MOV DPTR,#0FFFFh; (code); MOVX @DPTR,A; SJMP $
std::vector<uint8_t> verdictProgram(std::vector<uint8_t> setA) {
    std::vector<uint8_t> p{0x90, 0xFF, 0xFF};
    for (uint8_t b : setA) p.push_back(b);
    for (uint8_t b : {0xF0, 0x80, 0xFE}) p.push_back(static_cast<uint8_t>(b));
    return p;
}

// The cycle count a profile's summary line gives.
std::string profileSummary(const std::string& text) {
    const size_t at = text.find("\nsummary: ");
    if (at == std::string::npos) return "";
    const size_t from = at + 10;
    return text.substr(from, text.find('\n', from) - from);
}

}  // namespace

TEST(HeadlessRun, EndsWithTheVerdictALimitOrTheProgramsOwnStop) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string loop = dir.writeProgram("loop.ihx", {0x04, 0x80, 0xFD});  // INC A; SJMP back
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> options;
        int status;
        std::string summary;  // the summary line after "qmx-emu: "; empty: status only
    } cases[] = {
        {"verdict 0", dir.writeProgram("pass.ihx", verdictProgram({0xE4})), {}, 0,
         "exit=pass status=0 verdict=0x00 pc=0x0005 instructions=3 cycles=5"},
        {"verdict 3", dir.writeProgram("fail.ihx", verdictProgram({0x74, 0x03})), {}, 1,
         "exit=fail status=1 verdict=0x03 pc=0x0006 instructions=3 cycles=5"},
        // MOVX @R1 in register bank 1, page 0xFF in P2.
        {"verdict through @R1",
         dir.writeProgram("fail_r1.ihx", {0x75, 0xA0, 0xFF, 0xD2, 0xD3, 0x79, 0xFF, 0x74, 0x09, 0xF3, 0x80, 0xFE}), {}, 1,
         "exit=fail status=1 verdict=0x09 pc=0x000A instructions=5 cycles=7"},
        // Writes next to the verdict's address: 0xFFFE through DPTR, 0x7FFF through @R0.
        {"near misses",
         dir.writeProgram("near.ihx", {0x90, 0xFF, 0xFE, 0xF0, 0x75, 0xA0, 0x7F, 0x78, 0xFF, 0xF2, 0x80, 0xFE}), {}, 4,
         "exit=self-jump status=4 pc=0x000A instructions=6 cycles=11"},
        // An interrupt taken at the MOVX runs first and changes A: the byte written is the verdict.
        {"interrupt at the verdict",
         dir.writeProgram("isr.ihx", {0x02, 0x00, 0x30},
                          {{0x000B, {0x74, 0x05, 0x32}},
                           {0x0030, {0x75, 0xA8, 0x82, 0x90, 0xFF, 0xFF, 0xE4, 0xD2, 0x8D, 0xF0, 0x80, 0xFE}}}),
         {}, 1, "exit=fail status=1 verdict=0x05 pc=0x003A instructions=9 cycles=15"},
        {"verdict on the limit's last instruction", dir.file("pass.ihx"), {"--max-instructions", "3"}, 0,
         "exit=pass status=0 verdict=0x00 pc=0x0005 instructions=3 cycles=5"},
        {"instruction limit", loop, {"--max-instructions", "7"}, 3,
         "exit=instruction-limit status=3 pc=0x0001 instructions=7 cycles=10"},
        // The run stops after the instruction that reaches the limit: 10 cycles, then 12.
        {"cycle limit reached exactly", loop, {"--timeout-cycles", "10"}, 3,
         "exit=cycle-limit status=3 pc=0x0001 instructions=7 cycles=10"},
        {"cycle limit passed", loop, {"--timeout-cycles", "11"}, 3,
         "exit=cycle-limit status=3 pc=0x0000 instructions=8 cycles=12"},
        {"the first limit to run out", loop, {"--timeout-cycles", "100", "--max-instructions", "4"}, 3,
         "exit=instruction-limit status=3 pc=0x0000 instructions=4 cycles=6"},
        {"until", dir.file("pass.ihx"), {"--until", "0x0003"}, 0, "exit=until status=0 pc=0x0003 instructions=1 cycles=2"},
        {"self-jump", dir.writeProgram("halt.ihx", {0x80, 0xFE}), {}, 4,
         "exit=self-jump status=4 pc=0x0000 instructions=1 cycles=2"},
        {"idle, interrupts off", dir.writeProgram("idle.ihx", {0x43, 0x87, 0x01}), {}, 4,
         "exit=idle status=4 pc=0x0003 instructions=1 cycles=2"},
        {"power-down", dir.writeProgram("pd.ihx", {0x43, 0x87, 0x02}), {}, 4,
         "exit=power-down status=4 pc=0x0003 instructions=1 cycles=2"},
        // Idle until timer 0 overflows (auto-reload, ET0 and EA on), then RETI and the verdict.
        {"idle woken by the timer",
         dir.writeProgram("wake.ihx", {0x02, 0x00, 0x30},
                          {{0x000B, {0x32}},
                           {0x0030, {0x75, 0x89, 0x02, 0x75, 0x8C, 0xF0, 0x75, 0x8A, 0xF0, 0x75, 0xA8, 0x82, 0xD2, 0x8C,
                                     0x43, 0x87, 0x01, 0x90, 0xFF, 0xFF, 0xE4, 0xF0, 0x80, 0xFE}}}),
         {}, 0, ""},
        {"limit while idle", dir.file("wake.ihx"), {"--timeout-cycles", "20"}, 3,
         "exit=cycle-limit status=3 pc=0x0041 instructions=14 cycles=20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"--run", c.program};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const EmuRun free = runProgram(dir, args);
        EXPECT_EQ(free.status, c.status) << free.err;
        if (!c.summary.empty()) {
            EXPECT_EQ(free.summary(), "qmx-emu: " + c.summary);
        }
        EXPECT_NE(free.summary().find(" status=" + std::to_string(c.status) + " "), std::string::npos) << free.err;

        // The same run with every instruction recorded: same end, same counts, and a profile
        // that accounts for every cycle.
        args.insert(args.end(), {"--profile", dir.file("profile.out")});
        const EmuRun traced = runProgram(dir, args);
        EXPECT_EQ(traced.status, free.status);
        EXPECT_EQ(traced.summary(), free.summary());
        EXPECT_EQ(traced.out, free.out);
        const std::string cycles = free.summary().substr(free.summary().find(" cycles=") + 8);
        EXPECT_EQ(profileSummary(readText(dir.file("profile.out"))), cycles);
    }
}

TEST(HeadlessRun, RefusesBadLimitsAndReportsItCannotWrite) {
    ScratchDir dir;
    const std::string program = dir.writeProgram("pass.ihx", verdictProgram({0xE4}));
    struct Case {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--timeout-cycles", "0"}, "--timeout-cycles: expected a count from 1"},
        {{"--timeout-cycles", "many"}, "--timeout-cycles: expected a count from 1"},
        {{"--coverage", dir.file("c.info")}, "--coverage needs the program's debug file: " + dir.file("pass.cdb")},
        {{"--profile", dir.file("missing/p.out")}, "--profile: cannot write"},
        {{"--profile", dir.file("p.out"), "--symbols", dir.file("none.cdb")}, "--symbols: cannot read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args{"--run", program};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const EmuRun run = runProgram(dir, args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("exit="), std::string::npos) << "no run: " << run.err;
    }
}
