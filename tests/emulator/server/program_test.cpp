// The qmx-emu program: start, path on stdout, the link, every fault option, clean stop, and
// clear failures for bad invocations.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "echo_program.h"
#include "ihex/ihex.h"
#include "slave_port.h"

using namespace qmx::emu::test;

namespace {

// qmx-emu as a child process with its stdout and stderr on pipes.
class EmuProcess {
public:
    // Kills a child that is still running and reaps it, so a failed assertion leaves no emulator
    // behind; finish() sets pid_ to -1 once it has reaped the child, so the kill is skipped then.
    // Only the parent's read ends are left to close here.
    ~EmuProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }
    // Returns false if a pipe cannot be made, and also if fork fails, since pid_ is then -1.
    bool start(const std::vector<std::string>& args) {
        int o[2], e[2];
        if (::pipe(o) != 0 || ::pipe(e) != 0) return false;
        // The argv pointers point into `args`, which stays alive until execv runs in the child.
        // execv does not search PATH, so QMX_EMU_PROGRAM must be a path to the binary.
        std::vector<char*> argv{const_cast<char*>(QMX_EMU_PROGRAM)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = ::fork();
        // In the child, stdout and stderr become the pipes' write ends. If exec fails the child
        // exits with 127, which finish() then reports as an ordinary nonzero status.
        if (pid_ == 0) {
            ::dup2(o[1], 1);
            ::dup2(e[1], 2);
            ::close(o[0]);
            ::close(e[0]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(o[1]);
        ::close(e[1]);
        // The parent has already closed both write ends. Without that, a read would never see end
        // of file after the child exits, because the parent would still hold a writer.
        out_ = o[0];
        err_ = e[0];
        return pid_ > 0;
    }
    // The first line on stdout (without its newline); empty after `timeoutMs`.
    std::string readLine(int timeoutMs = 5000) {
        std::string line;
        char c;
        while (true) {
            struct pollfd p {out_, POLLIN, 0};
            // A timeout, end of file or read error drops any partial line, so the caller cannot
            // tell these apart from an empty line.
            if (::poll(&p, 1, timeoutMs) <= 0 || ::read(out_, &c, 1) != 1) return "";
            if (c == '\n') return line;
            line += c;
        }
    }
    // Exit status after the process ends by itself or after `sig`; -1 when it would not end.
    int finish(int sig = 0, int timeoutMs = 5000) {
        if (sig) ::kill(pid_, sig);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            // Polls with WNOHANG every 5 ms until the deadline, so a hung child cannot block the
            // test.
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                // A death by signal maps to 128 plus the signal number, as a shell reports it:
                // SIGKILL gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // pid_ stays set here, so the destructor still kills and reaps the child.
        return -1;
    }
    // Everything written to stderr or stdout so far (the process should have ended).
    std::string errText() { return drain(err_); }
    std::string outText() { return drain(out_); }

private:
    // Reads until end of file or until 200 ms pass with nothing to read. Once the child has exited
    // and its write ends are closed, read returns 0 and the loop ends at once.
    static std::string drain(int fd) {
        std::string text;
        char buf[4096];
        struct pollfd p {fd, POLLIN, 0};
        while (::poll(&p, 1, 200) > 0) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, size_t(n));
        }
        return text;
    }
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
};

// Splits on single spaces and skips empty pieces, so "a  b" gives {"a", "b"}. There is no quoting,
// so no argument can contain a space; the paths in the cases below have none.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find(' ', i);
        if (j == std::string::npos) j = s.size();
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

}  // namespace

// The first stdout line must be a pty path, and the --link symlink must point to it. After SIGTERM
// the program must exit 0 and must have removed the link.
TEST(Program, PrintsThePathMakesTheLinkServesAndCleansUpOnTerm) {
    char dir[] = "/tmp/qmx-emu-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string link = std::string(dir) + "/com1";
    EmuProcess emu;
    ASSERT_TRUE(emu.start({"--variant", "bond", "--link", link}));
    std::string path = emu.readLine();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    // Zero-filled, with one byte held back, because readlink does not add a terminating null.
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(path, target);
    {
        SlavePort port(link);
        EXPECT_TRUE(port.handshake());
        EXPECT_EQ(port.exchange(kIdentify, 7), kIdentReply);
    }
    EXPECT_EQ(emu.finish(SIGTERM), 0);
    struct stat st;
    // lstat fails once the symlink itself is gone, even though its target may still exist.
    EXPECT_NE(::lstat(link.c_str(), &st), 0);
    ::rmdir(dir);
}

TEST(Program, UartPtyServesTheTargetSerialLineBesideTheProtocol) {
    char dir[] = "/tmp/qmx-emu-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/com1", uart = std::string(dir) + "/uart";
    EmuProcess emu;
    ASSERT_TRUE(emu.start({"--variant", "std", "--link", link, "--uart-pty", uart}));
    // The protocol pty's path is printed first and the uart pty's path second; each readLine takes
    // one line in that order.
    const std::string path = emu.readLine(), uartPath = emu.readLine();
    ASSERT_EQ(uartPath.rfind("/dev/pts/", 0), 0u) << uartPath;
    EXPECT_NE(uartPath, path);
    char target[256] = {};
    ASSERT_GT(::readlink(uart.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(uartPath, target);
    {
        SlavePort port(link), line(uart);
        ASSERT_TRUE(line.isOpen());
        const Bytes program = echoPlusOneProgram(0xFD, false);
        // The program is written with writeReq and started at address 0 with goReq(0). Each byte
        // sent on the uart line then comes back plus one: 'A','L' gives 'B','M'.
        ASSERT_EQ(port.exchange(writeReq(5, 0, program), 7), ack(0));
        ASSERT_EQ(port.exchange(goReq(0), 7), ack(0));
        line.send({'A', 'L'});
        EXPECT_EQ(line.recv(2), (Bytes{'B', 'M'}));
        // A 0x1B on the protocol port is answered with 0x00 after the go, as the hello test below
        // also checks.
        EXPECT_EQ(port.exchange({0x1B}, 1), Bytes{0x00});
    }
    EXPECT_EQ(emu.finish(SIGTERM), 0);
    struct stat st;
    EXPECT_NE(::lstat(uart.c_str(), &st), 0);
    EXPECT_NE(::lstat(link.c_str(), &st), 0);
    ::rmdir(dir);
}

// Each invocation must end by itself with a nonzero status. The status must not be -1, which would
// mean finish() timed out, and stderr must contain the named argument or word.
TEST(Program, BadInvocationsFailWithAMessageNamingTheProblem) {
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {
        {"--variant bond --bogus", "--bogus"},
        {"--variant xyz", "xyz"},
        {"--link /tmp/x", "--variant"},
        {"--variant std --load /nonexistent/prog.ihx", "/nonexistent/prog.ihx"},
        {"--variant std --load " QMX_EXAMPLES_DIR "/hello.c", "hello.c"},
        {"--variant bond --drop-reply 0", "--drop-reply"},
        {"--variant bond --silent 5", "--silent"},
        {"--variant bond --run-status 300", "--run-status"},
        {"--variant bond --refuse-mode maybe", "maybe"},
        {"--variant bond --power-cycle-wipes --power-cycle-restores-program", "excludes"},
        {"--run " QMX_EXAMPLES_DIR "/hello.ihx --uart-pty /tmp/qmx-emu-uart", "excludes"},
        {"--variant bond --uart-pty " QMX_EXAMPLES_DIR "/hello.c", "not a symbolic link"},
        {"--variant bond --link /tmp/qmx-emu-same --uart-pty /tmp/qmx-emu-same", "--uart-pty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EmuProcess emu;
        ASSERT_TRUE(emu.start(split(c.args)));
        int code = emu.finish(0, 5000);
        EXPECT_NE(code, 0);
        EXPECT_NE(code, -1);
        EXPECT_NE(emu.errText().find(c.message), std::string::npos);
    }
}

// Starts the emulator with each fault option and plays a script on its pty. An empty `expect`
// means no byte may arrive within a short read window. `sleepBeforeMs` waits out a silent or
// power-cycle period first; for example, 300 matches the ":300" in the option.
TEST(Program, EveryFaultOption) {
    struct Exchange {
        Bytes send;
        Bytes expect;  // empty: nothing may arrive
        int sleepBeforeMs = 0;
    };
    const Bytes pc0 = kPcReplyFor(0);
    struct Case {
        std::string args;
        std::vector<Exchange> script;
    } cases[] = {
        {"--variant bond --drop-reply 2", {{kIdentify, kIdentReply}, {kReadPc, {}}, {kReadPc, pc0}}},
        {"--variant bond --corrupt-reply 1:0", {{kIdentify, {0xF9, 'V', '2', '.', '1', '0', 0x04}}}},
        {"--variant std --corrupt-reply 2", {{kReadPc, pc0}, {kReadPc, {0x02, 0, 0, 0x01}}}},
        {"--variant std --nak-request 1", {{kIdentify, ack(0x0E)}, {kIdentify, kIdentReply}}},
        {"--variant std --silent 2:300", {{kReadPc, pc0}, {kIdentify, {}}, {kIdentify, kIdentReply, 300}}},
        {"--variant bond --refuse-handshakes 1", {{{0x11, 0x11}, {}}, {{0x11, 0x11}, {0x00, 0xFF}}}},
        {"--variant bond --refuse-handshakes 1 --refuse-mode wrong",
         {{{0x11, 0x11, 0x11, 0x11}, {0, 0, 0, 0}}, {{0x11, 0x11}, {0x00, 0xFF}}}},
        {"--variant bond --never-answer-step", {{kStep, {}}, {kReadPc, pc0}}},
        {"--variant bond --never-answer-go", {{goReq(0x0100), {}}, {kReadPc, pc0}}},
        // The go whose ACK is corrupted runs: the break is answered with the stop byte.
        {"--variant std --count-only-go --corrupt-reply 1",
         {{kReadPc, pc0}, {goReq(0x0100), {0x06, 0, 0, 0, 0, 0, 0xFB}}, {{0x1B}, {0x00}}, {goReq(0x0100), ack(0)}}},
        {"--variant std --power-cycle 1:300", {{kIdentify, {}}, {{0x11, 0x1B}, {}}, {{0x11, 0x1B}, {0x00, 0xFF}, 300}}},
        // hello.ihx starts with LJMP 0006h.
        {"--variant std --load " QMX_EXAMPLES_DIR "/hello.ihx --power-cycle 3:300 --power-cycle-restores-program",
         {{writeReq(5, 0, {0xA5}), ack(0)},
          {writeReq(2, 0x10, {0x5A}), ack(0)},
          {kIdentify, {}},
          {readReq(5, 0, 3), dataReply({0x02, 0x00, 0x06}), 300},
          {readReq(2, 0x10, 1), dataReply({0x00})}}},
        {"--variant std --run-status 0x51", {{kStep, ack(0, 0x00, 0x01, 0, 0x51)}, {kStep, ack(0, 0x00, 0x02, 0, 0)}}},
        {"--variant bond --internal-reset", {{kStep, ack(0, 0x00, 0x00, 7, 0)}, {kStep, ack(0, 0x00, 0x01, 0, 0)}}},
        {"--variant bond --breakpoints 1", {{setBpReq(1), ack(0)}, {setBpReq(2), ack(3)}}},
    };
    // The port is opened on the printed pty path directly, because these cases pass no --link.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EmuProcess emu;
        ASSERT_TRUE(emu.start(split(c.args)));
        std::string path = emu.readLine();
        ASSERT_FALSE(path.empty());
        SlavePort port(path);
        for (size_t i = 0; i < c.script.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "exchange " << i);
            const Exchange& x = c.script[i];
            if (x.sleepBeforeMs) std::this_thread::sleep_for(std::chrono::milliseconds(x.sleepBeforeMs));
            if (x.expect.empty())
                EXPECT_EQ(port.exchange(x.send, 100, 150), Bytes{});
            else
                EXPECT_EQ(port.exchange(x.send, x.expect.size()), x.expect);
        }
        // After its faults, each emulator must still stop with status 0 on SIGTERM.
        EXPECT_EQ(emu.finish(SIGTERM), 0);
    }
}

// --trace writes each request on stderr as "->" and each reply as "<-", in spaced uppercase hex.
// SIGINT must end the program with status 0, as SIGTERM does.
TEST(Program, TraceLogsRequestsAndRepliesInHex) {
    EmuProcess emu;
    ASSERT_TRUE(emu.start({"--variant", "std", "--trace"}));
    std::string path = emu.readLine();
    ASSERT_FALSE(path.empty());
    {
        SlavePort port(path);
        EXPECT_EQ(port.exchange(kIdentify, 7), kIdentReply);
    }
    EXPECT_EQ(emu.finish(SIGINT), 0);
    std::string log = emu.errText();
    EXPECT_NE(log.find("-> 10 02 EE"), std::string::npos) << log;
    EXPECT_NE(log.find("<- 06 56 32 2E 31 30 04"), std::string::npos) << log;
}

// After the handshake and go, each poll sends 0x11 and takes at most one byte back with a short
// wait. Polling continues until the third line's end appears or 5 seconds pass, so a silent
// program fails the comparison instead of hanging.
TEST(Program, RunsTheHelloExampleAndPassesItsLines) {
    EmuProcess emu;
    ASSERT_TRUE(emu.start({"--variant", "std", "--load", QMX_EXAMPLES_DIR "/hello.ihx"}));
    std::string path = emu.readLine();
    ASSERT_FALSE(path.empty());
    SlavePort port(path);
    ASSERT_TRUE(port.handshake(0x1B));
    EXPECT_EQ(port.exchange(goReq(0), 7), ack(0));
    std::string text;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end && text.find("#3\r\n") == std::string::npos) {
        Bytes b = port.exchange({0x11}, 1, 20);
        if (!b.empty()) text += char(b[0]);
    }
    EXPECT_EQ(text, "Hello from the 8051 #1\r\nHello from the 8051 #2\r\nHello from the 8051 #3\r\n");
    EXPECT_EQ(port.exchange({0x1B}, 1), Bytes{0x00});
    EXPECT_EQ(emu.finish(SIGTERM), 0);
}

// Headless runs: the program's UART output on stdout, its end on stderr, and the exit status
// telling a CI job how the program ended (headless_test.cpp has the verdicts and limits).
TEST(Program, HeadlessRunsEndWhereTheProgramCanDoNothingMore) {
    // The folder and the files written into it are removed with rm -rf at the end.
    char dir[] = "/tmp/qmx-emu-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    // Echo with a twist: each received byte + 1 back, until '.' arrives; then SJMP $.
    const std::string echo = std::string(dir) + "/echo.ihx", input = std::string(dir) + "/in";
    // The program is written as Intel HEX at address 0. The CJNE branches back to the JNB at
    // 0x000B unless the incremented byte is '/', which means a '.' was received; the SJMP $ then
    // sits at 0x0018.
    std::ofstream(echo) << qmx::ihex::write({{0, {
        0x75, 0x98, 0x50,  // MOV SCON,#50h     mode 1, REN
        0x75, 0x89, 0x20,  // MOV TMOD,#20h
        0x75, 0x8D, 0xFD,  // MOV TH1,#0FDh
        0xD2, 0x8E,        // SETB TR1
        0x30, 0x98, 0xFD,  // JNB RI,$
        0xC2, 0x98,        // CLR RI
        0xE5, 0x99,        // MOV A,SBUF
        0x04,              // INC A
        0xF5, 0x99,        // MOV SBUF,A
        0xB4, '/', 0xF3,   // CJNE A,#'/',JNB
        0x80, 0xFE,        // SJMP $
    }}});
    // Sent as input, "HAL." comes back as "IBM/". The program then self-jumps at 0x0018, as the
    // fourth case expects.
    std::ofstream(input) << "HAL.";
    const std::string hello = QMX_EXAMPLES_DIR "/hello.ihx";
    const std::string lines = "Hello from the 8051 #1\r\nHello from the 8051 #2\r\nHello from the 8051 #3\r\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;      // stdout, exactly
        int status;
        std::string err;      // part of stderr
    } cases[] = {
        {{"--run", hello}, lines, 4, "endless self-jump at 0x00D4"},
        {{"--run", hello, "--until", "0xD4"}, lines, 0, "reached the --until address at 0x00D4"},
        // The limit comes while putch waits for TI: two bytes out, the third waits.
        {{"--run", hello, "--max-instructions", "1500"}, "He", 3,
         "instruction limit reached at 0x0072 after 1500 instructions"},
        {{"--run", echo, "--input", input}, "IBM/", 4, "endless self-jump at 0x0018"},
        // Input runs out before the '.': the program waits for ever on RI, the limit ends it.
        {{"--run", echo, "--max-instructions", "100000"}, "", 3, "instruction limit"},
        {{"--run", "/nonexistent/p.ihx"}, "", 2, "/nonexistent/p.ihx"},
        {{"--run", hello, "--until", "0x10000"}, "", 2, "--until"},
    };
    // Each case must end by itself within 10 seconds. A hang makes finish() return -1, which fails
    // the status comparison.
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        EmuProcess emu;
        ASSERT_TRUE(emu.start(c.args));
        EXPECT_EQ(emu.finish(0, 10000), c.status);
        const std::string out = emu.outText();
        // stdout holds only the program's UART output, so it is compared exactly, while stderr is
        // only searched for the expected text.
        EXPECT_EQ(out, c.out);
        const std::string err = emu.errText();
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
    // Removes the folder through the shell, since it still holds echo.ihx and the input file.
    std::system((std::string("rm -rf ") + dir).c_str());
}
