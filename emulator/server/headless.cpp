#include "headless.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include "core/opcode_table.h"
#include "execution_trace.h"

namespace qmx::emu {

namespace {

constexpr uint8_t kSP = 0x81, kDPL = 0x82, kDPH = 0x83, kPCON = 0x87, kP2 = 0xA0, kIE = 0xA8, kPSW = 0xD0;

// The hardware's call to an interrupt vector takes two machine cycles on the MCS-51; a headless
// run holds the core to it (a traced run tells an instruction from an interrupt's call by it).
constexpr int kInterruptCallCycles = 2;

// Steps between two hand-overs of the UART output.
constexpr uint64_t kChunk = uint64_t(1) << 20;

using Output = std::function<void(const std::vector<uint8_t>&)>;

bool isCall(uint8_t op) { return op == 0x12 || (op & 0x1F) == 0x11; }
bool isReturn(uint8_t op) { return op == 0x22 || op == 0x32; }
bool isMovxWrite(uint8_t op) { return op == 0xF0 || op == 0xF2 || op == 0xF3; }

// The instruction may go anywhere but to the next one: jumps, conditional jumps, calls, returns.
bool jumps(uint8_t op) {
    if ((op & 0x0F) == 0x01 || isCall(op) || isReturn(op)) return true;  // AJMP, ACALL
    switch (op) {
    case 0x02: case 0x73: case 0x80:                                   // LJMP, JMP @A+DPTR, SJMP
    case 0x10: case 0x20: case 0x30: case 0x40: case 0x50: case 0x60: case 0x70:  // JBC JB JNB JC JNC JZ JNZ
    case 0xB4: case 0xB5: case 0xB6: case 0xB7: case 0xB8: case 0xB9: case 0xBA: case 0xBB:
    case 0xBC: case 0xBD: case 0xBE: case 0xBF:                        // CJNE
    case 0xD5: case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF:  // DJNZ
        return true;
    default:
        return false;
    }
}

// The instruction at `a` is an unconditional jump to itself (SJMP, AJMP or LJMP).
bool isSelfJump(const Cpu8051& cpu, uint16_t a) {
    const uint8_t op = cpu.code(a), b1 = cpu.code(uint16_t(a + 1));
    if (op == 0x80) return b1 == 0xFE;
    if (op == 0x02) return (b1 << 8 | cpu.code(uint16_t(a + 2))) == a;
    if ((op & 0x1F) == 0x01) return uint16_t((uint16_t(a + 2) & 0xF800) | ((op & 0xE0) << 3) | b1) == a;
    return false;
}

// The instruction at `a` has an operand byte equal to PCON's address: it may be the one that
// sets idle or power-down (PCON is reached by direct addressing only). Immediates and offsets
// that happen to read 0x87 only cost a slower step.
bool mayWritePcon(const Cpu8051& cpu, uint16_t a) {
    const int length = kOpcodeTable[cpu.code(a)].length;
    for (int k = 1; k < length; ++k)
        if (cpu.code(uint16_t(a + k)) == kPCON) return true;
    return false;
}

// The XDATA address the MOVX write `op` about to run stores to.
uint16_t movxTarget(const Cpu8051& cpu, uint8_t op) {
    if (op == 0xF0) return uint16_t(cpu.direct(kDPH) << 8 | cpu.direct(kDPL));
    const uint8_t r = uint8_t((cpu.direct(kPSW) & 0x18) + (op & 1));
    return uint16_t(cpu.direct(kP2) << 8 | cpu.iram(r));
}

uint16_t stackTop(const Cpu8051& cpu) {
    const uint8_t sp = cpu.direct(kSP);
    return uint16_t(cpu.iram(sp) << 8 | cpu.iram(uint8_t(sp - 1)));
}

// The step that left the core at `to` was an interrupt's call to its vector instead of the
// instruction at `from`: the hardware pushed `from` itself as the return address, where a call
// pushes the address after it.
bool interruptTaken(const Cpu8051& cpu, uint16_t from, uint16_t to) {
    return isInterruptVector(to) && cpu.inInterrupt() && stackTop(cpu) == from;
}

bool idleCanWake(const Cpu8051& cpu) {
    const uint8_t ie = cpu.direct(kIE);
    return (ie & 0x80) && (ie & 0x3F);
}

// The most machine cycles one step can take: the longest instruction, or an interrupt's call.
uint64_t maxStepCycles() {
    uint64_t m = 2;
    for (const OpcodeInfo& info : kOpcodeTable) m = std::max<uint64_t>(m, info.cycles);
    return m;
}

struct Limits {
    uint64_t steps = std::numeric_limits<uint64_t>::max();
    uint64_t cycles = std::numeric_limits<uint64_t>::max();

    explicit Limits(const HeadlessOptions& o) {
        if (o.maxInstructions) steps = *o.maxInstructions;
        if (o.maxCycles) cycles = *o.maxCycles;
    }
    bool reached(const HeadlessResult& r, HeadlessEnd& end) const {
        if (r.steps >= steps) end = HeadlessEnd::InstructionLimit;
        else if (r.cycles >= cycles) end = HeadlessEnd::CycleLimit;
        else return false;
        return true;
    }
    // Steps the core may take in one go: none of them can carry the run past a limit before its
    // last step.
    uint64_t chunk(const HeadlessResult& r) const {
        uint64_t n = std::min(kChunk, steps - r.steps);
        if (cycles != std::numeric_limits<uint64_t>::max()) {
            static const uint64_t most = maxStepCycles();
            n = std::min(n, std::max<uint64_t>(1, (cycles - r.cycles) / most));
        }
        return n;
    }
};

void handOver(Cpu8051& cpu, const Output& output) {
    std::vector<uint8_t> out = cpu.takeSerialOutput();
    if (!out.empty()) output(out);
}

HeadlessEnd verdictEnd(const Cpu8051& cpu, HeadlessResult& result) {
    result.verdict = cpu.xdata(kVerdictAddress);
    return result.verdict == 0 ? HeadlessEnd::Pass : HeadlessEnd::Fail;
}

// The run as the core runs it, stopping only where the run could end: before a MOVX write (the
// verdict) and before the --until address.
HeadlessResult runFree(Cpu8051& cpu, const HeadlessOptions& options, const Output& output) {
    std::vector<uint64_t> map(0x10000 / 64, 0);
    for (uint32_t a = 0; a < 0x10000; ++a)
        if (isMovxWrite(cpu.code(uint16_t(a)))) map[a >> 6] |= uint64_t(1) << (a & 63);
    if (options.until) map[*options.until >> 6] |= uint64_t(1) << (*options.until & 63);
    Cpu8051::RunOptions run;
    run.breakpoints = map.data();
    run.stopAtSelfJump = true;
    run.stopAtIdle = true;

    const Limits limits(options);
    HeadlessResult result;
    bool stepOver = false;  // stopped before a MOVX write: it runs as a single step
    for (;;) {
        if (limits.reached(result, result.end)) break;
        if (stepOver) {
            stepOver = false;
            const uint16_t pc = cpu.pc();
            const bool verdict = movxTarget(cpu, cpu.code(pc)) == kVerdictAddress;
            result.cycles += unsigned(cpu.step());
            ++result.steps;
            if (verdict && !interruptTaken(cpu, pc, cpu.pc())) {
                result.end = verdictEnd(cpu, result);
                break;
            }
            continue;
        }
        run.maxSteps = limits.chunk(result);
        const Cpu8051::RunResult r = cpu.run(run);
        result.steps += r.steps;
        result.cycles += r.cycles;
        handOver(cpu, output);
        bool done = true;
        switch (r.stop) {
        case Cpu8051::Stop::Limit: done = false; break;
        case Cpu8051::Stop::Breakpoint:
            if (options.until && cpu.pc() == *options.until) {
                result.end = HeadlessEnd::Until;
            } else {
                stepOver = true;
                done = false;
            }
            break;
        case Cpu8051::Stop::SelfJump: result.end = HeadlessEnd::SelfJump; break;
        case Cpu8051::Stop::PowerDown: result.end = HeadlessEnd::PowerDown; break;
        case Cpu8051::Stop::Idle:
            if (!idleCanWake(cpu)) {
                result.end = HeadlessEnd::Idle;
                break;
            }
            // An interrupt can wake the core: the timers run on, a step per machine cycle,
            // until one does.
            done = false;
            while (cpu.inIdle()) {
                if (limits.reached(result, result.end)) {
                    done = true;
                    break;
                }
                result.cycles += unsigned(cpu.step());
                ++result.steps;
            }
            break;
        }
        if (done) break;
    }
    handOver(cpu, output);
    return result;
}

// What the traced run does at an address, beyond counting the step.
enum : uint8_t {
    kAtCall = 0x01,       // LCALL, ACALL: a frame opens, a function is entered
    kAtReturn = 0x02,     // RET, RETI: frames close; a return to no frame is a jump
    kAtJump = 0x04,       // JMP @A+DPTR: perhaps into a function (a call through a pointer)
    kAtStopCheck = 0x08,  // a self-jump or a possible PCON write: the core says whether the run ends
    kAtMovxWrite = 0x10,  // perhaps the verdict
    kAtUntil = 0x20,
    kAtVector = 0x40,     // an interrupt vector: the step that came here may have been the interrupt's call
    kAtEntry = 0x80,      // a C function's first instruction, where a jump from outside it leads
};

// The target of the jump at `a` when it has one in its bytes (LJMP, AJMP, SJMP, the
// conditional jumps); -1 for any other instruction.
int32_t jumpTarget(const uint8_t* code, uint32_t a) {
    const uint8_t op = code[a], b1 = code[a + 1], b2 = code[a + 2];
    auto rel = [&](int length, uint8_t offset) { return int32_t(uint16_t(a + length + int8_t(offset))); };
    if (op == 0x02) return b1 << 8 | b2;
    if ((op & 0x1F) == 0x01) return ((a + 2) & 0xF800) | ((op & 0xE0) << 3) | b1;
    switch (op) {
    case 0x80: case 0x40: case 0x50: case 0x60: case 0x70: return rel(2, b1);
    case 0x10: case 0x20: case 0x30: case 0xB4: case 0xB5: case 0xB6: case 0xB7: case 0xB8: case 0xB9: case 0xBA:
    case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF: case 0xD5: return rel(3, b2);
    case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: return rel(2, b1);
    default: return -1;
    }
}

// A call or return the fast path ran, into the trace.
struct CallsAndReturns {
    const Cpu8051& cpu;
    ExecutionTrace& trace;
    const uint8_t* code;

    // The C function that starts at `a`, or -1.
    int64_t functionStarting(uint16_t a) const {
        const CodeMap& map = trace.map();
        const uint32_t fi = map.functionAt(a);
        const CodeMap::Function& fn = map.functions()[fi];
        return fn.described && fn.start == a ? int64_t(fi) : -1;
    }

    // The instruction at `from`, flagged `f`, ran and left the core at `to`, `cycles` into the
    // run. A call or return ran unless the step was an interrupt's call, which can only have
    // gone to a vector.
    [[gnu::noinline]] void step(uint8_t f, uint16_t from, uint16_t to, uint64_t cycles) const {
        if (f & kAtCall) {
            const uint8_t op = code[from];
            const uint16_t after = uint16_t(from + (op == 0x12 ? 3 : 2));
            const uint16_t target = op == 0x12 ? uint16_t(code[from + 1] << 8 | code[from + 2])
                                               : uint16_t((after & 0xF800) | ((op & 0xE0) << 3) | code[from + 1]);
            if (to == target && (!isInterruptVector(to) || stackTop(cpu) == after)) {
                trace.enterCall(from, to, after, cycles);
                const int64_t fi = functionStarting(to);
                if (fi >= 0) ++trace.entries()[size_t(fi)];
            }
        } else if (!(isInterruptVector(to) && interruptTaken(cpu, from, to))) {
            if (!trace.leave(to, cycles)) {
                const int64_t fi = functionStarting(to);
                if (fi >= 0) {
                    ++trace.entries()[size_t(fi)];
                    trace.redirect(uint32_t(fi));
                }
            }
        }
    }
};

struct FastSteps {
    uint16_t pc;
    uint64_t cycles;
    uint64_t remaining;
    uint16_t from;  // the address of the last step, and its cycles
    unsigned n;
};

// The traced run's fast path: steps while the next address holds a plain instruction, a call, a
// return, or a vector no interrupt can have led to, and `remaining` lasts. `info` has an
// address's flags in its low byte and, in its high byte, how far the core moves after it when
// the step's cycles say it ran (0: ask the core). A function of its own, so that its few values
// stay in registers across its calls into the core.
[[gnu::noinline]] void runFastSteps(FastSteps& s, Cpu8051& cpu, const uint16_t* info, ExecutionTrace::Cell* cells,
                                    const CallsAndReturns& events) {
    uint16_t pc = s.pc, from = s.from;
    uint64_t cycles = s.cycles, remaining = s.remaining;
    unsigned n = s.n;
    while (remaining != 0) {
        const uint16_t i = info[pc];
        const uint8_t f = uint8_t(i);
        if (__builtin_expect(f != 0, 0)) {
            if (f & ~(kAtCall | kAtReturn | kAtVector)) break;
            // At a vector outside every interrupt routine the last step cannot have been an
            // interrupt's call.
            if ((f & kAtVector) && cpu.inInterrupt()) break;
        }
        from = pc;
        n = unsigned(cpu.step());
        cycles += n;
        ExecutionTrace::Cell& c = cells[from];
        ++c.executions;
        c.cycles += n;
        const uint8_t length = uint8_t(i >> 8);
        pc = length != 0 && n != kInterruptCallCycles ? uint16_t(from + length) : cpu.pc();
        assert(pc == cpu.pc());
        --remaining;
        if (__builtin_expect(f & (kAtCall | kAtReturn), 0)) events.step(f, from, pc, cycles);
    }
    s = {pc, cycles, remaining, from, n};
}

// The run one instruction at a time, each recorded into the trace. It ends where runFree()
// would, after the same steps: the same limits, checked before each step, and the same ends,
// checked after it.
//
// Function entries are counted where they happen: at a call, at a RET that returns to no frame
// (a computed jump), at JMP @A+DPTR, each into a function's first instruction; and on arrival
// at a function's first instruction from a jump outside it (main from the startup code, an
// interrupt routine from its vector), where the static jumps in the code say one can come from.
HeadlessResult runTraced(Cpu8051& cpu, const HeadlessOptions& options, ExecutionTrace& trace,
                         const Output& output) {
    const CodeMap& map = trace.map();
    // The program's code, read here without a call per byte (the program cannot change it).
    std::vector<uint8_t> codeCopy(0x10000 + 2);
    for (uint32_t a = 0; a < 0x10000; ++a) codeCopy[a] = cpu.code(uint16_t(a));
    codeCopy[0x10000] = codeCopy[0];
    codeCopy[0x10001] = codeCopy[1];
    const uint8_t* const code = codeCopy.data();
    const CallsAndReturns events{cpu, trace, code};
    auto functionStarting = [&](uint16_t a) { return events.functionStarting(a); };

    std::vector<uint8_t> flags(0x10000, 0);
    // Where the core goes after the instruction at an address, when the step's cycles say it ran
    // that instruction and not an interrupt's call: the length of an instruction that does not
    // jump and does not take as long as that call (0: ask the core).
    std::vector<uint8_t> advance(0x10000, 0);
    for (uint32_t a = 0; a < 0x10000; ++a) {
        const uint8_t op = code[a];
        if (!jumps(op) && kOpcodeTable[op].cycles != kInterruptCallCycles) advance[a] = kOpcodeTable[op].length;
        uint8_t f = 0;
        if (isCall(op)) f |= kAtCall;
        if (isReturn(op)) f |= kAtReturn;
        if (op == 0x73) f |= kAtJump;
        if (isMovxWrite(op)) f |= kAtMovxWrite;
        if (isSelfJump(cpu, uint16_t(a)) || mayWritePcon(cpu, uint16_t(a))) f |= kAtStopCheck;
        if (isInterruptVector(uint16_t(a))) f |= kAtVector;
        flags[a] |= f;
        const int32_t target = jumpTarget(code, a);
        if (target >= 0 && functionStarting(uint16_t(target)) >= 0) {
            const CodeMap::Function& fn = map.functions()[map.functionAt(uint16_t(target))];
            if (a < fn.start || a > fn.end) flags[uint32_t(target)] |= kAtEntry;
        }
    }
    if (options.until) flags[*options.until] |= kAtUntil;

    const uint8_t* const at = flags.data();
    std::vector<uint16_t> info(0x10000);
    for (uint32_t a = 0; a < 0x10000; ++a) info[a] = uint16_t(advance[a] << 8 | flags[a]);
    ExecutionTrace::Cell* const cells = trace.cells().data();
    std::vector<uint64_t>& entries = trace.entries();
    const Limits limits(options);
    HeadlessResult result;
    uint64_t done = 0;    // steps before the current chunk
    uint64_t cycles = 0;
    uint16_t pc = cpu.pc();
    uint16_t prev = pc;   // the address of the last step, and its cycles
    unsigned prevCycles = 0;
    uint64_t entryStep = std::numeric_limits<uint64_t>::max();  // the step that entered entryFunction
    uint32_t entryFunction = 0;
    bool idle = false;    // the core waits in idle mode for an interrupt
    uint16_t idleFrom = 0, idleResume = 0;
    bool ended = false;
    if (functionStarting(pc) >= 0 && !(flags[pc] & kAtUntil)) ++entries[map.functionAt(pc)];

    while (!ended) {
        result.steps = done;
        result.cycles = cycles;
        if (limits.reached(result, result.end)) break;
        const uint64_t budget = limits.chunk(result);
        uint64_t remaining = budget;
        while (remaining != 0 && !ended) {
            // Plain instructions, calls and returns, and vectors reached without an interrupt.
            if (!idle) {
                FastSteps fast{pc, cycles, remaining, prev, prevCycles};
                runFastSteps(fast, cpu, info.data(), cells, events);
                pc = fast.pc;
                cycles = fast.cycles;
                remaining = fast.remaining;
                prev = fast.from;
                prevCycles = fast.n;
                if (remaining == 0) break;
            }
            const uint64_t steps = done + (budget - remaining);

            if (idle) {
                // The wait is charged to the instruction that started it. The step that ends it
                // is an interrupt's call, made from the address after that instruction.
                const unsigned w = unsigned(cpu.step());
                cycles += w;
                --remaining;
                if (cpu.inIdle()) {
                    cells[idleFrom].cycles += w;
                } else {
                    idle = false;
                    ++cells[idleResume].executions;
                    cells[idleResume].cycles += w;
                    prev = idleResume;
                    prevCycles = w;
                    pc = cpu.pc();
                }
                continue;
            }

            const uint8_t f = at[pc];
            if ((f & kAtVector) && steps > 0 && interruptTaken(cpu, prev, pc)) {
                // The last step was the interrupt's call, not the instruction at prev.
                --cells[prev].executions;
                cells[prev].cycles -= prevCycles;
                cells[pc].cycles += prevCycles;
                if (entryStep == steps - 1) --entries[entryFunction];
                trace.enterInterrupt(prev, cycles - prevCycles);
            }
            if (f & kAtUntil) {
                result.end = HeadlessEnd::Until;
                ended = true;
                break;
            }
            if ((f & kAtEntry) && steps > 0 && !(at[prev] & (kAtCall | kAtReturn | kAtJump))) {
                const uint32_t fi = map.functionAt(pc);
                const CodeMap::Function& fn = map.functions()[fi];
                if (prev < fn.start || prev > fn.end) {
                    ++entries[fi];
                    entryStep = steps;
                    entryFunction = fi;
                }
            }

            const uint8_t op = code[pc];
            const bool verdict = (f & kAtMovxWrite) && movxTarget(cpu, op) == kVerdictAddress;
            unsigned n;
            Cpu8051::Stop stop = Cpu8051::Stop::Limit;
            if (f & kAtStopCheck) {
                Cpu8051::RunOptions one;
                one.maxSteps = 1;
                one.stopAtSelfJump = true;
                one.stopAtIdle = true;
                const Cpu8051::RunResult r = cpu.run(one);
                n = unsigned(r.cycles);
                stop = r.stop;
            } else {
                n = unsigned(cpu.step());
            }
            ++cells[pc].executions;
            cells[pc].cycles += n;
            --remaining;
            cycles += n;
            const uint16_t next = cpu.pc();

            if (f & (kAtCall | kAtReturn | kAtJump)) {
                const bool interrupted = isInterruptVector(next) && interruptTaken(cpu, pc, next);
                const int64_t into = functionStarting(next);
                if ((f & kAtCall) && !interrupted) {
                    const uint16_t after = uint16_t(pc + (op == 0x12 ? 3 : 2));
                    trace.enterCall(pc, next, after, cycles);
                    if (into >= 0) ++entries[size_t(into)];
                }
                if ((f & kAtReturn) && !interrupted && !trace.leave(next, cycles) && into >= 0) {
                    ++entries[size_t(into)];
                    trace.redirect(uint32_t(into));
                }
                if ((f & kAtJump) && !interrupted && into >= 0) {
                    const CodeMap::Function& fn = map.functions()[size_t(into)];
                    if (pc < fn.start || pc > fn.end) {
                        ++entries[size_t(into)];
                        trace.redirect(uint32_t(into));
                    }
                }
            }
            if (verdict && !interruptTaken(cpu, pc, next)) {
                result.end = verdictEnd(cpu, result);
                ended = true;
            }
            switch (stop) {
            case Cpu8051::Stop::SelfJump: result.end = HeadlessEnd::SelfJump; ended = true; break;
            case Cpu8051::Stop::PowerDown: result.end = HeadlessEnd::PowerDown; ended = true; break;
            case Cpu8051::Stop::Idle:
                if (idleCanWake(cpu)) {
                    idle = true;
                    idleFrom = pc;
                    idleResume = next;
                } else {
                    result.end = HeadlessEnd::Idle;
                    ended = true;
                }
                break;
            default: break;
            }
            prev = pc;
            prevCycles = n;
            pc = next;
        }
        done += budget - remaining;
        result.steps = done;
        result.cycles = cycles;
        handOver(cpu, output);
    }
    trace.finish(cycles);
    return result;
}

}  // namespace

HeadlessResult runHeadless(Cpu8051& cpu, const HeadlessOptions& options, const Output& output) {
    cpu.setInterruptCallCycles(kInterruptCallCycles);
    if (!options.input.empty()) cpu.receiveSerial(options.input.data(), options.input.size());
    return options.trace ? runTraced(cpu, options, *options.trace, output) : runFree(cpu, options, output);
}

int headlessStatus(HeadlessEnd end) {
    switch (end) {
    case HeadlessEnd::Pass:
    case HeadlessEnd::Until: return kStatusPass;
    case HeadlessEnd::Fail: return kStatusFail;
    case HeadlessEnd::InstructionLimit:
    case HeadlessEnd::CycleLimit: return kStatusLimit;
    case HeadlessEnd::SelfJump:
    case HeadlessEnd::PowerDown:
    case HeadlessEnd::Idle: return kStatusNoVerdict;
    }
    return kStatusUsage;
}

const char* headlessEndName(HeadlessEnd end) {
    switch (end) {
    case HeadlessEnd::Pass: return "pass";
    case HeadlessEnd::Fail: return "fail";
    case HeadlessEnd::Until: return "until";
    case HeadlessEnd::SelfJump: return "self-jump";
    case HeadlessEnd::PowerDown: return "power-down";
    case HeadlessEnd::Idle: return "idle";
    case HeadlessEnd::InstructionLimit: return "instruction-limit";
    case HeadlessEnd::CycleLimit: return "cycle-limit";
    }
    return "";
}

const char* headlessEndText(HeadlessEnd end) {
    switch (end) {
    case HeadlessEnd::Pass: return "the program passed";
    case HeadlessEnd::Fail: return "the program failed";
    case HeadlessEnd::Until: return "reached the --until address";
    case HeadlessEnd::SelfJump: return "endless self-jump";
    case HeadlessEnd::PowerDown: return "power-down";
    case HeadlessEnd::Idle: return "idle with no interrupt to wake it";
    case HeadlessEnd::InstructionLimit: return "instruction limit reached";
    case HeadlessEnd::CycleLimit: return "cycle limit reached";
    }
    return "";
}

}  // namespace qmx::emu
