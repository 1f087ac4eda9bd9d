// The serial port's timing as a program sees it: uart_timing.c, built with sdcc, measures with
// timer 0 and reports over the UART, run by qmx-emu --run with --input. The frame times expected
// come from the baud-rate formulas of the 8051 datasheet, not from the emulator.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

enum Kind { kTransmit = 0, kReceive = 1, kNoClock = 2 };

// One measurement of the program (see uart_timing.c): SCON, PCON (SMOD), timer 1's mode nibble
// of TMOD, TH1 (also its first TL1), TR1, T2CON and RCAP2H:RCAP2L as the row's clock.
struct Row {
    Kind kind;
    uint8_t scon, pcon, tmod, th1, tr1, t2con;
    uint16_t rcap2;
};

constexpr uint8_t kSMOD = 0x80, kRCLK = 0x20, kTCLK = 0x10, kTR2 = 0x04;
constexpr uint8_t kMode1 = 0x40, kMode3 = 0xC0, kREN = 0x10, kT1Mode2 = 0x20;

// The datasheet's figures, for any oscillator: a machine cycle is 12 oscillator periods; modes 1
// and 3 run at 2^SMOD / 32 x timer 1's overflow rate (in mode 2 an overflow every 256 - TH1
// machine cycles), or, with RCLK / TCLK, at fosc / (32 x (65536 - RCAP2)).
constexpr double kFosc = 11.0592e6;
constexpr double kCycleRate = kFosc / 12;

double baudRate(const Row& r, bool transmitter) {
    if (r.t2con & (transmitter ? kTCLK : kRCLK)) return kFosc / (32.0 * (65536 - r.rcap2));
    return ((r.pcon & kSMOD) ? 2 : 1) / 32.0 * kCycleRate / (256 - r.th1);
}

// Machine cycles of one frame: a start bit, 8 data bits (9 in mode 3) and a stop bit.
double frameCycles(const Row& r, bool transmitter) {
    const int bits = (r.scon >> 6) == 1 ? 10 : 11;
    return bits * kCycleRate / baudRate(r, transmitter);
}

// Machine cycles between two overflows of the row's baud-rate timer: a frame ends on an
// overflow, so it can end up to this much before its nominal time.
double tickCycles(const Row& r, bool transmitter) {
    if (r.t2con & (transmitter ? kTCLK : kRCLK)) return (65536 - r.rcap2) / 6.0;  // fosc/2 counts
    return 256 - r.th1;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ProgramRun {
    std::string error;               // why there are no lines
    std::vector<std::string> lines;  // the program's output lines
};

// Builds uart_timing.c with `rows` and runs it on qmx-emu with `input` for its receiver.
ProgramRun runRows(const std::vector<Row>& rows, const std::string& input) {
    ProgramRun run;
    char tmpl[] = "/tmp/qmx-uart-XXXXXX";
    if (!::mkdtemp(tmpl)) return {"no temporary folder", {}};
    const std::string dir = tmpl;
    {
        std::ofstream h(dir + "/rows.h");
        h << "#define ROWS";
        for (const Row& r : rows) {
            char text[96];
            std::snprintf(text, sizeof text, " {%d, 0x%02X, 0x%02X, 0x%02X, 0x%02X, %d, 0x%02X, 0x%04X},",
                          int(r.kind), r.scon, r.pcon, r.tmod, r.th1, r.tr1, r.t2con, r.rcap2);
            h << text;
        }
        h << "\n";
        std::ofstream(dir + "/input", std::ios::binary) << input;
    }
    const std::string build = "cd '" + dir + "' && sdcc -mmcs51 --std-sdcc99 -I. -o '" + dir + "/' '" +
                              QMX_TEST_SOURCE_DIR "/uart_timing.c' > build.log 2>&1";
    if (std::system("command -v sdcc >/dev/null 2>&1") != 0) {
        run.error = "sdcc was not found on PATH: install the Debian package sdcc (scripts/setup.sh does)";
    } else if (std::system(build.c_str()) != 0) {
        run.error = "sdcc failed:\n" + readAll(dir + "/build.log");
    } else {
        const std::string cmd = std::string(QMX_EMU_PROGRAM) + " --run '" + dir + "/uart_timing.ihx' --input '" +
                                dir + "/input' --max-instructions 20000000 > '" + dir + "/out' 2> '" + dir + "/err'";
        const int status = std::system(cmd.c_str());
        const std::string out = readAll(dir + "/out");
        // The program ends in SJMP $ without a verdict of its own: exit status 4 is its normal end.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 4)
            run.error = "qmx-emu --run failed: " + readAll(dir + "/err") + "output: " + out;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return run;
}

// TI comes when the frame has been sent: the watch holds the frame and the few instructions
// around it (the SBUF write, the last turn of the wait, stopping the watch).
TEST(UartTiming, TiComesOneFrameAfterTheWriteOnTimer1AndTimer2) {
    const std::vector<Row> rows = {
        {kTransmit, kMode1, 0, kT1Mode2, 0xFD, 1, 0, 0},                  // 9600 baud at 11.0592 MHz
        {kTransmit, kMode1, kSMOD, kT1Mode2, 0xF4, 1, 0, 0},              // 4800 (2400 doubled by SMOD)
        {kTransmit, kMode3, 0, kT1Mode2, 0xFA, 1, 0, 0},                  // 4800, eleven bits
        {kTransmit, kMode1, 0, kT1Mode2, 0, 0, kTCLK | kTR2, 0xFFDC},     // 9600 on timer 2
        {kTransmit, kMode1, 0, kT1Mode2, 0, 0, kTCLK | kTR2, 0xFFFD},     // 115200 on timer 2
    };
    const ProgramRun run = runRows(rows, "");
    ASSERT_EQ(run.error, "");
    ASSERT_EQ(run.lines.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const double frame = frameCycles(rows[i], true);
        SCOPED_TRACE("row " + std::to_string(i) + ": frame of " + std::to_string(frame) + " cycles");
        ASSERT_EQ(run.lines[i].rfind(":", 0), 0u) << run.lines[i];
        const double watch = std::stod(run.lines[i].substr(1));
        EXPECT_GE(watch, frame - tickCycles(rows[i], true));
        EXPECT_LE(watch, frame + 8);
    }
}

// A receiver enabled before its clock is set up receives in the frame time of the clock as it
// then runs (timer 1 with TH1 = 0xFD; timer 2 at 4800 baud), counted from the clock's start.
TEST(UartTiming, ReceiveFrameFollowsTheClockProgrammedAfterRen) {
    const std::vector<Row> rows = {
        {kReceive, kMode1 | kREN, 0, kT1Mode2, 0xFD, 1, 0, 0},
        {kReceive, kMode1 | kREN, 0, kT1Mode2, 0, 0, kRCLK | kTR2, 0xFFB8},
    };
    const ProgramRun run = runRows(rows, "AB");
    ASSERT_EQ(run.error, "");
    ASSERT_EQ(run.lines.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const double frame = frameCycles(rows[i], false);
        SCOPED_TRACE("row " + std::to_string(i) + ": frame of " + std::to_string(frame) + " cycles");
        unsigned watch = 0;
        char byte = 0;
        ASSERT_EQ(std::sscanf(run.lines[i].c_str(), "%u %c", &watch, &byte), 2) << run.lines[i];
        EXPECT_EQ(byte, "AB"[i]);
        EXPECT_GE(watch, frame - tickCycles(rows[i], false));
        EXPECT_LE(watch, frame + 16);  // starting the clock, the last turn of the wait
    }
}

// No reception while the receiver's clock is stopped, even with the baud rate loaded or the
// other timer running; the byte waits and arrives once the clock runs.
TEST(UartTiming, NoReceptionWithoutTheReceiversClock) {
    const std::vector<Row> rows = {
        {kNoClock, kMode1 | kREN, 0, kT1Mode2, 0xFD, 0, 0, 0},            // TR1 clear
        {kNoClock, kMode1 | kREN, 0, kT1Mode2, 0xFD, 1, kRCLK, 0xFFDC},   // RCLK, TR2 clear
    };
    const ProgramRun run = runRows(rows, "CD");
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.lines, (std::vector<std::string>{"- C", "- D"}));
}

}  // namespace
