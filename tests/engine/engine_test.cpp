// The debugging engine on a real session: each driver library loaded through hostkit, the
// in-process virtual emulator of its model behind it, and C programs with their debug files.
// What a front end gets back is checked: the stops and their reasons, the frames of a call
// chain, value trees, and the breakpoint rules the engine adds to the driver's (conditions,
// log messages, counts, a breakpoint inside an interrupt routine).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "engine.h"
#include "options.h"
#include "session.h"

namespace qmx::debugger {

const char* reasonName(Stop::Reason reason) {
    switch (reason) {
    case Stop::Reason::Breakpoint: return "Breakpoint";
    case Stop::Reason::Step: return "Step";
    case Stop::Reason::Finish: return "Finish";
    case Stop::Reason::Pause: return "Pause";
    case Stop::Reason::Entry: return "Entry";
    case Stop::Reason::Failed: return "Failed";
    case Stop::Reason::LinkLost: return "LinkLost";
    case Stop::Reason::Watchpoint: return "Watchpoint";
    }
    return "?";
}

// Failure messages name the reason (found by argument-dependent lookup, so not in the unnamed
// namespace).
void PrintTo(Stop::Reason reason, std::ostream* os) { *os << reasonName(reason); }

namespace {

struct DriverLibrary {
    const char* name;
    const char* path;
    const char* variant;
};

const DriverLibrary kDriverLibraries[] = {
    {"QmxBond", QMX_BOND_LIBRARY, "bond"},
    {"QmxStd", QMX_STD_LIBRARY, "std"},
};

void PrintTo(const DriverLibrary& library, std::ostream* os) { *os << library.name; }

const std::string kChainDir = QMX_CHAIN_DIR;  // small/, large/, stack-auto/: programs/chain.c built three ways
const std::string kChainSource = kChainDir + "/small/chain.c";
const std::string kTypes = std::string(QMX_EXAMPLES_DIR) + "/types.ihx";
const std::string kFramesDir = QMX_FRAMES_DIR;  // small/, large/, stack-auto/: programs/frames.c built three ways

// The line of `file` that carries the marker comment "bp:NAME", or the first line that
// contains `text` when it is not a marker.
uint32_t lineOf(const std::string& file, const std::string& text, bool marker = true) {
    std::ifstream in(file);
    std::string line;
    const std::string wanted = marker ? "/* bp:" + text + " */" : text;
    for (uint32_t n = 1; std::getline(in, line); ++n)
        if (line.find(wanted) != std::string::npos) return n;
    ADD_FAILURE() << "no line with \"" << wanted << "\" in " << file;
    return 0;
}

std::string describe(const Stop& stop) {
    char pc[16];
    std::snprintf(pc, sizeof pc, "c:0x%04X", stop.pc);
    std::string s = std::string(reasonName(stop.reason)) + " at " + pc + " in " +
                    (stop.function.empty() ? "?" : stop.function) + " " + stop.place.file + ":" +
                    std::to_string(stop.place.line) + " breakpoints";
    for (int id : stop.breakpoints) s += " " + std::to_string(id);
    return s;
}

std::vector<std::string> names(const std::vector<VariableView>& views) {
    std::vector<std::string> out;
    for (const VariableView& v : views) out.push_back(v.name);
    return out;
}

class EngineTest : public ::testing::TestWithParam<DriverLibrary> {
protected:
    void SetUp() override {
        interrupts::install();
        console_.sink = [this](Console::Stream, const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            output_.push_back(line);
        };
        Options options;
        options.variant = GetParam().variant;
        std::string error;
        ASSERT_TRUE(session_.open(options, GetParam().path, &error)) << error;
        engine_ = std::make_unique<Engine>(session_, console_);
        engine_->onLog = [this](const std::string& text) { logs_.push_back(text); };
        engine_->onNotice = [this](const std::string& text) { notices_.push_back(text); };
    }

    void TearDown() override {
        engine_.reset();
        session_.close();
        if (HasFailure()) {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const std::string& line : output_) std::cout << "  | " << line << "\n";
        }
    }

    bool bond() const { return std::string(GetParam().variant) == "bond"; }

    void load(const std::string& path) {
        Result<Engine::LoadSummary> loaded = engine_->load(path);
        ASSERT_TRUE(loaded) << loaded.error;
        ASSERT_FALSE(loaded->symbols.empty()) << "no debug file beside " << path;
    }

    void loadChain() {
#ifdef QMX_ENGINE_NO_SDCC
        FAIL() << "programs/chain.c was not built: sdcc was not found when the build was configured "
                  "(scripts/setup.sh installs it; configure again afterwards)";
#endif
        load(kChainDir + "/small/chain.ihx");
    }

    // "chain.c:LINE" for a marker of chain.c.
    static std::string at(const std::string& marker) { return "chain.c:" + std::to_string(lineOf(kChainSource, marker)); }

    uint32_t addressOf(const std::string& location) {
        Result<std::vector<Location>> places = engine_->resolve(location);
        EXPECT_TRUE(places) << location << ": " << places.error;
        return places ? places->front().address : 0xFFFFFFFFu;
    }

    int breakAt(BreakpointSpec spec) {
        Result<int> id = engine_->setBreakpoint(spec);
        EXPECT_TRUE(id) << spec.location << ": " << id.error;
        return id ? *id : -1;
    }
    int breakAt(const std::string& location) {
        BreakpointSpec spec;
        spec.location = location;
        return breakAt(spec);
    }

    Stop resume(RunKind kind, uint32_t count = 1, const std::string& location = "") {
        Result<Stop> stop = engine_->resume(kind, count, location);
        EXPECT_TRUE(stop) << stop.error;
        return stop ? *stop : Stop{};
    }

    // A run that only ends from outside: `action` runs on another thread once the target runs.
    Stop resumeWhile(RunKind kind, const std::function<void()>& action) {
        std::thread other([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!session_.running() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // well into the run
            action();
        });
        Stop stop = resume(kind);
        other.join();
        return stop;
    }

    std::string value(const std::string& expression, char format = 0, int frame = 0) {
        Result<VariableView> v = engine_->evaluate(expression, format, frame);
        EXPECT_TRUE(v) << expression << ": " << v.error;
        return v ? v->text : "<" + v.error + ">";
    }

    bool outputContains(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& line : output_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    Console console_{false};
    Session session_{console_};
    std::unique_ptr<Engine> engine_;
    std::vector<std::string> logs_;
    std::vector<std::string> notices_;
    std::mutex mutex_;
    std::vector<std::string> output_;
};

// ---- Stops --------------------------------------------------------------------------------

// A breakpoint stop names its breakpoint; step, next and stepi end as steps where they
// should; finish comes back to the caller with the function's value.
TEST_P(EngineTest, RunCommandsStopWithTheirReasons) {
    ASSERT_NO_FATAL_FAILURE(loadChain());
    const int call = breakAt(at("call"));
    const int leaf = breakAt(at("leaf"));

    Stop stop = resume(RunKind::Continue);
    ASSERT_EQ(stop.reason, Stop::Reason::Breakpoint) << describe(stop);
    EXPECT_EQ(stop.breakpoints, std::vector<int>{call});
    EXPECT_EQ(stop.function, "main");
    EXPECT_EQ(stop.place.file, "chain.c");
    EXPECT_EQ(stop.place.line, lineOf(kChainSource, "call"));
    EXPECT_EQ(stop.pc, engine_->breakpoint(call)->address);
    EXPECT_EQ(engine_->breakpoint(call)->hits, 1);

    // step goes into the call on the line.
    stop = resume(RunKind::Step);
    EXPECT_EQ(stop.reason, Stop::Reason::Step) << describe(stop);
    EXPECT_EQ(stop.function, "outer");
    EXPECT_TRUE(stop.newFrame);
    EXPECT_EQ(stop.pc, addressOf("outer"));

    stop = resume(RunKind::Continue);
    ASSERT_EQ(stop.reason, Stop::Reason::Breakpoint) << describe(stop);
    EXPECT_EQ(stop.breakpoints, std::vector<int>{leaf});
    EXPECT_EQ(stop.function, "leaf");
    EXPECT_EQ(stop.place.line, lineOf(kChainSource, "leaf"));

    // next goes to the next line of the same function.
    stop = resume(RunKind::Next);
    EXPECT_EQ(stop.reason, Stop::Reason::Step) << describe(stop);
    EXPECT_EQ(stop.function, "leaf");
    EXPECT_EQ(stop.place.line, lineOf(kChainSource, "leaf") + 1);
    EXPECT_TRUE(stop.place.atStart);
    EXPECT_FALSE(stop.newFrame);

    // stepi executes one instruction: MOV _depthAtLeaf,R6 (two bytes).
    const uint32_t before = stop.pc;
    stop = resume(RunKind::StepInstruction);
    EXPECT_EQ(stop.reason, Stop::Reason::Step) << describe(stop);
    EXPECT_EQ(stop.pc, before + 2);
    EXPECT_EQ(stop.function, "leaf");
    EXPECT_FALSE(stop.place.atStart);

    // leaf(7, 'n') returns 7 * 100 + 110 into the middle of middle's line.
    stop = resume(RunKind::Finish);
    ASSERT_EQ(stop.reason, Stop::Reason::Finish) << describe(stop);
    EXPECT_EQ(stop.function, "middle");
    EXPECT_EQ(stop.place.line, lineOf(kChainSource, "middle"));
    EXPECT_FALSE(stop.place.atStart);
    ASSERT_TRUE(stop.returned);
    EXPECT_EQ(stop.returned->text, "810");
    EXPECT_EQ(stop.returned->type, "int");
    EXPECT_EQ(stop.returned->expression, "leaf()");

    // A finish from a void function returns no value.
    engine_->deleteBreakpoint(leaf);
    engine_->deleteBreakpoint(call);
    const int done = breakAt(at("done"));
    stop = resume(RunKind::Continue);
    ASSERT_EQ(stop.breakpoints, std::vector<int>{done}) << describe(stop);
    stop = resume(RunKind::Finish);
    EXPECT_EQ(stop.reason, Stop::Reason::Finish) << describe(stop);
    EXPECT_FALSE(stop.returned);  // done() is void
    EXPECT_EQ(stop.function, "main");
    EXPECT_EQ(stop.place.line, lineOf(kChainSource, "after-isr"));
}

// A pause from another thread stops a continue that would never end; the stop is where the
// target was (its endless loop), not a breakpoint.
TEST_P(EngineTest, PauseFromAnotherThreadStopsAnEndlessContinue) {
    ASSERT_NO_FATAL_FAILURE(loadChain());
    const int done = breakAt(at("done"));
    Stop stop = resume(RunKind::Continue);
    ASSERT_EQ(stop.breakpoints, std::vector<int>{done}) << describe(stop);
    engine_->deleteBreakpoint(done);

    stop = resumeWhile(RunKind::Continue, [&] { engine_->pause(); });
    EXPECT_EQ(stop.reason, Stop::Reason::Pause) << describe(stop);
    EXPECT_TRUE(stop.breakpoints.empty());
    EXPECT_EQ(stop.function, "main");
    EXPECT_TRUE(stop.newFrame);
    uint8_t code[2] = {};
    engine_->codeBytes(stop.pc, code, 2);
    EXPECT_EQ(code[0], 0x80) << "SJMP";
    EXPECT_EQ(code[1], 0xFE) << "to itself";
    // The target is stopped for good: the next stepi runs from there.
    const uint32_t spin = stop.pc;
    stop = resume(RunKind::StepInstruction);
    EXPECT_EQ(stop.reason, Stop::Reason::Step) << describe(stop);
    EXPECT_EQ(stop.pc, spin);
}

// restart resets the target to its first instruction; the program then runs as new.
TEST_P(EngineTest, RestartStopsAtEntryAndTheProgramRunsAgain) {
    ASSERT_NO_FATAL_FAILURE(loadChain());
    const int leaf = breakAt(at("leaf"));
    Stop stop = resume(RunKind::Continue);
    ASSERT_EQ(stop.breakpoints, std::vector<int>{leaf}) << describe(stop);
    ASSERT_EQ(value("total", 'd'), "45");

    stop = engine_->restart();
    EXPECT_EQ(stop.reason, Stop::Reason::Entry);
    EXPECT_EQ(stop.pc, 0u);
    EXPECT_EQ(engine_->pc(), 0u);

    stop = resume(RunKind::Continue);
    ASSERT_EQ(stop.reason, Stop::Reason::Breakpoint) << describe(stop);
    EXPECT_EQ(stop.breakpoints, std::vector<int>{leaf});
    EXPECT_EQ(value("total", 'd'), "45");  // the startup code cleared it again before the loop
    EXPECT_EQ(value("depth"), "7");
    EXPECT_EQ(engine_->breakpoint(leaf)->hits, 2);
}

// The emulator unplugged while a continue runs: the run ends with LinkLost, and so does
// every run after it.
TEST_P(EngineTest, UnpluggedEmulatorEndsTheRunWithLinkLost) {
    ASSERT_NO_FATAL_FAILURE(loadChain());
    Stop stop = resumeWhile(RunKind::Continue, [&] { session_.unplugEmulator(); });
    EXPECT_EQ(stop.reason, Stop::Reason::LinkLost) << describe(stop);
    EXPECT_TRUE(session_.linkLost());
    stop = resume(RunKind::Next);
    EXPECT_EQ(stop.reason, Stop::Reason::LinkLost) << describe(stop);
}

// A run the driver reports as failed: with the emulator's breakpoint table full of the user's
// breakpoints, the run-to place of `until` cannot be set and the target is not started.
TEST_P(EngineTest, RunTheDriverCannotStartEndsWithFailed) {
    ASSERT_NO_FATAL_FAILURE(loadChain());
    const uint32_t start = engine_->pc();
    for (uint32_t i = 0; i < 30; ++i) breakAt("*" + std::to_string(0x4000 + 4 * i));
    Stop stop = resume(RunKind::Until, 1, at("done"));
    EXPECT_EQ(stop.reason, Stop::Reason::Failed) << describe(stop);
    EXPECT_TRUE(stop.breakpoints.empty());
    EXPECT_EQ(stop.pc, start);
    EXPECT_TRUE(outputContains("*** Error: ")) << "the driver's own error line";
}

// ---- Frames -------------------------------------------------------------------------------

// main -> outer(5, 'o') -> middle(6, 'm') -> leaf(7, 'n'): every frame with its function,
// line and arguments. Arguments that live in registers are the innermost frame's only.
TEST_P(EngineTest, FramesListTheCallChainWithArguments) {
    ASSERT_NO_FATAL_FAILURE(loadChain());
    breakAt(at("leaf"));
    Stop stop = resume(RunKind::Continue);
    ASSERT_EQ(stop.reason, Stop::Reason::Breakpoint) << describe(stop);

    Result<std::vector<Frame>> frames = engine_->frames();
    ASSERT_TRUE(frames) << frames.error;
    ASSERT_EQ(frames->size(), 4u);
    const struct {
        const char* function;
        uint32_t line;
        std::vector<std::pair<std::string, std::string>> arguments;
    } expected[] = {
        {"leaf", lineOf(kChainSource, "leaf"), {{"depth", "7"}, {"tag", "110 'n'"}}},
        {"middle", lineOf(kChainSource, "middle"), {{"n", "<optimized out>"}, {"tag", "109 'm'"}}},
        {"outer", lineOf(kChainSource, "return middle(", false), {{"n", "<optimized out>"}, {"first", "111 'o'"}}},
        {"main", lineOf(kChainSource, "call"), {}},
    };
    for (size_t i = 0; i < frames->size(); ++i) {
        const Frame& f = (*frames)[i];
        SCOPED_TRACE(expected[i].function);
        EXPECT_EQ(f.level, static_cast<int>(i));
        EXPECT_EQ(f.function, expected[i].function);
        EXPECT_EQ(f.place.file, "chain.c");
        EXPECT_EQ(f.place.line, expected[i].line);
        EXPECT_EQ(f.place.atStart, i == 0);  // the callers are in the middle of their lines
        std::vector<std::pair<std::string, std::string>> arguments;
        for (const VariableView& a : f.arguments) arguments.emplace_back(a.name, a.text);
        EXPECT_EQ(arguments, expected[i].arguments);
    }
    EXPECT_EQ(frames->front().pc, stop.pc);
    EXPECT_EQ(frames->front().arguments[0].type, "int");
    EXPECT_EQ(frames->front().arguments[1].type, "unsigned char");
    // An outer frame's expressions see its own locals.
    EXPECT_EQ(value("tag", 0, 1), "109 'm'");
    EXPECT_EQ(value("first", 'd', 2), "111");
    EXPECT_EQ(names(engine_->arguments(2)), (std::vector<std::string>{"n", "first"}));
}

// programs/frames.c, built three ways: five calls deep from main, and a reentrant function at
// the bottom of its recursion. Every frame is found, each with its own arguments: an outer
// reentrant frame's stack arguments are read at its own frame pointer, not at the innermost
// one's (arguments in registers are the innermost frame's only; SDCC describes none of level5's
// in the small model).
TEST_P(EngineTest, FramesOfADeepChainAndARecursionInEachMemoryModel) {
    using Arguments = std::vector<std::pair<std::string, std::string>>;
    const std::string source = kFramesDir + "/small/frames.c";
    const Arguments chainSmall[] = {{}, {{"x", "<optimized out>"}, {"y", "10 '\\n'"}},
                                    {{"v", "<optimized out>"}, {"w", "9 '\\t'"}},
                                    {{"p", "<optimized out>"}, {"q", "2000"}},
                                    {{"m", "<optimized out>"}, {"k", "7 '\\007'"}}, {}};
    const Arguments chainLarge[] = {{{"tag", "10 '\\n'"}, {"step", "2003"}}, {{"x", "2002"}, {"y", "10 '\\n'"}},
                                    {{"v", "2001"}, {"w", "9 '\\t'"}}, {{"p", "8 '\\010'"}, {"q", "2000"}},
                                    {{"m", "1000"}, {"k", "7 '\\007'"}}, {}};
    Arguments chainStackAuto[6];
    std::copy(std::begin(chainSmall), std::end(chainSmall), chainStackAuto);
    chainStackAuto[0] = chainLarge[0];
    const Arguments recursion[] = {{{"n", "0 '\\000'"}, {"acc", "120"}}, {{"n", "<optimized out>"}, {"acc", "118"}},
                                   {{"n", "<optimized out>"}, {"acc", "114"}}, {{"n", "<optimized out>"}, {"acc", "108"}},
                                   {{"n", "<optimized out>"}, {"acc", "100"}}, {}};
    const std::vector<std::string> chain = {"level5", "level4", "level3", "level2", "level1", "main"};
    const std::vector<std::string> recursive = {"depth", "depth", "depth", "depth", "depth", "main"};
    const struct {
        const char* build;
        const char* marker;
        const std::vector<std::string>* functions;
        const Arguments* arguments;
    } cases[] = {
        {"small", "level5", &chain, chainSmall},
        {"large", "level5", &chain, chainLarge},
        {"stack-auto", "level5", &chain, chainStackAuto},
        {"small", "depth-base", &recursive, recursion},
        {"large", "depth-base", &recursive, recursion},
        {"stack-auto", "depth-base", &recursive, recursion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.build) + " at bp:" + c.marker);
#ifdef QMX_ENGINE_NO_SDCC
        FAIL() << "programs/frames.c was not built: sdcc was not found when the build was configured";
#endif
        for (const Breakpoint& b : std::vector<Breakpoint>(engine_->breakpoints())) engine_->deleteBreakpoint(b.id);
        ASSERT_NO_FATAL_FAILURE(load(kFramesDir + "/" + c.build + "/frames.ihx"));
        breakAt("frames.c:" + std::to_string(lineOf(source, c.marker)));
        Stop stop = resume(RunKind::Continue);
        ASSERT_EQ(stop.reason, Stop::Reason::Breakpoint) << describe(stop);

        Result<std::vector<Frame>> frames = engine_->frames();
        ASSERT_TRUE(frames) << frames.error;
        std::vector<std::string> functions;
        for (const Frame& f : *frames) functions.push_back(f.function);
        ASSERT_EQ(functions, *c.functions);
        for (size_t i = 0; i < frames->size(); ++i) {
            Arguments arguments;
            for (const VariableView& a : (*frames)[i].arguments) arguments.emplace_back(a.name, a.text);
            EXPECT_EQ(arguments, c.arguments[i]) << "frame #" << i;
        }
        // The last frame is main at its call, every other caller at its call of the next.
        EXPECT_EQ(frames->back().place.line, lineOf(source, c.functions == &chain ? "chain" : "recursion"));
        if (c.functions == &recursive) {
            for (size_t i = 1; i + 1 < frames->size(); ++i) EXPECT_EQ((*frames)[i].place.line, lineOf(source, "depth-step"));
            EXPECT_EQ(value("acc", 0, 3), "108") << "an outer frame's expression sees that frame's stack";
            // The stack walk's read of internal RAM is not kept past a write made elsewhere.
            Result<VariableView> acc = engine_->evaluate("acc");
            ASSERT_TRUE(acc && acc->memory) << acc.error;
            const uint8_t seven[2] = {7, 0};
            ASSERT_EQ(session_.write((uint32_t(acc->memory->space) << 24) | acc->memory->address, seven, 2), 0u);
            EXPECT_EQ(value("acc"), "7");
        }
    }
}

// next through a function with a loop and calls goes line by line as the code runs: into the
// loop's body, back to its head, out of it, over every call.
TEST_P(EngineTest, NextFollowsTheLinesOfALoop) {
#ifdef QMX_ENGINE_NO_SDCC
    FAIL() << "programs/frames.c was not built: sdcc was not found when the build was configured";
#endif
    const std::string source = kFramesDir + "/small/frames.c";
    ASSERT_NO_FATAL_FAILURE(load(kFramesDir + "/small/frames.ihx"));
    breakAt("frames.c:" + std::to_string(lineOf(source, "mix")));
    Stop stop = resume(RunKind::Continue);
    ASSERT_EQ(stop.reason, Stop::Reason::Breakpoint) << describe(stop);
    const uint32_t first = lineOf(source, "mix");
    const uint32_t head = lineOf(source, "for (i = 0;", false), body = head + 1, call = head + 2;
    const uint32_t after = lineOf(source, "sum ^= 0x5A5A;", false), last = lineOf(source, "mix-return");
    std::vector<uint32_t> lines{stop.place.line};
    while (lines.size() < 20 && lines.back() != last) {
        stop = resume(RunKind::Next);
        ASSERT_EQ(stop.reason, Stop::Reason::Step) << describe(stop);
        ASSERT_EQ(stop.function, "mix");
        EXPECT_TRUE(stop.place.atStart);
        lines.push_back(stop.place.line);
    }
    const std::vector<uint32_t> expected = {first, head, body, call, head, body, call, head,  body,
                                            call,  head, body, call, head, after, last};
    EXPECT_EQ(lines, expected);
}

// ---- Values -------------------------------------------------------------------------------

// examples/types.c after main's set-up: a struct holding an array, an array of structs in
// XDATA and a pointer into it, as trees read a level at a time, and members set through them.
// A function breakpoint stops after the prologue, where the parameters hold the caller's
// values, in each memory model and with the parameters on the stack (--stack-auto); so does a
// step into a call.
TEST_P(EngineTest, FunctionBreakpointsAndStepsIntoACallSeeTheArguments) {
#ifdef QMX_ENGINE_NO_SDCC
    GTEST_SKIP() << "sdcc was not found when the build was configured";
#endif
    for (const char* model : {"small", "large", "stack-auto"}) {
        SCOPED_TRACE(std::string("model ") + model);
        for (int id : [&] {
                 std::vector<int> ids;
                 for (const Breakpoint& b : engine_->breakpoints()) ids.push_back(b.id);
                 return ids;
             }())
            engine_->deleteBreakpoint(id);
        load(kChainDir + "/" + model + "/chain.ihx");
        const int outer = breakAt("outer");
        const int leaf = breakAt("leaf");
        Stop stop = resume(RunKind::Continue);
        ASSERT_EQ(stop.reason, Stop::Reason::Breakpoint) << describe(stop);
        ASSERT_EQ(stop.breakpoints, std::vector<int>{outer});
        EXPECT_EQ(stop.place.line, lineOf(kChainSource, "return middle(n + 1, first - 2) + 2;", false));
        std::vector<VariableView> args = engine_->arguments(0);
        ASSERT_EQ(names(args), (std::vector<std::string>{"n", "first"}));
        EXPECT_EQ(args[0].text, "5");
        EXPECT_EQ(args[1].text, "111 'o'");
        // step goes into middle, past its prologue.
        stop = resume(RunKind::Step);
        EXPECT_EQ(stop.function, "middle") << describe(stop);
        EXPECT_EQ(stop.place.line, lineOf(kChainSource, "middle"));
        args = engine_->arguments(0);
        ASSERT_EQ(args.size(), 2u);
        EXPECT_EQ(args[0].text, "6");
        EXPECT_EQ(args[1].text, "109 'm'");
        stop = resume(RunKind::Continue);
        ASSERT_EQ(stop.breakpoints, std::vector<int>{leaf}) << describe(stop);
        EXPECT_EQ(value("depth"), "7");
        EXPECT_EQ(value("tag"), "110 'n'");
    }
}

TEST_P(EngineTest, ValueTreesOfStructsArraysAndAnXdataPointer) {
    ASSERT_NO_FATAL_FAILURE(load(kTypes));
    breakAt("types.c:" + std::to_string(lineOf(std::string(QMX_EXAMPLES_DIR) + "/types.c", "s = sum(", false)));
    Stop stop = resume(RunKind::Continue);
    ASSERT_EQ(stop.reason, Stop::Reason::Breakpoint) << describe(stop);

    Result<VariableView> origin = engine_->evaluate("origin");
    ASSERT_TRUE(origin) << origin.error;
    EXPECT_EQ(origin->type, "struct point");
    EXPECT_EQ(origin->text, "{x = 3, tag = 111 'o', name = \"org\"}");
    EXPECT_EQ(origin->namedChildren, 3u);
    EXPECT_EQ(origin->indexedChildren, 0u);
    EXPECT_FALSE(origin->settable);
    ASSERT_TRUE(origin->memory);
    EXPECT_EQ(origin->memory->space, 0xF0);
    EXPECT_EQ(origin->memory->size, 7u);
    ASSERT_GT(origin->ref, 0);
    const uint32_t base = origin->memory->address;

    std::vector<VariableView> members = engine_->children(origin->ref);
    ASSERT_EQ(names(members), (std::vector<std::string>{"x", "tag", "name"}));
    const struct {
        const char* expression;
        const char* type;
        const char* text;
        uint32_t offset, size;
        bool settable;
        uint32_t elements;
    } expected[] = {
        {"origin.x", "int", "3", 0, 2, true, 0},
        {"origin.tag", "unsigned char", "111 'o'", 2, 1, true, 0},
        {"origin.name", "unsigned char [4]", "\"org\"", 3, 4, false, 4},
    };
    for (size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE(expected[i].expression);
        EXPECT_EQ(members[i].expression, expected[i].expression);
        EXPECT_EQ(members[i].type, expected[i].type);
        EXPECT_EQ(members[i].text, expected[i].text);
        ASSERT_TRUE(members[i].memory);
        EXPECT_EQ(members[i].memory->space, 0xF0);
        EXPECT_EQ(members[i].memory->address, base + expected[i].offset);
        EXPECT_EQ(members[i].memory->size, expected[i].size);
        EXPECT_EQ(members[i].settable, expected[i].settable);
        EXPECT_EQ(members[i].indexedChildren, expected[i].elements);
        EXPECT_EQ(members[i].ref > 0, expected[i].elements > 0);
    }

    // The array member, whole and a page of it.
    std::vector<VariableView> letters = engine_->children(members[2].ref);
    ASSERT_EQ(names(letters), (std::vector<std::string>{"[0]", "[1]", "[2]", "[3]"}));
    EXPECT_EQ(letters[1].expression, "origin.name[1]");
    EXPECT_EQ(letters[1].text, "114 'r'");
    EXPECT_EQ(letters[3].text, "0 '\\000'");
    EXPECT_EQ(letters[3].memory->address, base + 6);
    std::vector<VariableView> page = engine_->children(members[2].ref, 1, 2, 'x');
    ASSERT_EQ(names(page), (std::vector<std::string>{"[1]", "[2]"}));
    EXPECT_EQ(page[1].text, "0x67");

    // The pointer into XDATA and what it points at: path[1].tag.
    Result<VariableView> xptr = engine_->evaluate("xptr");
    ASSERT_TRUE(xptr) << xptr.error;
    EXPECT_EQ(xptr->type, "__xdata unsigned char *");
    EXPECT_EQ(xptr->namedChildren, 1u);
    EXPECT_TRUE(xptr->settable);
    Result<VariableView> tag = engine_->evaluate("path[1].tag");
    ASSERT_TRUE(tag && tag->memory) << tag.error;
    EXPECT_EQ(tag->memory->space, 0x01);
    const MemoryRef pointee{0x01, tag->memory->address, 1};
    EXPECT_EQ(pointee.text(), "x:0x000A");
    EXPECT_EQ(xptr->text, "(__xdata unsigned char *) 0x000A \"b\"");
    std::vector<VariableView> target = engine_->children(xptr->ref);
    ASSERT_EQ(target.size(), 1u);
    EXPECT_EQ(target[0].expression, "*xptr");
    EXPECT_EQ(target[0].type, "unsigned char");
    EXPECT_EQ(target[0].text, "98 'b'");
    ASSERT_TRUE(target[0].memory);
    EXPECT_EQ(target[0].memory->space, 0x01);
    EXPECT_EQ(target[0].memory->address, tag->memory->address);

    // The array of structs in XDATA: its elements are structs again.
    Result<VariableView> path = engine_->evaluate("path");
    ASSERT_TRUE(path) << path.error;
    EXPECT_EQ(path->type, "struct point [3]");
    EXPECT_EQ(path->indexedChildren, 3u);
    EXPECT_EQ(path->memory->size, 21u);
    std::vector<VariableView> points = engine_->children(path->ref);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[2].type, "struct point");
    EXPECT_EQ(points[2].namedChildren, 3u);
    EXPECT_EQ(points[2].memory->address, path->memory->address + 14);
    std::vector<VariableView> third = engine_->children(points[2].ref);
    ASSERT_EQ(names(third), (std::vector<std::string>{"x", "tag", "name"}));
    EXPECT_EQ(third[0].expression, "path[2].x");
    EXPECT_EQ(third[0].text, "20");

    // Members set through assign read back, also through the trees handed out before.
    Result<VariableView> x = engine_->assign("origin.x", "-7");
    ASSERT_TRUE(x) << x.error;
    EXPECT_EQ(x->text, "-7");
    EXPECT_EQ(value("origin.x"), "-7");
    EXPECT_EQ(engine_->children(origin->ref)[0].text, "-7");
    Result<VariableView> z = engine_->assign("*xptr", "'z'");
    ASSERT_TRUE(z) << z.error;
    EXPECT_EQ(value("path[1].tag"), "122 'z'");
    EXPECT_EQ(engine_->children(xptr->ref)[0].text, "122 'z'");
    EXPECT_FALSE(engine_->assign("origin", "1")) << "a struct is not set from a number";

    // A run makes the references stale.
    resume(RunKind::StepInstruction);
    EXPECT_TRUE(engine_->children(origin->ref).empty());
}

// ---- Breakpoint rules ---------------------------------------------------------------------

// A breakpoint in main's loop of ten passes, with a condition, a log message or both, and a
// plain one after the loop: the loop's breakpoint stops only where its condition holds, logs
// without stopping, and counts as hits only the passes it stopped or logged on.
TEST_P(EngineTest, ConditionsAndLogMessagesInALoopOfTen) {
    const struct {
        const char* condition;
        const char* log;
        std::vector<std::string> stops;  // i at each stop in the loop
        std::vector<std::string> logs;
    } cases[] = {
        {"i == 9", "", {"9"}, {}},
        {"i > 6", "", {"7", "8", "9"}, {}},
        {"", "total {total}, {{i}}",
         {},
         {"total 0, {i}", "total 0, {i}", "total 1, {i}", "total 3, {i}", "total 6, {i}", "total 10, {i}",
          "total 15, {i}", "total 21, {i}", "total 28, {i}", "total 36, {i}"}},
        // Logged only where the condition holds; a part that cannot be evaluated says why.
        {"i % 4 == 1",
         "i={i} {nosuch}",
         {},
         {"i=1 '\\001' <No symbol \"nosuch\" in current context.>", "i=5 '\\005' <No symbol \"nosuch\" in current context.>",
          "i=9 '\\t' <No symbol \"nosuch\" in current context.>"}},
    };
    ASSERT_NO_FATAL_FAILURE(loadChain());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("condition \"") + c.condition + "\", log \"" + c.log + "\"");
        engine_->restart();
        logs_.clear();
        for (const Breakpoint& b : std::vector<Breakpoint>(engine_->breakpoints())) engine_->deleteBreakpoint(b.id);
        BreakpointSpec spec;
        spec.location = at("loop");
        spec.condition = c.condition;
        spec.logMessage = c.log;
        const int loop = breakAt(spec);
        const int call = breakAt(at("call"));
        std::vector<std::string> stops;
        for (int runs = 0; runs < 12; ++runs) {
            Stop stop = resume(RunKind::Continue);
            ASSERT_EQ(stop.reason, Stop::Reason::Breakpoint) << describe(stop);
            if (stop.breakpoints == std::vector<int>{call}) break;
            ASSERT_EQ(stop.breakpoints, std::vector<int>{loop});
            EXPECT_EQ(stop.place.line, lineOf(kChainSource, "loop"));
            stops.push_back(value("i", 'd'));
        }
        EXPECT_EQ(stops, c.stops);
        EXPECT_EQ(logs_, c.logs);
        EXPECT_EQ(value("total", 'd'), "45");  // the stop after the loop is after all ten passes
        EXPECT_EQ(engine_->breakpoint(loop)->hits, static_cast<int>(c.stops.size() + c.logs.size()));
        EXPECT_EQ(engine_->breakpoint(call)->hits, 1);
    }
}

// A condition naming nothing in the program is refused when set; one that cannot be
// evaluated at the stop stops and says why.
TEST_P(EngineTest, ConditionErrors) {
    ASSERT_NO_FATAL_FAILURE(loadChain());
    BreakpointSpec spec;
    spec.location = at("loop");
    spec.condition = "nosuch == 1";
    Result<int> refused = engine_->setBreakpoint(spec);
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.error.find("nosuch"), std::string::npos) << refused.error;
    EXPECT_TRUE(engine_->breakpoints().empty());

    spec.condition = "i / 0";  // a division by zero at every pass
    const int loop = breakAt(spec);
    Stop stop = resume(RunKind::Continue);
    EXPECT_EQ(stop.breakpoints, std::vector<int>{loop}) << describe(stop);
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_NE(notices_[0].find("Error in testing condition for breakpoint " + std::to_string(loop)), std::string::npos)
        << notices_[0];
}

// A breakpoint inside the timer's interrupt routine with a count of 3 stops the third time the
// routine runs; a continue from inside the routine runs on to the next real stop. (QmxBond
// cannot run code of an interrupt routine: its driver offers to step out first, the engine
// accepts and the continue goes on from where the routine returned.)
TEST_P(EngineTest, CountedBreakpointInsideAnInterruptRoutine) {
    ASSERT_NO_FATAL_FAILURE(loadChain());
    BreakpointSpec spec;
    spec.location = at("isr");
    spec.count = 3;
    const int isr = breakAt(spec);

    Stop stop = resume(RunKind::Continue);
    ASSERT_EQ(stop.reason, Stop::Reason::Breakpoint) << describe(stop);
    EXPECT_EQ(stop.breakpoints, std::vector<int>{isr});
    EXPECT_EQ(stop.function, "timer0_isr");
    EXPECT_EQ(value("ticks", 'd'), "2");  // the third entry, before its own increment
    EXPECT_EQ(engine_->breakpoint(isr)->hits, 3);
    Result<std::vector<Frame>> frames = engine_->frames();
    ASSERT_TRUE(frames) << frames.error;
    ASSERT_EQ(frames->size(), 2u);
    EXPECT_EQ((*frames)[1].function, "main");
    EXPECT_EQ((*frames)[1].place.line, lineOf(kChainSource, "while (ticks < 5)", false));

    // The count ran down: the next entry stops again.
    stop = resume(RunKind::Continue);
    ASSERT_EQ(stop.reason, Stop::Reason::Breakpoint) << describe(stop);
    EXPECT_EQ(stop.breakpoints, std::vector<int>{isr});
    EXPECT_EQ(value("ticks", 'd'), "3");
    EXPECT_EQ(engine_->breakpoint(isr)->hits, 4);

    // With the routine's breakpoint off, the continue from inside it ends at the one after
    // main's wait, not where the routine returned to.
    engine_->enableBreakpoint(isr, false);
    const int after = breakAt(at("after-isr"));
    stop = resume(RunKind::Continue);
    ASSERT_EQ(stop.reason, Stop::Reason::Breakpoint) << describe(stop);
    EXPECT_EQ(stop.breakpoints, std::vector<int>{after});
    EXPECT_EQ(stop.function, "main");
    EXPECT_GE(std::stoi(value("ticks", 'd')), 5);
    EXPECT_EQ(outputContains("Step out from ISR"), bond());
}

INSTANTIATE_TEST_SUITE_P(Drivers, EngineTest, ::testing::ValuesIn(kDriverLibraries),
                         [](const ::testing::TestParamInfo<DriverLibrary>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qmx::debugger
