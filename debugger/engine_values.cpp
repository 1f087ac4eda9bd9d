// The engine's frames and values: the stack walk, the frames' arguments, C expressions as
// value trees whose children are read when asked for, and the program's variables by scope.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "code_flow.h"
#include "disassembler.h"
#include "engine.h"

namespace qmx::debugger {

namespace {

constexpr uint32_t kCode = 0xFF000000u;

// Formats a space code and an address as MemoryRef::text does, for the error messages of the
// target access below.
std::string spaceText(uint8_t space, uint32_t address) {
    MemoryRef r;
    r.space = space;
    r.address = address;
    return r.text();
}

// `text` can take a postfix operator (.member, [i]) without parentheses.
bool isPostfixable(const std::string& text) {
    // Only identifier characters, dots and brackets pass: "origin.x" and "path[1]" stay bare,
    // while "*p" or "p->next" fail because of '*', '-' and '>'.
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '[' || c == ']';
    });
}

// Parenthesising keeps a child's expression meaning the same thing once a suffix is appended: the
// member x of "*p" becomes "(*p).x", not "*p.x", which C reads as "*(p.x)".
std::string operand(const std::string& text) { return isPostfixable(text) ? text : "(" + text + ")"; }

// SDCC's spill locations ("sloc0") are the compiler's, not the program's.
bool isCompilerTemporary(const std::string& name) {
    // At least one character must follow the prefix and all of them must be digits: "sloc0" and
    // "sloc12" match, "sloc" and "slocal" do not.
    return name.size() > 4 && name.compare(0, 4, "sloc") == 0 &&
           std::all_of(name.begin() + 4, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

// ---- The stack ----------------------------------------------------------------------------------

Engine::Snapshot& Engine::snapshot() {
    // The snapshot is tied to the session's change count. After a run, write, reset or register
    // set, the next caller gets a fresh Snapshot with sp, psw and ram unset, so bytes read before
    // the change are not served again.
    if (snapshot_.changes != session_.changes()) {
        snapshot_ = Snapshot{};
        snapshot_.changes = session_.changes();
    }
    return snapshot_;
}

// One read of internal RAM up to SP: the stack and, below it, the registers and the data
// variables, which the frames' arguments are then read from.
bool Engine::readStack(uint32_t* sp, std::vector<uint8_t>* stack) {
    *sp = readSfr(0x81);
    // SP is read on every call, but RAM 0..SP only once per snapshot. The caller always receives
    // its own copy of those bytes.
    Snapshot& s = snapshot();
    if (!s.ramRead) {
        // The size is SP + 1 so that the byte at SP, the top of the stack, is included: SP 0x2F
        // reads the 48 bytes 0x00..0x2F.
        std::vector<uint8_t> ram(*sp + 1, 0);
        // A failed read leaves ramRead false, so the next call tries the target again instead of
        // keeping an empty stack.
        if (session_.read(0xF3000000u, ram.data(), *sp + 1) != 0) return false;
        s.ram = std::move(ram);
        s.ramRead = true;
    }
    *stack = s.ram;
    return true;
}

std::optional<uint8_t> Engine::framePointerOf(const cdb::Function& f, uint32_t slot) {
    // A frame pointer can only be derived when the function has a start address and _bp's address
    // is known. Interrupt routines are excluded.
    if (!f.start || !symbols_.framePointer || f.isr) return std::nullopt;
    // PUSH _bp; MOV _bp,SP
    uint8_t b[5];
    codeBytes(*f.start, b, 5);
    const uint8_t bp = static_cast<uint8_t>(*symbols_.framePointer);
    // The bytes must be exactly PUSH direct (0xC0, bp) followed by MOV direct,direct from SP
    // (0x85, 0x81, bp). Any other prologue gives no frame pointer.
    if (b[0] != 0xC0 || b[1] != bp || b[2] != 0x85 || b[3] != 0x81 || b[4] != bp) return std::nullopt;
    // The prologue pushed the caller's _bp one byte above the return address and then copied SP
    // into _bp. For a return address whose high byte is at 0x21, this frame's _bp is 0x22.
    return static_cast<uint8_t>(slot + 1);
}

// The return address of the frame of `f` whose stack top is `sp` (its slot in `slot`): the
// first pair of stack bytes, from the top down, that follows a call of `f` (any code address
// for an interrupt function), read from `stack` (idata 0..sp).
std::optional<uint32_t> Engine::returnAddress(const cdb::Function& f, uint32_t pc, uint32_t sp,
                                              const std::vector<uint8_t>& stack, uint32_t* slot) {
    // The scan needs SP and the byte below it inside the RAM that was read. An SP of 0, or one
    // beyond `stack`, gives no return address.
    if (!f.start || sp < 1 || sp >= stack.size()) return std::nullopt;
    if (f.isr) {
        // The interrupt pushed the return address, then the prologue pushed registers: count
        // the PUSHes (and the bank switch) it has run.
        uint32_t at = *f.start, pushes = 0;
        // At most 24 prologue instructions are walked, and only those before the PC. Each PUSH is
        // counted and MOV PSW,#imm is passed over; any other instruction ends the count. At the
        // routine's first instruction nothing has been pushed yet.
        for (int n = 0; n < 24 && at < pc; ++n) {
            uint8_t b[3];
            codeBytes(at, b, 3);
            if (b[0] == 0xC0) ++pushes;
            else if (!(b[0] == 0x75 && b[1] == 0xD0)) break;  // MOV PSW,#bank
            at += static_cast<uint32_t>(instructionLength(b[0]));
        }
        if (sp < pushes + 1) return std::nullopt;
        // Worked example: SP 0x30 with three PUSHes already run puts the return address's high
        // byte at 0x2D and its low byte at 0x2C.
        const uint32_t high = sp - pushes;
        *slot = high;
        // A call pushes the low byte first, so the high byte of the return address sits at the
        // higher address.
        return stack[high - 1] | (uint32_t(stack[high]) << 8);
    }
    // The scan goes from the top of the stack downward and takes the first pair that qualifies. It
    // stops at slot 8, so bytes below address 7 are never taken as a return address.
    for (uint32_t high = sp; high >= 8; --high) {
        const uint32_t r = stack[high - 1] | (uint32_t(stack[high]) << 8);
        // A value under 3 cannot be the address right after a three-byte call.
        if (r < 3) continue;
        // A return address is in the program: bytes that point elsewhere are not one, and
        // are not worth a read of code memory on the line.
        if (image_ && !(image_->covered[(r - 1) & 0xFFFF] && image_->covered[(r - 2) & 0xFFFF])) continue;
        uint8_t b[3];
        codeBytes(r - 3, b, 3);
        // Checks for an LCALL: opcode 0x12 whose 16-bit absolute operand is f's start, ending
        // right at r.
        bool calls = b[0] == 0x12 && ((uint32_t(b[1]) << 8) | b[2]) == *f.start;
        if (!calls) {
            codeBytes(r - 2, b, 2);
            // Otherwise checks for the two-byte ACALL form, whose target code::branchTarget
            // computes from the instruction's own address r - 2.
            calls = (b[0] & 0x1F) == 0x11 && code::branchTarget(b, r - 2) == *f.start;
        }
        if (calls) {
            *slot = high;
            return r;
        }
    }
    return std::nullopt;
}

Result<std::vector<Frame>> Engine::frames(int max) {
    using R = Result<std::vector<Frame>>;
    // A running target cannot be walked.
    if (session_.running()) return R::fail("The target is running.");
    // The PC and the stack are read once. Every level of the walk works on this same copy.
    uint32_t pc = this->pc();
    uint32_t sp = 0;
    std::vector<uint8_t> stack;
    if (!readStack(&sp, &stack)) return R::fail("Cannot read the stack.");
    std::vector<Frame> out;
    // framePcs_ and frameBps_ are rebuilt level by level in step with `out`, so index N always
    // describes frame N.
    framePcs_.clear();
    frameBps_.clear();
    const cdb::Function* f = symbols_.functionAt(pc);
    uint32_t top = sp;
    for (int level = 0; level < max; ++level) {
        Frame frame;
        frame.level = level;
        frame.pc = pc;
        frame.function = f ? f->name : "";
        frame.place = placeOf(pc);
        out.push_back(frame);
        framePcs_.push_back(pc);
        // Each level starts with no saved _bp. Level 0 keeps it that way, so its reads go to the
        // live _bp.
        frameBps_.emplace_back();
        if (!f) break;
        uint32_t slot = 0;
        const std::optional<uint32_t> ret = returnAddress(*f, pc, top, stack, &slot);
        // The walk ends where no caller is found. It also ends when slot is below 2, since top =
        // slot - 2 would wrap around.
        if (!ret || slot < 2) break;
        // The innermost frame's _bp is the live one (its prologue may not have run yet).
        if (level > 0) frameBps_.back() = framePointerOf(*f, slot);
        pc = *ret;
        // The caller's stack top lies just below the two return-address bytes: slot 0x2D gives top
        // 0x2B.
        top = slot - 2;
        f = symbols_.functionAt(pc);
    }
    // Arguments are read only after the walk. arguments() then finds framePcs_ long enough and
    // does not start a second walk.
    for (Frame& frame : out)
        if (!frame.function.empty()) frame.arguments = arguments(frame.level);
    return {out, {}};
}

// ---- Evaluators -------------------------------------------------------------------------------

TargetAccess Engine::targetAccess(std::optional<uint8_t> framePointer) {
    TargetAccess access;
    // A read is answered by the first source that has it. The order is: the running check, the
    // outer frame's _bp, the RAM snapshot, the loaded image, and finally the target.
    access.read = [this, framePointer](uint8_t space, uint32_t address, uint8_t* out, uint32_t count, std::string* error) {
        if (session_.running() && space != 0xFF) {
            *error = "The target is running: only code memory can be read.";
            return false;
        }
        // A one-byte data read of _bp's own address yields the outer frame's saved value. An outer
        // reentrant frame's locals are then addressed from that frame, not from the live _bp.
        if (framePointer && space == 0xF0 && count == 1 && symbols_.framePointer && address == *symbols_.framePointer) {
            *out = *framePointer;
            return true;
        }
        // Internal RAM that was read since the target last changed (registers, data
        // variables, the stack) is answered from that read.
        const bool ram = space == 0xF3 || (space == 0xF0 && address + count <= 0x80);
        if (ram && !session_.running()) {
            const Snapshot& s = snapshot();
            // The snapshot answers only when every requested byte lies within 0..SP. Anything
            // beyond it goes to the target.
            if (s.ramRead && address + count <= s.ram.size()) {
                std::copy_n(s.ram.begin() + address, count, out);
                return true;
            }
        }
        if (space == 0xFF && image_) {
            bool all = true;
            // The image answers only when every byte of the range is covered. A partly covered
            // range is read from the target in full.
            for (uint32_t i = 0; i < count && all; ++i) all = image_->covered[(address + i) & 0xFFFF];
            if (all) {
                for (uint32_t i = 0; i < count; ++i) out[i] = image_->data[(address + i) & 0xFFFF];
                return true;
            }
        }
        // The space code becomes the top byte and the address is masked to 16 bits: space 0x01 at
        // 0x0100 is requested as 0x01000100.
        const uint32_t status = session_.read((uint32_t(space) << 24) | (address & 0xFFFF), out, count);
        if (status != 0) {
            *error = "Cannot access memory at address " + spaceText(space, address) + ": " + memoryStatusText(status) + ".";
            return false;
        }
        return true;
    };
    access.write = [this](uint8_t space, uint32_t address, const uint8_t* in, uint32_t count, std::string* error) {
        if (session_.running()) {
            *error = "The target is running.";
            return false;
        }
        const uint32_t full = (uint32_t(space) << 24) | (address & 0xFFFF);
        // Code space is written through writeCode and every other space through write. The
        // snapshot is not patched here: the write advances the session's change count, so the next
        // snapshot() starts empty.
        const uint32_t status = space == 0xFF ? session_.writeCode(full, in, count) : session_.write(full, in, count);
        if (status != 0) {
            *error = "Cannot write " + spaceText(space, address) + ": " + memoryStatusText(status) + ".";
            return false;
        }
        return true;
    };
    access.registerValue = [this](const std::string& name) -> std::optional<uint32_t> {
        std::string n;
        // Register names are matched without regard to case, so "R3", "DPTR" and "Acc" work too.
        for (char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (n == "pc") return pc();
        if (n == "sp") return readSfr(0x81);
        if (n == "a" || n == "acc") return readSfr(0xE0);
        if (n == "b") return readSfr(0xF0);
        if (n == "psw") return readSfr(0xD0);
        if (n == "dptr") return readSfr(0x82) | (uint32_t(readSfr(0x83)) << 8);
        if (n.size() == 2 && n[0] == 'r' && n[1] >= '0' && n[1] <= '7') {
            // R0..R7 live in the bank that PSW bits 3 and 4 select. With PSW 0x08, r3 reads
            // internal RAM address 8 + 3 = 11.
            const uint32_t at = (readSfr(0xD0) & 0x18) + uint32_t(n[1] - '0');
            const Snapshot& s = snapshot();
            if (s.ramRead && at < s.ram.size()) return s.ram[at];
            uint8_t v = 0;
            session_.read(0xF0000000u | at, &v, 1);
            return v;
        }
        return std::nullopt;
    };
    return access;
}

Evaluator Engine::evaluatorFor(int frame) {
    uint32_t at = 0;
    if (!session_.running()) {
        // For an outer frame that the last walk did not reach, a walk of frame + 1 levels is made.
        // If the stack is shallower than that, the innermost PC is used instead.
        if (frame > 0 && static_cast<size_t>(frame) >= framePcs_.size()) frames(frame + 1);
        at = frame > 0 && static_cast<size_t>(frame) < framePcs_.size() ? framePcs_[frame] : pc();
    }
    // Only outer frames get a saved _bp; frame 0 reads the live one.
    const std::optional<uint8_t> bp =
        frame > 0 && static_cast<size_t>(frame) < frameBps_.size() ? frameBps_[frame] : std::nullopt;
    return evaluatorAt(at, bp);
}

Evaluator Engine::evaluatorAt(uint32_t at, std::optional<uint8_t> framePointer) {
    const bool idle = !session_.running();
    // When the symbols do not name _bp and the target is stopped, the first 8 instructions of the
    // function at `at` are searched for MOV direct,SP. The direct address found is kept in
    // symbols_ for every later evaluator and for framePointerOf.
    if (!symbols_.framePointer && idle)
        if (const cdb::Function* f = symbols_.functionAt(at)) {
            // A reentrant function's prologue sets its frame pointer: MOV _bp,SP.
            uint32_t a = *f->start;
            for (int n = 0; n < 8 && a <= *f->end; ++n) {
                uint8_t b[3];
                codeBytes(a, b, 3);
                if (b[0] == 0x85 && b[1] == 0x81) {
                    symbols_.framePointer = b[2];
                    break;
                }
                a += static_cast<uint32_t>(instructionLength(b[0]));
            }
        }
    // The register bank comes from PSW bits 3 and 4 (PSW 0x10 gives bank 2). It is 0 while the
    // target runs or when no symbols are loaded.
    const int bank = idle && !symbols_.empty() ? (readSfr(0xD0) >> 3) & 3 : 0;
    const cdb::Function* scope = idle ? symbols_.functionAt(at) : nullptr;
    Evaluator e(symbols_, targetAccess(framePointer), scope, bank);
    // Only at the exact first instruction of a non-interrupt function is the evaluator told the
    // first parameter's name, through atEntryOf.
    if (scope && at == *scope->start && !scope->isr) {
        const std::vector<std::string> parameters = parameterNames(*scope);
        if (!parameters.empty()) e.atEntryOf(parameters.front());
    }
    return e;
}

// ---- Values -----------------------------------------------------------------------------------

VariableView Engine::view(Evaluator& e, Value v, const std::string& name, const std::string& expression, char format,
                          int frame) {
    // An outer frame's registers belong to the functions it called by now.
    if (frame > 0 && v.where == Value::Registers) {
        // A register value seen from an outer frame is shown as "<optimized out>" rather than as
        // the callee's current register contents.
        v.where = Value::Nowhere;
        v.why = "<optimized out>";
    }
    VariableView out;
    out.name = name;
    out.expression = expression;
    out.type = e.typeOf(v);
    std::string error;
    std::optional<std::string> text = e.format(v, format, &error);
    // A value that cannot be formatted shows its error in angle brackets. A pointer in that state
    // is also given no child below.
    out.text = text ? *text : "<" + error + ">";
    // The memory view covers at least one byte, even for a value whose size reads as 0.
    if (v.where == Value::Memory) out.memory = MemoryRef{v.space, v.address, std::max<uint32_t>(1, e.sizeOf(v))};
    // v.from selects the element of the type chain that is this value's own type. An index past
    // the chain counts as Void.
    const cdb::TypeElement::Kind kind = v.from < v.type.chain.size() ? v.type.chain[v.from].kind : cdb::TypeElement::Void;
    const bool aggregate = kind == cdb::TypeElement::Struct || kind == cdb::TypeElement::Array || kind == cdb::TypeElement::Function;
    // Structs, arrays and functions cannot be set as a whole. Only scalars in memory, registers or
    // bits can.
    out.settable = !aggregate && (v.where == Value::Memory || v.where == Value::Registers || v.where == Value::Bit);
    if (kind == cdb::TypeElement::Struct && v.where == Value::Memory) {
        if (const cdb::Struct* s = e.structOf(v)) out.namedChildren = static_cast<uint32_t>(s->members.size());
    } else if (kind == cdb::TypeElement::Array && v.where == Value::Memory) {
        out.indexedChildren = v.type.chain[v.from].count;
    } else if (v.type.isPointer(v.from) && v.from + 1 < v.type.chain.size()) {
        const cdb::TypeElement::Kind target = v.type.chain[v.from + 1].kind;
        // A pointer gets one named child, its target, unless it points to void or to a function.
        if (target != cdb::TypeElement::Void && target != cdb::TypeElement::Function && text) out.namedChildren = 1;
    }
    if (out.namedChildren || out.indexedChildren) {
        handles_.push_back({v, expression, frame});
        // The ref is the handle's 1-based position, so 0 keeps meaning "no children".
        out.ref = static_cast<int64_t>(handles_.size());
    }
    return out;
}

Result<VariableView> Engine::evaluate(const std::string& expression, char format, int frame) {
    Evaluator e = evaluatorFor(frame);
    std::string error;
    std::optional<Value> v = e.evaluate(expression, &error);
    if (!v) return Result<VariableView>::fail(error);
    return {view(e, *v, expression, expression, format, frame), {}};
}

std::vector<VariableView> Engine::children(int64_t ref, uint32_t start, uint32_t count, char format) {
    std::vector<VariableView> out;
    if (ref < 1 || static_cast<size_t>(ref) > handles_.size()) return out;
    // The handle is copied because view() below appends to handles_, which could reallocate the
    // vector and leave a reference dangling.
    const Handle h = handles_[static_cast<size_t>(ref - 1)];
    Evaluator e = evaluatorFor(h.frame);
    const Value& v = h.value;
    const cdb::TypeElement::Kind kind = v.from < v.type.chain.size() ? v.type.chain[v.from].kind : cdb::TypeElement::Void;
    std::string error;
    if (const cdb::Struct* s = e.structOf(v)) {
        // `start` and `count` page through the children. A member or element that fails to read is
        // skipped, so fewer than `count` may come back; for int[12], start 10 and count 5 yield
        // [10] and [11].
        for (size_t i = start; i < s->members.size() && out.size() < count; ++i) {
            const cdb::Member& m = s->members[i];
            if (std::optional<Value> c = e.member(v, m.name, &error))
                out.push_back(view(e, *c, m.name, operand(h.expression) + "." + m.name, format, h.frame));
        }
    } else if (kind == cdb::TypeElement::Array) {
        const uint32_t n = v.type.chain[v.from].count;
        for (uint32_t i = start; i < n && out.size() < count; ++i) {
            const std::string index = "[" + std::to_string(i) + "]";
            if (std::optional<Value> c = e.element(v, i, &error))
                out.push_back(view(e, *c, index, operand(h.expression) + index, format, h.frame));
        }
    } else if (v.type.isPointer(v.from) && start == 0 && count > 0) {
        if (std::optional<Value> c = e.dereference(v, &error)) {
            // The handle "p->next" yields the child expression "*(p->next)".
            const std::string expression = "*" + operand(h.expression);
            out.push_back(view(e, *c, expression, expression, format, h.frame));
        }
    }
    return out;
}

Result<VariableView> Engine::assign(const std::string& target, const std::string& value, char format, int frame) {
    using R = Result<VariableView>;
    Evaluator e = evaluatorFor(frame);
    std::string error;
    std::optional<Value> place = e.evaluate(target, &error);
    if (!place) return R::fail(error);
    // The target is rejected before the value expression is evaluated.
    if (frame > 0 && place->where == Value::Registers)
        return R::fail("An outer frame's registers are not saved: " + target + " cannot be set there.");
    std::optional<Value> v = e.evaluate(value, &error);
    if (!v) return R::fail(error);
    // The value is reduced to an integer, because the evaluator stores only integers.
    std::optional<int64_t> n = e.integer(*v, &error);
    if (!n) return R::fail(error);
    if (!e.assign(*place, *n, &error)) return R::fail(error);
    // The place is viewed again after the store, so the text shows the stored bytes.
    return {view(e, *place, target, target, format, frame), {}};
}

std::optional<VariableView> Engine::returnValue(const cdb::Function& f) {
    // chain[1] is the return type. A chain too short for it, or a void return, gives no value.
    if (f.type.chain.size() < 2 || f.type.chain[1].kind == cdb::TypeElement::Void) return std::nullopt;
    // SDCC returns a value in DPL, DPH, B and A, from its least significant byte on.
    Value v;
    v.type = f.type;
    v.from = 1;
    v.module = f.module;
    const uint8_t regs[4] = {0x82, 0x83, 0xF0, 0xE0};
    // At most 4 bytes are taken. A long fills DPL, DPH, B and A, in that order.
    const uint32_t size = std::min<uint32_t>(4, cdb::sizeFrom(f.type, 1, symbols_.info().structs, f.module));
    // DPTR and A come from the driver's copy of the registers, which it reloaded at the stop;
    // only B costs a read.
    uint8_t bytes[4] = {};
    uint8_t dptr[4] = {}, acc[4] = {};
    const bool copied = session_.driver().AG_RegAcc(1, 0x18, dptr) == 0 && session_.driver().AG_RegAcc(1, 0x14, acc) == 0;
    for (uint32_t i = 0; i < size; ++i)
        bytes[i] = !copied || i == 2 ? readSfr(regs[i]) : i < 2 ? dptr[i] : acc[0];
    uint64_t u = 0;
    for (uint32_t i = 0; i < size; ++i) u |= uint64_t(bytes[i]) << (8 * i);
    int64_t n = static_cast<int64_t>(u);
    // A signed value is sign-extended from its top bit: a 2-byte int returning 0xFFFE becomes -2.
    if (!f.type.isUnsigned && size && size < 8 && (u >> (8 * size - 1)) & 1) n = static_cast<int64_t>(u | (~0ull << (8 * size)));
    v.literal = n;
    Evaluator e = evaluator();
    return view(e, v, "return", f.name + "()", 0, 0);
}

// ---- Variables by scope -----------------------------------------------------------------------

// The names in the parameter list of `f`'s definition, from its source text: SDCC's records
// do not tell a parameter from a local.
std::vector<std::string> Engine::parameterNames(const cdb::Function& f) const {
    std::vector<std::string> names;
    const std::optional<LineRange> first = symbols_.firstLineOf(f);
    if (!first) return names;
    std::string text;
    const uint32_t from = first->line > 4 ? first->line - 4 : 1;
    for (uint32_t l = from; l <= first->line + 2; ++l)
        if (std::optional<std::string> line = symbols_.sourceLine(first->file, l)) text += *line + "\n";
    // The names of a parameter list, or nothing when the list is not a declaration's (a call
    // of the function, as a recursive one makes near its definition: "n - 1").
    auto declared = [](const std::string& list, bool* isDeclaration) {
        std::vector<std::string> out;
        *isDeclaration = true;
        size_t begin = 0;
        // The `<=` makes the piece after the last comma count too. An empty list "()" yields one
        // empty piece and no names.
        while (begin <= list.size()) {
            size_t end = list.find(',', begin);
            if (end == std::string::npos) end = list.size();
            std::string piece = list.substr(begin, end - begin);
            const size_t bracket = piece.find('[');
            // Array brackets are cut off, so "char buf[8]" yields "buf".
            if (bracket != std::string::npos) piece.resize(bracket);
            size_t b = piece.size();
            while (b > 0 && std::isspace(static_cast<unsigned char>(piece[b - 1]))) --b;
            size_t a = b;
            while (a > 0 && (std::isalnum(static_cast<unsigned char>(piece[a - 1])) || piece[a - 1] == '_')) --a;
            const std::string name = piece.substr(a, b - a);
            size_t before = a;
            while (before > 0 && std::isspace(static_cast<unsigned char>(piece[before - 1]))) --before;
            // A name counts as declared only when an identifier character or '*' precedes it:
            // "unsigned char *p" gives "p". "n - 1" gives "1", which starts with a digit, so the
            // list is taken for a call.
            const bool typed = before > 0 && (std::isalnum(static_cast<unsigned char>(piece[before - 1])) ||
                                              piece[before - 1] == '_' || piece[before - 1] == '*');
            if (!name.empty() && name != "void") {
                if (!typed || std::isdigit(static_cast<unsigned char>(name[0]))) *isDeclaration = false;
                else out.push_back(name);
            }
            begin = end + 1;
        }
        return out;
    };
    // Every whole-word occurrence of the name followed by '(' is tried. The last list that looks
    // like a declaration wins; "(void)" counts as a declaration with no names.
    for (size_t pos = text.find(f.name); pos != std::string::npos; pos = text.find(f.name, pos + 1)) {
        const bool startsWord = pos == 0 || !(std::isalnum(static_cast<unsigned char>(text[pos - 1])) || text[pos - 1] == '_');
        size_t after = pos + f.name.size();
        while (after < text.size() && std::isspace(static_cast<unsigned char>(text[after]))) ++after;
        if (!startsWord || after >= text.size() || text[after] != '(') continue;
        const size_t close = text.find(')', after);
        if (close == std::string::npos) continue;
        bool isDeclaration = false;
        std::vector<std::string> list = declared(text.substr(after + 1, close - after - 1), &isDeclaration);
        if (isDeclaration) names = std::move(list);
    }
    return names;
}

std::vector<VariableView> Engine::arguments(int frame, char format) {
    std::vector<VariableView> out;
    if (session_.running()) return out;
    // An outer frame not yet known triggers a walk, as in evaluatorFor.
    if (frame > 0 && static_cast<size_t>(frame) >= framePcs_.size()) frames(frame + 1);
    const uint32_t at = frame > 0 && static_cast<size_t>(frame) < framePcs_.size() ? framePcs_[frame] : pc();
    const cdb::Function* f = symbols_.functionAt(at);
    if (!f) return out;
    Evaluator e = evaluatorFor(frame);
    for (const std::string& name : parameterNames(*f)) {
        std::string error;
        // A parameter whose name does not evaluate in this frame is left out instead of failing
        // the list.
        if (std::optional<Value> v = e.evaluate(name, &error)) out.push_back(view(e, *v, name, name, format, frame));
    }
    return out;
}

std::vector<VariableView> Engine::locals(int frame, char format) {
    // The arguments come first, and their names are skipped below so that no parameter appears
    // twice.
    std::vector<VariableView> out = arguments(frame, format);
    if (session_.running()) return out;
    const uint32_t at = frame > 0 && static_cast<size_t>(frame) < framePcs_.size() ? framePcs_[frame] : pc();
    const cdb::Function* f = symbols_.functionAt(at);
    if (!f) return out;
    Evaluator e = evaluatorFor(frame);
    for (const cdb::Symbol& s : symbols_.info().symbols) {
        // Only this function's local records are taken, without the compiler's sloc spill slots.
        if (s.scope != cdb::Scope::Local || s.function != f->name || isCompilerTemporary(s.name)) continue;
        if (std::any_of(out.begin(), out.end(), [&](const VariableView& v) { return v.name == s.name; })) continue;
        std::string error;
        if (std::optional<Value> v = e.evaluate(s.name, &error)) out.push_back(view(e, *v, s.name, s.name, format, frame));
    }
    return out;
}

std::vector<VariableView> Engine::globals(char format) {
    std::vector<VariableView> out;
    if (session_.running()) return out;
    Evaluator e = evaluator();
    // The function at the PC is the scope used to decide which file's static a name refers to.
    const cdb::Function* scope = symbols_.functionAt(pc());
    for (const cdb::Symbol& s : symbols_.info().symbols) {
        if (s.scope == cdb::Scope::Local) continue;
        if (s.space == cdb::Space::Sfr || s.space == cdb::Space::Sbit) continue;  // the SFRs have their own scope
        // Names starting "__str_" and compiler spill slots are skipped.
        if (s.name.rfind("__str_", 0) == 0 || isCompilerTemporary(s.name)) continue;
        // A static of another file is hidden from here by the name it shares with this one's.
        if (symbols_.variable(s.name, scope) != &s) continue;
        std::string error;
        // Globals are always viewed from frame 0.
        if (std::optional<Value> v = e.evaluate(s.name, &error)) out.push_back(view(e, *v, s.name, s.name, format, 0));
    }
    return out;
}

}  // namespace qmx::debugger
