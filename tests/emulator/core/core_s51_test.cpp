// Agreement between our 8051 core and the reference simulator s51 (uCsim, package
// sdcc-ucsim) on the SDCC-built example programs: instruction-by-instruction lockstep, and the
// final serial output, registers and memories of whole runs.
//
// s51 is driven non-interactively: a command script on stdin (load, zero the memories, step or
// run to a breakpoint, dump), its UART output captured to a file with -S out=FILE, its stdout
// parsed. "expression N" lines print N and serve as markers between dumps.
#include "core/cpu8051.h"
#include "ihex/ihex.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using qmx::emu::Cpu8051;

namespace {

const std::string kExamples = QMX_EXAMPLES_DIR;

constexpr uint8_t SP = 0x81, DPL = 0x82, DPH = 0x83, PSW = 0xD0, ACC = 0xE0, B = 0xF0;

bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

#define REQUIRE_TOOL(name, package)                                                        \
    ASSERT_TRUE(haveTool(name)) << name << " was not found on PATH: install the Debian "   \
                                << "package " package " (the project's setup script does)"

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/qmx-s51-XXXXXX";
        const char* d = mkdtemp(tmpl);
        path = d ? d : "";
    }
    ~TempDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string path;
};

struct S51Result {
    std::string out;     // s51's console output
    std::string serial;  // bytes the program sent through its UART
};

// Runs s51 on `ihx` with `commands` (after the load and zeroing of IRAM and XDATA, which s51
// fills with random values otherwise). Bounded by `timeout`.
S51Result runS51(const std::string& ihx, const std::string& commands) {
    TempDir dir;
    const std::string script = dir.path + "/script", serial = dir.path + "/serial",
                      out = dir.path + "/out";
    std::ofstream(script) << "file \"" << ihx << "\"\n"
                          << "fill iram 0 0xff 0\nfill xram 0 0xffff 0\n"
                          << commands << "quit\n";
    const std::string cmd = "timeout 30 s51 -t 8052 -b -q -S out=" + serial + " < " + script +
                            " > " + out + " 2>&1";
    std::system(cmd.c_str());
    return {readAll(out), readAll(serial)};
}

void loadProgram(Cpu8051& cpu, const std::string& ihx) {
    const auto image = qmx::ihex::to64K(qmx::ihex::readFile(ihx), ihx, 0x00);
    for (size_t a = 0; a < image.data.size(); ++a) cpu.setCode(uint16_t(a), image.data[a]);
}

// The register block s51 prints after each step (and for "info registers").
struct Regs {
    unsigned pc = 0, ticks = 0;
    unsigned r[8] = {};
    unsigned acc = 0, b = 0, psw = 0, sp = 0, dptr = 0;
    // `o` is s51's. On the MCS-51 PSW.0 is always the parity of ACC; s51 updates it only when
    // ACC changes, so after a write to PSW (POP PSW in an interrupt routine) its P can be stale.
    // Its P is held to ours only where it is consistent with its own ACC.
    bool operator==(const Regs& o) const {
        for (int i = 0; i < 8; ++i)
            if (r[i] != o.r[i]) return false;
        const bool theirParityValid = (o.psw & 1) == unsigned(__builtin_parity(o.acc));
        const unsigned mask = theirParityValid ? 0xFF : 0xFE;
        return pc == o.pc && acc == o.acc && b == o.b && (psw & mask) == (o.psw & mask) &&
               sp == o.sp && dptr == o.dptr;
    }
};

std::ostream& operator<<(std::ostream& os, const Regs& r) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "PC=%04X R=%02X %02X %02X %02X %02X %02X %02X %02X A=%02X B=%02X PSW=%02X "
                  "SP=%02X DPTR=%04X",
                  r.pc, r.r[0], r.r[1], r.r[2], r.r[3], r.r[4], r.r[5], r.r[6], r.r[7], r.acc,
                  r.b, r.psw, r.sp, r.dptr);
    return os << buf;
}

Regs ourRegs(const Cpu8051& cpu) {
    Regs r;
    r.pc = cpu.pc();
    const unsigned bank = cpu.direct(PSW) & 0x18;
    for (int i = 0; i < 8; ++i) r.r[i] = cpu.iram(uint8_t(bank + i));
    r.acc = cpu.direct(ACC);
    r.b = cpu.direct(B);
    r.psw = cpu.direct(PSW);
    r.sp = cpu.direct(SP);
    r.dptr = unsigned(cpu.direct(DPH)) << 8 | cpu.direct(DPL);
    return r;
}

// Parses every register block in s51's output, in order. A block starts with the register
// header line; "Stop at 0x...: ... stepped N ticks" before it gives PC and ticks.
std::vector<Regs> parseRegisterBlocks(const std::string& out) {
    std::vector<Regs> blocks;
    std::istringstream in(out);
    std::string line;
    Regs cur;
    unsigned stopPc = 0, ticks = 0;
    bool haveStop = false;
    while (std::getline(in, line)) {
        if (std::sscanf(line.c_str(), "Stop at 0x%x: (%*d) stepped %u ticks", &stopPc, &ticks) ==
            2) {
            haveStop = true;
        } else if (line.find("R0 R1 R2 R3 R4 R5 R6 R7") != std::string::npos) {
            cur = Regs();
            if (haveStop) {
                cur.pc = stopPc;
                cur.ticks = ticks;
            }
            haveStop = false;
            std::getline(in, line);
            std::sscanf(line.c_str(), "%x %x %x %x %x %x %x %x", &cur.r[0], &cur.r[1],
                        &cur.r[2], &cur.r[3], &cur.r[4], &cur.r[5], &cur.r[6], &cur.r[7]);
        } else if (auto p = line.find("ACC= 0x"); p != std::string::npos) {
            std::sscanf(line.c_str() + p, "ACC= 0x%x", &cur.acc);
            if (auto q = line.find("B= 0x"); q != std::string::npos)
                std::sscanf(line.c_str() + q, "B= 0x%x", &cur.b);
        } else if (auto p2 = line.find("PSW= 0x"); p2 != std::string::npos) {
            std::sscanf(line.c_str() + p2, "PSW= 0x%x", &cur.psw);
        } else if (line.rfind("SP 0x", 0) == 0) {
            std::sscanf(line.c_str(), "SP 0x%x", &cur.sp);
        } else if (auto p3 = line.find("DPTR= 0x"); p3 != std::string::npos) {
            std::sscanf(line.c_str() + p3, "DPTR= 0x%x", &cur.dptr);
            blocks.push_back(cur);
        }
    }
    return blocks;
}

// The bytes of the dump printed between the markers "expression <from>" and "<to>" (numbers
// that s51 prints nowhere else).
std::vector<uint8_t> parseDump(const std::string& out, int from, int to) {
    std::vector<uint8_t> bytes;
    std::istringstream in(out);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line == std::to_string(from)) { inside = true; continue; }
        if (line == std::to_string(to)) break;
        if (!inside || line.rfind("0x", 0) != 0) continue;
        std::istringstream fields(line);
        std::string address, tok;
        fields >> address;
        for (int i = 0; i < 8 && fields >> tok; ++i) bytes.push_back(uint8_t(std::stoul(tok, nullptr, 16)));
    }
    return bytes;
}

std::string exampleHex(const char* name) { return kExamples + "/" + name + ".ihx"; }

// Runs our core until the program sits in a "SJMP $" loop; returns that address.
uint16_t runToHaltLoop(Cpu8051& cpu, std::string& serial, int maxSteps = 2'000'000) {
    for (int i = 0; i < maxSteps; ++i) {
        if (cpu.code(cpu.pc()) == 0x80 && cpu.code(uint16_t(cpu.pc() + 1)) == 0xFE) break;
        cpu.step();
        for (uint8_t c : cpu.takeSerialOutput()) serial += char(c);
    }
    return cpu.pc();
}

// Lockstep: s51 single-steps `steps` times; after each step its registers, PC and the step's
// clock ticks (12 per machine cycle) must equal ours. Returns the interrupts taken.
//
// An s51 step after which the hardware takes an interrupt also covers the call to the vector
// and the instruction there; our core makes those two steps of their own, so they are folded
// into the step before. s51 charges one machine cycle for the call to the vector; for this
// comparison the core is set to do the same.
int lockstep(const char* program, int steps) {
    struct Group {
        Regs state;
        unsigned cycles;
        uint16_t pcBefore;
        std::string insn;
    };
    Cpu8051 cpu;
    cpu.setInterruptCallCycles(1);
    loadProgram(cpu, exampleHex(program));
    std::vector<Group> groups;
    std::array<uint8_t, 256> iramAtEnd{};
    int interrupts = 0;
    while (groups.size() <= size_t(steps)) {
        const uint16_t pcBefore = cpu.pc();
        const uint8_t spBefore = cpu.direct(SP);
        std::string insn = cpu.disassemble(pcBefore);
        const int n = cpu.step();
        const uint8_t sp = cpu.direct(SP);
        const bool vectored = sp == uint8_t(spBefore + 2) &&
                              (cpu.iram(sp) << 8 | cpu.iram(uint8_t(sp - 1))) == pcBefore &&
                              cpu.pc() <= 0x2B && (cpu.pc() & 7) == 3;
        if (vectored && !groups.empty()) {
            const int m = cpu.step();  // the instruction at the vector
            groups.back().cycles += unsigned(n + m);
            groups.back().state = ourRegs(cpu);
            groups.back().insn += " + interrupt";
            ++interrupts;
        } else {
            groups.push_back({ourRegs(cpu), unsigned(n), pcBefore, std::move(insn)});
        }
        if (groups.size() == size_t(steps))
            for (int a = 0; a < 256; ++a) iramAtEnd[a] = cpu.iram(uint8_t(a));
    }

    std::string commands;
    for (int i = 0; i < steps; ++i) commands += "step\n";
    commands += "expression 90001\ndi 0 0xff\nexpression 90002\n";
    const std::string out = runS51(exampleHex(program), commands).out;
    const auto blocks = parseRegisterBlocks(out);
    EXPECT_EQ(blocks.size(), size_t(steps)) << "s51 did not step as asked";
    for (size_t i = 0; i < blocks.size() && i < size_t(steps); ++i) {
        const Group& g = groups[i];
        EXPECT_EQ(g.state, blocks[i]) << "step " << i << " at 0x" << std::hex << g.pcBefore
                                      << " (" << g.insn << ")\n ours: " << g.state
                                      << "\n s51:  " << blocks[i];
        EXPECT_EQ(g.cycles * 12, blocks[i].ticks)
            << "clock ticks of step " << i << " at 0x" << std::hex << g.pcBefore << " ("
            << g.insn << ")";
        if (::testing::Test::HasFailure()) return interrupts;
    }
    const auto iram = parseDump(out, 90001, 90002);
    EXPECT_EQ(iram.size(), 256u);
    for (size_t a = 0; a < iram.size(); ++a)
        EXPECT_EQ(int(iramAtEnd[a]), int(iram[a])) << "IRAM 0x" << std::hex << a;
    return interrupts;
}

// Whole run to the program's final "SJMP $": serial output, registers, IRAM, XDATA and the
// SFRs whose values do not depend on how long the UART takes to send a byte.
void finalStateAgrees(const char* program, const std::string& expectedSerial) {
    Cpu8051 cpu;
    loadProgram(cpu, exampleHex(program));
    std::string ourSerial;
    const uint16_t halt = runToHaltLoop(cpu, ourSerial);
    ASSERT_EQ(cpu.code(halt), 0x80) << program << " never reached its final loop";
    EXPECT_EQ(ourSerial, expectedSerial);
    // A few thousand more instructions in the final loop let the UART finish sending (TI).
    for (int i = 0; i < 5000; ++i) cpu.step();

    char cmds[256];
    std::snprintf(cmds, sizeof cmds,
                  "break 0x%04x\nrun\nclear 0x%04x\nstep 5000\ninfo registers\n"
                  "expression 90001\ndi 0 0xff\nexpression 90002\nds 0x80 0xff\n"
                  "expression 90003\ndx 0 0xfff\nexpression 90004\n",
                  halt, halt);
    const S51Result s51 = runS51(exampleHex(program), cmds);
    EXPECT_EQ(s51.serial, expectedSerial);

    const auto blocks = parseRegisterBlocks(s51.out);
    ASSERT_FALSE(blocks.empty()) << s51.out;
    Regs theirs = blocks.back();
    theirs.pc = halt;  // "info registers" prints no stop line
    EXPECT_EQ(ourRegs(cpu), theirs);

    const auto iram = parseDump(s51.out, 90001, 90002);
    ASSERT_EQ(iram.size(), 256u);
    for (int a = 0; a < 256; ++a)
        EXPECT_EQ(int(cpu.iram(uint8_t(a))), int(iram[a])) << "IRAM 0x" << std::hex << a;

    const auto sfr = parseDump(s51.out, 90002, 90003);
    ASSERT_EQ(sfr.size(), 128u);
    // Timer 1 and TCON differ by the few cycles s51's transmitter takes more or less per byte
    // than ours (it starts a frame on its own bit clock); the rest must agree.
    for (uint8_t a : {0x80, 0x81, 0x82, 0x83, 0x87, 0x89, 0x8A, 0x8C, 0x8D, 0x90, 0x98, 0xA0,
                      0xA8, 0xB0, 0xD0, 0xE0, 0xF0})
        EXPECT_EQ(int(cpu.direct(a)), int(sfr[a - 0x80])) << "SFR 0x" << std::hex << int(a);

    const auto xram = parseDump(s51.out, 90003, 90004);
    ASSERT_EQ(xram.size(), 0x1000u);
    for (int a = 0; a < 0x1000; ++a)
        EXPECT_EQ(int(cpu.xdata(uint16_t(a))), int(xram[a])) << "XDATA 0x" << std::hex << a;
}

TEST(S51Agreement, LockstepArithUntilItsFirstUartByte) {
    REQUIRE_TOOL("s51", "sdcc-ucsim");
    // Up to the first SBUF write the program's path cannot depend on UART timing (s51's
    // transmitter and ours take a frame per byte, give or take a few cycles of bit-clock
    // phase), so every step must agree.
    Cpu8051 cpu;
    loadProgram(cpu, exampleHex("arith"));
    int steps = 0;
    while (cpu.takeSerialOutput().empty() && steps < 100000) {
        cpu.step();
        ++steps;
    }
    ASSERT_GT(steps, 10000) << "arith should compute for a while before printing";
    EXPECT_EQ(lockstep("arith", steps), 0);
}

TEST(S51Agreement, LockstepTimerInterrupts) {
    REQUIRE_TOOL("s51", "sdcc-ucsim");
    // About 20 timer-0 interrupts, each entered between two instructions of the main loop.
    EXPECT_GE(lockstep("timer", 12000), 10);
}

TEST(S51Agreement, HelloFinalState) {
    REQUIRE_TOOL("s51", "sdcc-ucsim");
    finalStateAgrees("hello",
                     "Hello from the 8051 #1\r\nHello from the 8051 #2\r\nHello from the 8051 #3\r\n");
}

TEST(S51Agreement, ArithFinalStatePasses) {
    REQUIRE_TOOL("s51", "sdcc-ucsim");
    finalStateAgrees("arith", "PASS\r\n");
    Cpu8051 cpu;
    loadProgram(cpu, exampleHex("arith"));
    std::string serial;
    runToHaltLoop(cpu, serial);
    EXPECT_EQ(cpu.xdata(0x0100), 0) << "failed checks";
    EXPECT_EQ(cpu.xdata(0x0101), 0xA5) << "verdict";
}

// The checked-in .ihx files are what sdcc makes of the checked-in sources (built with
// --debug, as examples/Makefile does, for their .cdb files).
TEST(Examples, HexFilesMatchTheirSources) {
    REQUIRE_TOOL("sdcc", "sdcc");
    TempDir dir;
    for (const char* name : {"hello", "timer", "arith", "types"}) {
        const std::string cmd = "cd '" + dir.path + "' && sdcc -mmcs51 --std-sdcc99 --debug -o '" +
                                dir.path + "/' '" + kExamples + "/" + name +
                                ".c' > build.log 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << readAll(dir.path + "/build.log");
        EXPECT_EQ(readAll(dir.path + "/" + name + ".ihx"), readAll(exampleHex(name)))
            << name << ".ihx is out of date: run make in examples/ and commit it";
    }
}

}  // namespace
