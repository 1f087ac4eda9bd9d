// Line coverage from `qmx-emu --run --coverage` against an independent count: the same SDCC
// program single-stepped on the core here, each executed address mapped to its C lines by a
// plain search of the debug file's records, interrupt calls and idle cycles told apart by the
// stack pointer around each step.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cdb/cdb.h"
#include "core/cpu8051.h"
#include "headless_support.h"
#include "load_hex.h"

using namespace qmx::emu::test;
using qmx::emu::Cpu8051;

namespace {

struct FileRecord {
    std::map<uint32_t, uint64_t> lines;           // DA
    std::map<std::string, uint32_t> functions;    // FN: name -> line
    std::map<std::string, uint64_t> entries;      // FNDA
    size_t fnf = 0, fnh = 0, lf = 0, lh = 0;
};

// lcov's tracefile, by SF path.
std::map<std::string, FileRecord> parseLcov(const std::string& text) {
    std::map<std::string, FileRecord> files;
    FileRecord* current = nullptr;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find(':');
        const std::string key = line.substr(0, colon), value = colon == std::string::npos ? "" : line.substr(colon + 1);
        const size_t comma = value.find(',');
        if (key == "SF") current = &files[value];
        if (!current) continue;
        if (key == "DA") current->lines[std::stoul(value)] = std::stoull(value.substr(comma + 1));
        if (key == "FN") current->functions[value.substr(comma + 1)] = uint32_t(std::stoul(value));
        if (key == "FNDA") current->entries[value.substr(comma + 1)] = std::stoull(value);
        if (key == "FNF") current->fnf = std::stoul(value);
        if (key == "FNH") current->fnh = std::stoul(value);
        if (key == "LF") current->lf = std::stoul(value);
        if (key == "LH") current->lh = std::stoul(value);
    }
    return files;
}

// The C lines whose code holds `pc`: inside a function, the records at the greatest record
// address at or below pc within it; outside, the records exactly at pc.
std::vector<uint32_t> linesAt(const qmx::cdb::DebugInfo& debug, uint16_t pc) {
    const qmx::cdb::Function* in = nullptr;
    for (const auto& f : debug.functions)
        if (f.start && f.end && *f.start <= pc && pc <= *f.end) in = &f;
    uint32_t best = 0;
    bool found = false;
    for (const auto& r : debug.lines) {
        const bool candidate = in ? (r.address >= *in->start && r.address <= pc) : r.address == pc;
        if (candidate && (!found || r.address > best)) {
            best = r.address;
            found = true;
        }
    }
    std::vector<uint32_t> out;
    if (found)
        for (const auto& r : debug.lines)
            if (r.address == best) out.push_back(r.line);
    return out;
}

}  // namespace

TEST(Coverage, LinesHitAreTheLinesSingleSteppingVisits) {
#ifndef QMX_COVERAGE_PROGRAM
    FAIL() << "sdcc was not found when the tests were configured (scripts/setup.sh installs it)";
#else
    const std::string program = QMX_COVERAGE_PROGRAM;
    const std::string source = QMX_FIRMWARE_SOURCES "/coverage_program.c";
    ScratchDir dir;
    const std::string info = dir.file("coverage.info");
    const EmuRun run = runProgram(dir, {"--run", program, "--coverage", info, "--source-dir", QMX_FIRMWARE_SOURCES});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto files = parseLcov(readText(info));
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files.begin()->first, source);
    const FileRecord& report = files.begin()->second;

    // Single-step to the verdict: the byte at 0xFFFF changes from a value the program never writes.
    const qmx::cdb::DebugInfo debug = qmx::cdb::readFile(program.substr(0, program.size() - 4) + ".cdb");
    Cpu8051 cpu;
    std::string error;
    ASSERT_TRUE(qmx::emu::loadHexFile(cpu, program, &error)) << error;
    cpu.setXdata(0xFFFF, 0xAA);
    std::map<uint16_t, uint64_t> executions;
    uint64_t interrupts = 0;
    for (int steps = 0; cpu.xdata(0xFFFF) == 0xAA; ++steps) {
        ASSERT_LT(steps, 1000000) << "the program does not end";
        const uint16_t pc = cpu.pc();
        const uint8_t sp = cpu.direct(0x81);
        const bool idle = cpu.inIdle();
        cpu.step();
        const uint8_t spAfter = cpu.direct(0x81);
        const bool interrupt = spAfter == uint8_t(sp + 2) && cpu.pc() == 0x000B &&
                               (cpu.iram(spAfter) << 8 | cpu.iram(uint8_t(spAfter - 1))) == pc;
        if (interrupt) ++interrupts;
        else if (!idle) ++executions[pc];
    }
    ASSERT_GT(interrupts, 0u) << "the program is meant to be interrupted";

    // Each line's count: the most any of its instructions ran.
    std::map<uint32_t, uint64_t> expected;
    for (const auto& r : debug.lines) expected[r.line] = 0;
    for (const auto& [pc, count] : executions)
        for (uint32_t line : linesAt(debug, pc)) expected[line] = std::max(expected[line], count);
    EXPECT_EQ(report.lines, expected);
    size_t hit = 0;
    for (const auto& [line, count] : expected) hit += count > 0;
    EXPECT_EQ(report.lf, expected.size());
    EXPECT_EQ(report.lh, hit);

    // factorial: once from main, three times from itself; twice: through a pointer.
    const std::map<std::string, uint64_t> entries{{"timer0_isr", interrupts}, {"add_saturated", 5}, {"classify", 5},
                                                  {"factorial", 4}, {"twice", 1}, {"never_called", 0}, {"main", 1}};
    EXPECT_EQ(report.entries, entries);
    EXPECT_EQ(report.fnf, 7u);
    EXPECT_EQ(report.fnh, 6u);

    if (haveCommand("genhtml")) {
        const EmuRun html = runProgram(dir, {"--output-directory", dir.file("html"), info}, "genhtml");
        EXPECT_EQ(html.status, 0) << html.out << html.err;
        bool page = false;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.file("html")))
            page = page || e.path().filename() == "coverage_program.c.gcov.html";
        EXPECT_TRUE(page) << "genhtml wrote no page for the source file";
    }
#endif
}
