// qmx-emu: the virtual QMX emulator on a pseudo-terminal.
//
//   qmx-emu --variant bond|std [--link PATH] [--uart-pty LINK] [--load FILE.ihx] [--throttle] [--trace] [faults]
//   qmx-emu --run FILE.ihx [--until ADDR] [--max-instructions N] [--timeout-cycles N] [--input FILE]
//           [--coverage FILE.info] [--profile FILE] [--symbols FILE.cdb] [--source-dir DIR]
//
// Serving: prints the pty's slave path on stdout (one line), optionally links PATH to it, and
// serves until SIGINT or SIGTERM. With --uart-pty a second pty carries the target's serial line
// (its UART's TX and RX, as a USB-serial adapter on the board's pins would): its slave path is
// the second line on stdout, and LINK is made a symbolic link to it.
//
// Headless (--run): no link. Runs the program from reset, copies the target's UART output to
// stdout and ends at the program's verdict (a byte written to XDATA 0xFFFF), an endless
// self-jump, power-down, idle with nothing to wake it, the --until address (before its
// instruction) or a limit. The exit status is headlessStatus()'s (see headless.h), or 2 on a
// usage or file error; stderr gets how the run ended in words and a summary line of key=value
// fields. --coverage and --profile record every instruction and write lcov's and callgrind's
// formats, with functions and lines from the program's SDCC debug file (PROG.cdb beside it) and
// the run-time library's routines from its linker map (PROG.map).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "emulator.h"
#include "code_map.h"
#include "coverage.h"
#include "execution_trace.h"
#include "fault_plan.h"
#include "headless.h"
#include "load_hex.h"
#include "profile.h"
#include "pty_server.h"

using namespace qmx::emu;
namespace cdb = qmx::cdb;

namespace {

// Prints the message with the program's prefix and returns 2, the usage or file error status, in
// both the serving and the headless mode.
int fail(const std::string& message) {
    std::cerr << "qmx-emu: " << message << "\n";
    return 2;
}

// Every text must parse and be at least 1. The numbers merge into the set, so repeats collapse. On
// the first bad text it stops, and numbers already inserted stay in the set.
bool parseNumbers(const std::vector<std::string>& texts, std::set<uint64_t>& out, const char* option,
                  std::string& error) {
    for (const auto& t : texts) {
        uint64_t n = 0;
        if (!parseFaultNumber(t, n) || n == 0) {
            error = std::string(option) + ": expected a request or reply number from 1, got '" + t + "'";
            return false;
        }
        out.insert(n);
    }
    return true;
}

// Accepts N:MS only when both numbers are present, N is at least 1 and MS fits in 32 bits: "3:250"
// gives at = 3 and ms = 250, while a pair without its second number is refused.
bool parseAt(const std::string& text, std::optional<uint64_t>& at, uint32_t& ms, const char* option,
             std::string& error) {
    uint64_t n = 0;
    std::optional<uint64_t> t;
    if (!parseFaultPair(text, n, t) || n == 0 || !t || *t > 0xFFFFFFFFull) {
        error = std::string(option) + ": expected N:MS (request number from 1, milliseconds), got '" + text + "'";
        return false;
    }
    at = n;
    ms = uint32_t(*t);
    return true;
}

// Holds the --run options as raw text. runHeadlessProgram parses them, so that each error names
// its option.
struct RunSettings {
    std::string program, until, maxInstructions, maxCycles, input, coverage, profile, symbols;
    std::vector<std::string> sourceDirs;
};

// `path` with its extension replaced by `extension`.
std::string withExtension(const std::string& path, const std::string& extension) {
    // A dot before the last slash belongs to a directory, so "dir.v2/prog" gets the extension
    // appended ("dir.v2/prog.cdb"), while "build/prog.ihx" becomes "build/prog.cdb". An empty
    // extension strips it.
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + extension;
    return path.substr(0, dot) + extension;
}

bool fileExists(const std::string& path) {
    struct stat st;
    // Only regular files count, so a directory named PROG.cdb is treated as missing.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // A bare file name gives ".", its directory being the working one.
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The program's functions and lines for --coverage and --profile: its debug file (--symbols,
// or PROG.cdb beside PROG.ihx) and its linker map (beside either).
bool loadCodeMap(const RunSettings& s, std::unique_ptr<CodeMap>& map, std::string& error) {
    const std::string cdbPath = s.symbols.empty() ? withExtension(s.program, ".cdb") : s.symbols;
    std::optional<cdb::DebugInfo> debug, linkerMap;
    // A missing debug file is an error only when --symbols named it or --coverage needs it. For
    // --profile alone, the CodeMap is built without one.
    if (fileExists(cdbPath)) {
        try {
            debug = cdb::readFile(cdbPath);
        } catch (const cdb::Error& e) {
            error = e.what();
            return false;
        }
    } else if (!s.symbols.empty()) {
        error = "--symbols: cannot read " + s.symbols;
        return false;
    } else if (!s.coverage.empty()) {
        error = "--coverage needs the program's debug file: " + cdbPath +
                " not found (build with sdcc --debug, or give --symbols FILE.cdb)";
        return false;
    }
    // The map beside the debug file is tried before the one beside the program. The first that
    // exists ends the search even when it cannot be parsed, so the second is then not tried.
    for (const std::string& mapPath : {withExtension(cdbPath, ".map"), withExtension(s.program, ".map")}) {
        if (!fileExists(mapPath)) continue;
        try {
            linkerMap = cdb::readMapFile(mapPath);
        } catch (const cdb::Error&) {
            // Names of the library's routines are a nicety: a map that cannot be read costs them.
        }
        break;
    }
    // Source directories are searched in the order given, then the debug file's own directory.
    std::vector<std::string> dirs = s.sourceDirs;
    dirs.push_back(directoryOf(cdbPath));
    map = std::make_unique<CodeMap>(debug ? &*debug : nullptr, linkerMap ? &*linkerMap : nullptr, dirs);
    return true;
}

// The headless run: --run FILE.ihx and its options.
int runHeadlessProgram(const RunSettings& s) {
    HeadlessOptions options;
    uint64_t n = 0;
    if (!s.until.empty()) {
        // 0 is a valid --until address. Only values beyond 16 bits are refused.
        if (!parseFaultNumber(s.until, n) || n > 0xFFFF)
            return fail("--until: expected a code address 0-0xFFFF, got '" + s.until + "'");
        options.until = uint16_t(n);
    }
    if (!s.maxInstructions.empty()) {
        // Both limits need at least 1. A value of 0 is refused rather than read as no limit.
        if (!parseFaultNumber(s.maxInstructions, n) || n == 0)
            return fail("--max-instructions: expected a count from 1, got '" + s.maxInstructions + "'");
        options.maxInstructions = n;
    }
    if (!s.maxCycles.empty()) {
        if (!parseFaultNumber(s.maxCycles, n) || n == 0)
            return fail("--timeout-cycles: expected a count from 1, got '" + s.maxCycles + "'");
        options.maxCycles = n;
    }
    if (!s.input.empty()) {
        // "-" reads standard input through /dev/stdin. The whole input is read in binary before
        // the run and handed to the UART receiver from the buffer.
        std::ifstream in(s.input == "-" ? "/dev/stdin" : s.input, std::ios::binary);
        if (!in) return fail("--input: cannot read " + s.input);
        options.input.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A fresh core in its power-on state. Only the addresses the HEX file covers are then written
    // into its code memory.
    Cpu8051 cpu;
    std::string error;
    if (!loadHexFile(cpu, s.program, &error)) return fail("cannot load program: " + error);

    // The report files are opened before the run, so that a path that cannot be written fails
    // at once rather than after a long run.
    std::unique_ptr<CodeMap> map;
    std::unique_ptr<ExecutionTrace> trace;
    std::ofstream coverageOut, profileOut;
    // The code map and the trace are built only for --coverage or --profile. Otherwise
    // options.trace stays null and the core is not stepped one instruction at a time.
    if (!s.coverage.empty() || !s.profile.empty()) {
        if (!loadCodeMap(s, map, error)) return fail(error);
        trace = std::make_unique<ExecutionTrace>(*map);
        options.trace = trace.get();
        if (!s.coverage.empty()) {
            coverageOut.open(s.coverage);
            if (!coverageOut) return fail("--coverage: cannot write " + s.coverage);
        }
        if (!s.profile.empty()) {
            profileOut.open(s.profile);
            if (!profileOut) return fail("--profile: cannot write " + s.profile);
        }
    }

    // Each piece is flushed at once, so the UART output already produced is visible even if the
    // run later has to be stopped by a limit.
    const HeadlessResult r = runHeadless(cpu, options, [](const std::vector<uint8_t>& bytes) {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        std::fflush(stdout);
    });
    // Only Pass and Fail carry a verdict byte. For the other ends, r.verdict is left out of both
    // stderr lines.
    const int status = headlessStatus(r.end);
    const bool verdict = r.end == HeadlessEnd::Pass || r.end == HeadlessEnd::Fail;
    std::string how = headlessEndText(r.end);
    if (verdict) {
        char text[64];
        // Example: a verdict of 3 gives " (0x03 written to XDATA 0xFFFF)" after the words for
        // Fail.
        std::snprintf(text, sizeof text, " (0x%02X written to XDATA 0x%04X)", r.verdict, kVerdictAddress);
        how += text;
    }
    // The pc reported is the core's after the run, so for --until it is the address that stopped
    // the run.
    std::fprintf(stderr, "qmx-emu: %s at 0x%04X after %llu instructions, %llu machine cycles\n", how.c_str(), cpu.pc(),
                 static_cast<unsigned long long>(r.steps), static_cast<unsigned long long>(r.cycles));

    if (trace) {
        const size_t slash = s.program.find_last_of('/');
        // The lcov report gets the program's base name without its extension ("build/t.ihx" gives
        // "t"), while callgrind gets the path as given.
        const std::string name = s.program.substr(slash == std::string::npos ? 0 : slash + 1);
        if (coverageOut.is_open()) {
            writeLcov(coverageOut, *trace, withExtension(name, ""));
            coverageOut.close();
            // Write errors can surface only when the buffered data is flushed, so the stream is
            // checked after close. A failure returns 2 in place of the run's own status, and the
            // summary line is then not printed.
            if (!coverageOut) return fail("--coverage: cannot write " + s.coverage);
        }
        if (profileOut.is_open()) {
            writeCallgrind(profileOut, *trace, s.program);
            profileOut.close();
            if (!profileOut) return fail("--profile: cannot write " + s.profile);
        }
    }

    // The summary is the last line on stderr, for example "exit=fail status=1 verdict=0x03
    // pc=0x0123 instructions=500 cycles=800". It always ends with pc, instructions and cycles.
    std::string summary = std::string("exit=") + headlessEndName(r.end) + " status=" + std::to_string(status);
    if (verdict) {
        char text[16];
        std::snprintf(text, sizeof text, " verdict=0x%02X", r.verdict);
        summary += text;
    }
    // The buffer of 96 bytes holds the fixed text plus two 20-digit counts and a 4-digit address.
    char tail[96];
    std::snprintf(tail, sizeof tail, " pc=0x%04X instructions=%llu cycles=%llu", cpu.pc(),
                  static_cast<unsigned long long>(r.steps), static_cast<unsigned long long>(r.cycles));
    std::fprintf(stderr, "qmx-emu: %s%s\n", summary.c_str(), tail);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"qmx-emu: a virtual QMX in-circuit emulator with an 8051 core, served on a pseudo-terminal"};
    // refuseMode starts as "silent", so leaving out --refuse-mode refuses handshakes without an
    // answer.
    std::string variantText, linkPath, uartLinkPath, loadPath, runStatusText, silentText, powerCycleText, refuseMode = "silent";
    std::vector<std::string> dropTexts, corruptTexts, nakTexts, duplicateTexts, lateTexts, garbageTexts, cutTexts;
    RunSettings run;
    bool throttle = false, traceOn = false, neverStep = false, neverGo = false, countOnlyGo = false, internalReset = false,
         wipe = false, restoreProgram = false;
    // capacity defaults to 30 breakpoints. CLI::Range below keeps it from 1 to 65536.
    unsigned refuse = 0, capacity = 30, trickleMs = 0;
    auto* variantOption = app.add_option("--variant", variantText, "emulator model: bond or std")->check(CLI::IsMember({"bond", "std"}));
    auto* linkOption = app.add_option("--link", linkPath, "make PATH a symbolic link to the pty's slave");
    auto* uartOption = app.add_option(
        "--uart-pty", uartLinkPath,
        "serve the target's serial line on a second pty (its path is the second line on stdout) and make LINK a "
        "symbolic link to it, as a USB-serial adapter on the board's RX/TX pins: see below");
    auto* loadOption = app.add_option("--load", loadPath, "Intel HEX program to load into code memory");
    auto* runOption = app.add_option("--run", run.program, "run FILE.ihx headless: no link, the target's UART output on stdout");
    // needs() makes CLI11 reject each of these options when --run is absent.
    app.add_option("--until", run.until, "with --run: stop before the instruction at ADDR (exit status 0)")->needs(runOption);
    app.add_option("--max-instructions", run.maxInstructions, "with --run: stop after N instructions (exit status 3)")
        ->needs(runOption);
    app.add_option("--timeout-cycles", run.maxCycles,
                   "with --run: stop after the instruction that reaches N machine cycles (exit status 3)")
        ->needs(runOption);
    app.add_option("--input", run.input, "with --run: bytes for the target's UART receiver from FILE (- for stdin)")
        ->needs(runOption);
    app.add_option("--coverage", run.coverage, "with --run: write line coverage in lcov's format to FILE.info")
        ->needs(runOption);
    app.add_option("--profile", run.profile, "with --run: write a cycle profile in callgrind's format to FILE")
        ->needs(runOption);
    app.add_option("--symbols", run.symbols,
                   "with --run: the program's SDCC debug file for --coverage and --profile (default: PROG.cdb beside PROG.ihx)")
        ->needs(runOption);
    app.add_option("--source-dir", run.sourceDirs,
                   "with --run: where the program's C files are, for --coverage and --profile (repeatable; "
                   "then beside the .cdb, then the working directory)")
        ->needs(runOption);
    // --run cannot be combined with the serving options that set up the emulator or its links. The
    // fault options are not excluded and are not read in a headless run.
    runOption->excludes(variantOption)->excludes(linkOption)->excludes(uartOption)->excludes(loadOption);
    app.footer(
        "A --run ends with the program's verdict: a byte it writes to XDATA 0xFFFF, 0 for a pass and any other\n"
        "value for a failure (from C: *(volatile __xdata unsigned char *)0xFFFF = failures;). Exit statuses:\n"
        "  0  pass (verdict 0), or the --until address reached\n"
        "  1  fail (a verdict other than 0)\n"
        "  2  usage or file error\n"
        "  3  --max-instructions or --timeout-cycles ran out\n"
        "  4  the program stopped without a verdict: an endless self-jump no interrupt can leave, power-down,\n"
        "     or idle with no interrupt to wake it\n"
        "The last line on stderr sums the run up: qmx-emu: exit=REASON status=N [verdict=0xVV] pc=0xPPPP\n"
        "instructions=N cycles=N, REASON one of pass fail until self-jump power-down idle instruction-limit\n"
        "cycle-limit.\n"
        "With --uart-pty LINK the target's UART output comes out on LINK as well as on the protocol's polls, and\n"
        "bytes written to LINK go to its UART receiver while it runs, one frame at the baud rate the program set.\n"
        "They wait while the target is stopped or its receiver is off (REN clear); beyond 4096 waiting bytes\n"
        "more are dropped.");
    app.add_flag("--throttle", throttle, "pace traffic at the line rate the driver configured");
    app.add_flag("--trace", traceOn, "log every request and reply to stderr in hex");
    app.add_option("--breakpoints", capacity, "breakpoint capacity (default 30)")->check(CLI::Range(1u, 65536u));
    app.add_option("--drop-reply", dropTexts, "do not send reply N (repeatable)");
    app.add_option("--corrupt-reply", corruptTexts, "send reply N with byte K inverted: N[:K], K default last (repeatable)");
    app.add_option("--nak-request", nakTexts, "answer request N negatively (repeatable)");
    app.add_option("--silent", silentText, "from request N answer nothing for MS milliseconds: N:MS");
    app.add_option("--refuse-handshakes", refuse, "refuse the first K handshake attempts");
    app.add_option("--refuse-mode", refuseMode, "how handshakes are refused: silent (no answer) or wrong (0x00 to every probe)")
        ->check(CLI::IsMember({"silent", "wrong"}));
    app.add_flag("--never-answer-step", neverStep, "swallow every step command");
    app.add_flag("--never-answer-go", neverGo, "swallow every go command: the target does not start, no ACK");
    app.add_flag("--count-only-go", countOnlyGo,
                 "count only go commands and their ACKs as requests and replies (e.g. --drop-reply 1: the first go's ACK)");
    app.add_option("--power-cycle", powerCycleText, "at request N die for MS milliseconds and come back reset: N:MS");
    auto* wipeOption =
        app.add_flag("--power-cycle-wipes", wipe, "a power cycle also loses code and XDATA (they read 00 afterwards)");
    app.add_flag("--power-cycle-restores-program", restoreProgram,
                 "a power cycle brings back the --load program in code memory (code written since is lost) "
                 "and loses XDATA and internal RAM (they read 00 afterwards)")
        ->excludes(wipeOption);
    app.add_option("--duplicate-reply", duplicateTexts, "send reply N twice (repeatable)");
    app.add_option("--late-reply", lateTexts, "hold reply N back for MS milliseconds: N:MS (repeatable, one MS for all)");
    app.add_option("--garbage-before-reply", garbageTexts, "send a few noise bytes before reply N (repeatable)");
    app.add_option("--trickle", trickleMs, "send every reply one byte every MS milliseconds")->check(CLI::Range(0u, 60000u));
    app.add_option("--cut-reply", cutTexts, "send half of reply N, then be gone for MS milliseconds: N:MS (repeatable)");
    app.add_option("--run-status", runStatusText, "run status byte for the next step reply (e.g. 0x51)");
    app.add_flag("--internal-reset", internalReset, "bond: the first step goes through an internal reset");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help text or the parse error and returns the exit code CLI11 chooses
        // for it.
        return app.exit(e);
    }
    // A headless run returns before --variant is checked, so --variant is needed only for serving.
    if (!run.program.empty()) return runHeadlessProgram(run);
    if (variantText.empty()) return fail("--variant is required (or --run FILE.ihx for a headless run)");

    FaultPlan plan;
    std::string error;
    // The || stops at the first failing list, so the error reported belongs to that option.
    if (!parseNumbers(dropTexts, plan.dropReplies, "--drop-reply", error) ||
        !parseNumbers(nakTexts, plan.nakRequests, "--nak-request", error))
        return fail(error);
    // Every N is added to the corrupt set, but K goes to a single corruptByte, so the last K given
    // applies to all. "--corrupt-reply 2:5 --corrupt-reply 4" corrupts byte 5 of replies 2 and 4.
    for (const auto& t : corruptTexts) {
        uint64_t n = 0;
        std::optional<uint64_t> k;
        if (!parseFaultPair(t, n, k) || n == 0 || (k && *k > 0xFFFF))
            return fail("--corrupt-reply: expected N or N:K, got '" + t + "'");
        plan.corruptReplies.insert(n);
        if (k) plan.corruptByte = int(*k);
    }
    if (!silentText.empty() && !parseAt(silentText, plan.silentFromRequest, plan.silentMs, "--silent", error))
        return fail(error);
    if (!powerCycleText.empty() &&
        !parseAt(powerCycleText, plan.powerCycleAtRequest, plan.powerCycleMs, "--power-cycle", error))
        return fail(error);
    if (!parseNumbers(duplicateTexts, plan.duplicateReplies, "--duplicate-reply", error) ||
        !parseNumbers(garbageTexts, plan.garbageBeforeReplies, "--garbage-before-reply", error))
        return fail(error);
    // Each N:MS adds N, and each MS overwrites plan.lateMs, so the last MS given applies to every
    // late reply. parseAt has already made sure n holds a value.
    for (const auto& t : lateTexts) {
        std::optional<uint64_t> n;
        if (!parseAt(t, n, plan.lateMs, "--late-reply", error)) return fail(error);
        plan.lateReplies.insert(*n);
    }
    // --cut-reply shares the rule of --late-reply: one cutMs, the last given, for every N.
    for (const auto& t : cutTexts) {
        std::optional<uint64_t> n;
        if (!parseAt(t, n, plan.cutMs, "--cut-reply", error)) return fail(error);
        plan.cutReplies.insert(*n);
    }
    plan.powerCycleWipesMemory = wipe;
    plan.powerCycleRestoresProgram = restoreProgram;
    plan.trickleMs = trickleMs;
    if (!runStatusText.empty()) {
        uint64_t s = 0;
        // The run status must fit in one byte. "0x51" passes and "0x151" is refused.
        if (!parseFaultNumber(runStatusText, s) || s > 0xFF)
            return fail("--run-status: expected a byte value, got '" + runStatusText + "'");
        plan.runStatus = uint8_t(s);
    }
    plan.refuseHandshakes = refuse;
    // IsMember has already limited the text to silent or wrong, so anything but "wrong" means
    // Silent.
    plan.refuseMode = refuseMode == "wrong" ? FaultPlan::RefuseMode::Wrong : FaultPlan::RefuseMode::Silent;
    plan.neverAnswerStep = neverStep;
    plan.neverAnswerGo = neverGo;
    plan.countOnlyGo = countOnlyGo;
    plan.internalReset = internalReset;

    Variant variant = variantText == "bond" ? Variant::Bond : Variant::Std;
    Emulator::Options options;
    options.breakpointCapacity = capacity;
    // The emulator is built before the links are checked. A link error therefore still returns 2
    // without a pty being created.
    auto emulator = std::make_unique<Emulator>(variant, options);
    // The program is loaded before the fault plan is set, so loading cannot count as a request or
    // reply for the plan.
    if (!loadPath.empty() && !loadHexFile(*emulator, loadPath, &error)) return fail("cannot load program: " + error);
    emulator->setFaultPlan(plan);
    // Each trace line goes to stderr, keeping stdout for the pty paths alone.
    if (traceOn) emulator->setTrace([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });

    // An existing regular file or directory at either path is never replaced. A missing path or an
    // existing symbolic link may be replaced, and that is checked before the server starts.
    for (const auto& [option, path] : {std::pair{"--link", linkPath}, std::pair{"--uart-pty", uartLinkPath}}) {
        struct stat st;
        if (!path.empty() && lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
            return fail(std::string(option) + ": " + path + " exists and is not a symbolic link");
    }
    // Both links at one path would make the second symlink replace the first.
    if (!linkPath.empty() && linkPath == uartLinkPath) return fail("--uart-pty: the same path as --link");

    // Block the stop signals before the serving thread starts, so that only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit the signal mask of the thread that creates them, so every thread started by
    // server.start keeps SIGINT and SIGTERM blocked. The signals then wait for sigwait below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    PtyServer::Options serverOptions;
    serverOptions.throttle = throttle;
    serverOptions.targetSerial = !uartLinkPath.empty();
    // The server takes ownership of the emulator. From here on it is reached only through the
    // server.
    PtyServer server(std::move(emulator), serverOptions);
    if (!server.start(&error)) return fail("cannot create a pseudo-terminal: " + error);

    const std::pair<const char*, std::pair<std::string, std::string>> links[] = {
        {"--link", {linkPath, server.slavePath()}}, {"--uart-pty", {uartLinkPath, server.targetSerialPath()}}};
    for (const auto& [option, link] : links) {
        if (link.first.empty()) continue;
        ::unlink(link.first.c_str());
        if (::symlink(link.second.c_str(), link.first.c_str()) != 0) {
            const std::string why = std::strerror(errno);
            server.stop();
            // When --uart-pty fails, the --link link already made is removed. When --link itself
            // fails, nothing has been created yet.
            if (!linkPath.empty() && link.first != linkPath) ::unlink(linkPath.c_str());
            return fail(std::string(option) + ": cannot create " + link.first + ": " + why);
        }
    }
    // The protocol pty's slave path is always the first line on stdout, and the serial pty's is
    // the second when --uart-pty is given. The flush lets a reader waiting on the pipe see them at
    // once.
    std::printf("%s\n", server.slavePath().c_str());
    if (!uartLinkPath.empty()) std::printf("%s\n", server.targetSerialPath().c_str());
    std::fflush(stdout);

    int signal = 0;
    // The main thread sleeps here until SIGINT or SIGTERM arrives. Both end the server the same
    // way and return 0.
    sigwait(&stopSignals, &signal);
    server.stop();
    // The links are removed only after the server has stopped, and only those this run was asked
    // to create.
    if (!linkPath.empty()) ::unlink(linkPath.c_str());
    if (!uartLinkPath.empty()) ::unlink(uartLinkPath.c_str());
    return 0;
}
