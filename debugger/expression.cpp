/*
 * Evaluates C-like debugger expressions against an 8051 target, then formats results as text and
 * assigns numbers back. Evaluator::evaluate hands the text to the nested recursive-descent Parser.
 * Its methods run from lowest precedence (expression, with its @ suffix) through the logical,
 * comparison, additive, multiplicative, unary and postfix levels down to primary and variable
 * lookup. Each level yields a Value that records where the data lives (a literal, memory in one
 * space, register addresses, a bit, or nowhere with a reason) and a type chain read from index
 * `from` on. Reads go through fetch and integer, which call the TargetAccess callbacks, and the
 * frame pointer read for the first stack variable is cached in bp_ for later lookups.
 */
#include "expression.h"
#include "sfr.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace qmx::debugger {

using cdb::TypeElement;

namespace {

// Space identifiers handed to the TargetAccess read and write callbacks. hostSpaceOf maps
// debug-info spaces onto them, addressOf turns them into pointer kinds, and dereference turns
// pointer kinds back into them.
constexpr uint8_t kCode = 0xFF, kData = 0xF0, kIdata = 0xF3, kXdata = 0x01, kPdata = 0xFE;

// Builds a one-element type chain for a plain scalar. Literals, character constants and results of
// arithmetic all get their type here.
cdb::Type scalarType(TypeElement::Kind kind, uint32_t size, bool isUnsigned) {
    cdb::Type t;
    t.size = size;
    t.isUnsigned = isUnsigned;
    TypeElement e;
    e.kind = kind;
    t.chain.push_back(e);
    return t;
}

// Every computed number gets its type here, by magnitude rather than by C's conversion rules. For
// example, 100 becomes a 2-byte Int and 40000 becomes a 4-byte Long, so 200*200 yields a Long.
Value literal(int64_t n) {
    Value v;
    const bool isLong = n > 32767 || n < -32768;
    v.type = scalarType(isLong ? TypeElement::Long : TypeElement::Int, isLong ? 4 : 2, false);
    v.literal = n;
    return v;
}

// Lists the six pointer kinds. Pointers are read as unsigned and are not sign-extended by cast.
bool isPointerKind(TypeElement::Kind k) {
    return k == TypeElement::GenericPointer || k == TypeElement::CodePointer || k == TypeElement::XdataPointer ||
           k == TypeElement::DataPointer || k == TypeElement::IdataPointer || k == TypeElement::PdataPointer;
}

// Returns the byte width a pointer kind occupies on the target. Generic pointers use 3 bytes
// because the top byte tags the space; code and xdata pointers use 2; every other kind uses 1.
uint32_t pointerSize(TypeElement::Kind k) {
    if (k == TypeElement::GenericPointer) return 3;
    if (k == TypeElement::CodePointer || k == TypeElement::XdataPointer) return 2;
    return 1;
}

// Renders one byte as it would appear inside C quotes. Common escapes use their backslash form,
// printable ASCII appears as itself, and anything else becomes a three-digit octal escape, so 0x01
// becomes \001.
std::string charText(uint8_t c) {
    char buf[16];
    switch (c) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\\': return "\\\\";
    case '\'': return "\\'";
    default: break;
    }
    if (c >= 0x20 && c < 0x7F) return std::string(1, static_cast<char>(c));
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    return buf;
}

// Pads the value to two hex digits per byte, so v=0x1A with bytes=2 gives "0x001A".
std::string hexOf(uint64_t v, uint32_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*llX", int(bytes * 2), static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

// Returns 0 for a space with no host equivalent; variable() treats that as "not in memory" and
// reports the symbol as optimized out. Bit-addressable and SFR symbols are read as plain data
// bytes.
uint8_t hostSpaceOf(cdb::Space space) {
    switch (space) {
    case cdb::Space::Code:
    case cdb::Space::CodeStatic: return kCode;
    case cdb::Space::Data:
    case cdb::Space::BitAddressable:
    case cdb::Space::Sfr: return kData;
    case cdb::Space::Idata:
    case cdb::Space::InternalStack: return kIdata;
    case cdb::Space::Xdata: return kXdata;
    case cdb::Space::ExternalStack: return kPdata;
    default: return 0;
    }
}

// The TargetAccess is taken by value and moved in. `bank` selects which register bank R0-R7
// resolve into, and `scope` is the function whose locals and module the lookups use.
Evaluator::Evaluator(const ProgramSymbols& symbols, TargetAccess access, const cdb::Function* scope, int bank)
    : symbols_(symbols), access_(std::move(access)), scope_(scope), bank_(bank) {}

// A type chain that has run out yields 0. A struct's size is the furthest end of any member; for
// example, members at offset 0 (size 2) and offset 2 (size 1) give 3. An unknown struct gives 0,
// and every other type is delegated to cdb::sizeFrom.
uint32_t Evaluator::sizeOf(const Value& v) const {
    if (v.from >= v.type.chain.size()) return 0;
    if (v.type.chain[v.from].kind == TypeElement::Struct) {
        const cdb::Struct* s = symbols_.structNamed(v.type.chain[v.from].structName, v.module);
        uint32_t size = 0;
        if (s)
            for (const cdb::Member& m : s->members) size = std::max(size, m.offset + m.type.size);
        return size;
    }
    return cdb::sizeFrom(v.type, v.from, symbols_.info().structs, v.module);
}

// The buffer is always resized to sizeOf(v) and zero-filled before being filled in, so callers may
// index it up to that size even after a partial read.
bool Evaluator::fetch(const Value& v, std::vector<uint8_t>* bytes, std::string* error) {
    const uint32_t size = sizeOf(v);
    bytes->assign(size, 0);
    switch (v.where) {
    case Value::Literal:
        // A literal is stored little-endian, so only its low 8 bytes can be given; any bytes
        // beyond those stay zero.
        for (uint32_t i = 0; i < size && i < 8; ++i) (*bytes)[i] = static_cast<uint8_t>(uint64_t(v.literal) >> (8 * i));
        return true;
    case Value::Memory:
        if (size == 0) return true;
        // Reads larger than 64 KiB are refused before touching the target.
        if (size > 0x10000) {
            *error = "The value is too large to read.";
            return false;
        }
        return access_.read(v.space, v.address, bytes->data(), size, error);
    case Value::Registers:
        // Each register byte is a separate 1-byte read from data space at the address recorded in
        // registerBytes, least significant first.
        if (v.registerBytes.size() < size) {
            *error = "The value's registers do not hold all of it.";
            return false;
        }
        for (uint32_t i = 0; i < size; ++i)
            if (!access_.read(kData, v.registerBytes[i], &(*bytes)[i], 1, error)) return false;
        return true;
    case Value::Bit: {
        // Bit addresses below 0x80 live in the bit-addressable bytes starting at 0x20; higher ones
        // belong to the SFR whose address is the bit address with its low three bits cleared. For
        // example, bit 0x0B reads bit 3 of byte 0x21, and bit 0xE2 reads bit 2 of byte 0xE0.
        const uint32_t byte = v.address < 0x80 ? 0x20 + v.address / 8 : (v.address & 0xF8);
        uint8_t b = 0;
        if (!access_.read(kData, byte, &b, 1, error)) return false;
        bytes->assign(1, static_cast<uint8_t>((b >> (v.address & 7)) & 1));
        return true;
    }
    case Value::Nowhere:
        *error = v.why;
        return false;
    }
    return false;
}

// Gives a scalar as a 64-bit integer. Literals return directly; everything else is fetched and
// assembled little-endian from at most 8 bytes. Aggregates, functions, floats and void are
// refused.
std::optional<int64_t> Evaluator::integer(const Value& v, std::string* error) {
    if (v.where == Value::Literal) return v.literal;
    if (v.from >= v.type.chain.size()) {
        *error = "The value has no type.";
        return std::nullopt;
    }
    const TypeElement::Kind k = v.type.chain[v.from].kind;
    if (k == TypeElement::Struct || k == TypeElement::Array || k == TypeElement::Function ||
        k == TypeElement::Float || k == TypeElement::Void) {
        *error = "The value is not an integer.";
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    if (!fetch(v, &bytes, error)) return std::nullopt;
    uint64_t u = 0;
    for (size_t i = 0; i < bytes.size() && i < 8; ++i) u |= uint64_t(bytes[i]) << (8 * i);
    // A bitfield's bits are extracted from the assembled bytes and are never sign-extended. For
    // example, with bitOffset 3 and bitWidth 2, byte 0xD8 gives (0xD8>>3)&3 = 3.
    if (k == TypeElement::BitField) {
        const TypeElement& e = v.type.chain[v.from];
        u = (u >> e.bitOffset) & ((1ull << e.bitWidth) - 1);
        return static_cast<int64_t>(u);
    }
    // Sign extension copies the top bit of the last fetched byte upward. For example, bytes {0xFE,
    // 0xFF} for a signed int give 0xFFFE, which extends to -2. Pointers and bit types are never
    // extended.
    const bool isSigned = !v.type.isUnsigned && !isPointerKind(k) && k != TypeElement::Sbit && k != TypeElement::Bit;
    if (isSigned && !bytes.empty() && bytes.size() < 8 && (bytes.back() & 0x80))
        u |= ~uint64_t(0) << (8 * bytes.size());
    return static_cast<int64_t>(u);
}

std::string Evaluator::typeOf(const Value& v) const { return cdb::typeName(v.type, v.from); }

// ---- Parsing -----------------------------------------------------------------------------------

struct Evaluator::Parser {
    // The evaluator whose symbols, target access and caches the parser uses.
    Evaluator& e;
    // The text being parsed, held by reference, so it must outlive the parser; helper entry points
    // pass the static kNoText.
    const std::string& s;
    // Cursor into s; the parse methods advance it, and some rewind it to retry another reading.
    size_t at = 0;
    // Receives the first failure message; the caller supplies it and clears it first.
    std::string* error;
    int skipping = 0;  // > 0 inside the right side of && or || whose value is not needed

    // Keeps only the first message so an inner, more precise failure is not overwritten by outer
    // ones. Returning false lets callers write `return fail(...), std::nullopt`.
    bool fail(const std::string& what) {
        if (error->empty()) *error = what;
        return false;
    }
    void blank() {
        while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
    }
    // Skips whitespace, then consumes `op` only when the text continues with exactly those
    // characters; otherwise `at` is left after the skipped blanks.
    bool take(const char* op) {
        blank();
        const size_t n = std::strlen(op);
        if (s.compare(at, n, op) != 0) return false;
        // "-" is not the start of "->", "*" never starts anything longer.
        if (std::strcmp(op, "-") == 0 && at + 1 < s.size() && s[at + 1] == '>') return false;
        at += n;
        return true;
    }

    // EXPR@N: N objects of EXPR's type from EXPR's address on, as an array (gdb's artificial
    // arrays: *p@8, buffer[2]@4).
    std::optional<Value> expression() {
        // `@` binds looser than || so both sides are full logical expressions. For example, in
        // *p@8 with p pointing to int, the left value's chain [pointer, Int] seen from 1 is
        // trimmed to [Int], an Array of 8 is prepended, and the size becomes 2*8 = 16.
        std::optional<Value> left = logicalOr();
        if (!left || !take("@")) return left;
        std::optional<Value> count = logicalOr();
        if (!count) return std::nullopt;
        std::optional<int64_t> n = e.integer(*count, error);
        if (!n) return std::nullopt;
        if (*n < 1 || *n > 65536) return fail("Only a count from 1 to 65536 follows @."), std::nullopt;
        if (left->where != Value::Memory) return fail("Only a value in memory can be the start of an array."), std::nullopt;
        Value array = *left;
        // Elements before `from` are dropped so the new array dimension sits directly in front of
        // the element type.
        array.type.chain.erase(array.type.chain.begin(), array.type.chain.begin() + static_cast<std::ptrdiff_t>(left->from));
        TypeElement dimension;
        dimension.kind = TypeElement::Array;
        dimension.count = static_cast<uint32_t>(*n);
        array.type.chain.insert(array.type.chain.begin(), dimension);
        array.from = 0;
        array.type.size = e.sizeOf(*left) * static_cast<uint32_t>(*n);
        return array;
    }

    // The next word is `word` (a keyword: not the start of a longer name); taken when it is.
    bool takeWord(const char* word) {
        blank();
        const size_t n = std::strlen(word);
        if (s.compare(at, n, word) != 0) return false;
        // Rejects a match followed by a letter, digit or underscore, so "sizeofx" is read as an
        // identifier, not the keyword.
        if (at + n < s.size() && (std::isalnum(static_cast<unsigned char>(s[at + n])) || s[at + n] == '_')) return false;
        at += n;
        return true;
    }

    // A type name as a cast or sizeof writes it: [space] [unsigned|signed] char|short|int|long|
    // float|void, or struct NAME, then *s. A space before the type is where a pointer to it
    // points (__xdata unsigned char * is a pointer into xdata). Nothing taken when it is not one.
    std::optional<cdb::Type> typeName() {
        // Remembered so every path that finds no type can rewind completely and let the caller
        // read the text as an expression instead.
        const size_t start = at;
        std::string space;
        bool isUnsigned = false, isSigned = false;
        std::optional<TypeElement> base;
        uint32_t size = 0;
        for (;;) {
            blank();
            const size_t wordAt = at;
            const std::string w = identifier();
            if (w.empty()) break;
            if (w == "__xdata" || w == "__data" || w == "__idata" || w == "__pdata" || w == "__code" || w == "__near") {
                space = w;
                continue;
            }
            if (w == "const" || w == "volatile") continue;
            if (w == "unsigned" || w == "signed") {
                (w == "unsigned" ? isUnsigned : isSigned) = true;
                continue;
            }
            // A second base type word ends the type, and the cursor returns to it so the caller
            // sees that word.
            if (base) {
                at = wordAt;
                break;
            }
            TypeElement t;
            if (w == "char") t.kind = TypeElement::Char, size = 1;
            else if (w == "short") t.kind = TypeElement::Short, size = 2;
            else if (w == "int") t.kind = TypeElement::Int, size = 2;
            else if (w == "long") t.kind = TypeElement::Long, size = 4;
            else if (w == "float") t.kind = TypeElement::Float, size = 4;
            else if (w == "void") t.kind = TypeElement::Void, size = 0;
            else if (w == "struct") {
                t.kind = TypeElement::Struct;
                t.structName = identifier();
                // Struct names resolve in the current function's module, or with an empty module
                // when there is no scope. An unknown struct makes the whole text not a type.
                const std::string module = e.scope_ ? e.scope_->module : std::string();
                if (t.structName.empty() || !e.symbols_.structNamed(t.structName, module)) {
                    at = start;
                    return std::nullopt;
                }
                Value probe;
                probe.type.chain.push_back(t);
                probe.module = module;
                size = e.sizeOf(probe);
            } else {
                at = wordAt;
                break;
            }
            if (t.kind == TypeElement::Short || t.kind == TypeElement::Long || t.kind == TypeElement::Int) {
                // "long int", "short int": the int is the same type.
                const size_t next = at;
                if (identifier() != "int") at = next;
            }
            base = t;
        }
        // Bare "unsigned" or "signed" means int; with no base and no sign word the text is not a
        // type.
        if (!base) {
            if (!isUnsigned && !isSigned) {
                at = start;
                return std::nullopt;
            }
            base = TypeElement{};
            base->kind = TypeElement::Int;
            size = 2;
        }
        if (base->kind == TypeElement::Char && !isSigned) isUnsigned = true;  // SDCC's char is unsigned
        cdb::Type type;
        type.isUnsigned = isUnsigned;
        type.chain.push_back(*base);
        type.size = size;
        // Each * wraps the chain at the front, so the outermost pointer comes first. The space
        // keyword only affects the first *, because it is cleared afterwards. For example,
        // "__xdata char **" gives [GenericPointer, XdataPointer, Char].
        while (take("*")) {
            TypeElement pointer;
            pointer.kind = space == "__xdata"   ? TypeElement::XdataPointer
                           : space == "__idata" ? TypeElement::IdataPointer
                           : space == "__pdata" ? TypeElement::PdataPointer
                           : space == "__code"  ? TypeElement::CodePointer
                           : (space == "__data" || space == "__near") ? TypeElement::DataPointer
                                                                       : TypeElement::GenericPointer;
            type.chain.insert(type.chain.begin(), pointer);
            type.size = pointerSize(pointer.kind);
            space.clear();
        }
        return type;
    }

    // (TYPE) VALUE: the value converted as C converts it.
    std::optional<Value> cast(const cdb::Type& type, const Value& operand) {
        // Arrays decay first, so casting an array gives its address. The operand is reduced to an
        // integer, and the result is always a literal of the new type.
        const Value v = decay(operand);
        std::optional<int64_t> n = e.integer(v, error);
        if (!n) return std::nullopt;
        const TypeElement::Kind k = type.chain.front().kind;
        if (k == TypeElement::Struct || k == TypeElement::Void || k == TypeElement::Float)
            return fail("Cannot cast to " + cdb::typeName(type) + "."), std::nullopt;
        Value out;
        out.type = type;
        out.module = e.scope_ ? e.scope_->module : v.module;
        out.where = Value::Literal;
        const uint32_t bytes = isPointerKind(k) ? pointerSize(k) : type.size;
        // Truncates to the target width, then sign-extends signed non-pointer types from their top
        // bit. For example, (unsigned char)300 gives 300&0xFF = 44, and (signed char)200 gives
        // 0xC8 extended to -56.
        const uint64_t mask = bytes >= 8 ? ~0ull : ((1ull << (8 * bytes)) - 1);
        uint64_t u = static_cast<uint64_t>(*n) & mask;
        if (!isPointerKind(k) && !type.isUnsigned && bytes < 8 && ((u >> (8 * bytes - 1)) & 1)) u |= ~mask;
        out.literal = static_cast<int64_t>(u);
        return out;
    }

    // C's comparisons and logic give 0 or 1; && and || evaluate their right side only when
    // the left one leaves the answer open.
    std::optional<Value> logicalOr() {
        std::optional<Value> left = logicalAnd();
        while (left && take("||")) {
            std::optional<int64_t> x = e.integer(decay(*left), error);
            if (!x) return std::nullopt;
            // When the left side is already true, the right side is still parsed and its
            // sub-expressions are evaluated. Skipping only turns a division by zero there into 0
            // and avoids converting the right value.
            if (*x) ++skipping;
            std::optional<Value> right = logicalAnd();
            if (*x) --skipping;
            if (!right) return std::nullopt;
            std::optional<int64_t> y = *x ? std::optional<int64_t>(1) : e.integer(decay(*right), error);
            if (!y) return std::nullopt;
            // The result is always 0 or 1, typed as a 2-byte Int by literal().
            left = literal(*x || *y);
        }
        return left;
    }

    std::optional<Value> logicalAnd() {
        std::optional<Value> left = equality();
        while (left && take("&&")) {
            std::optional<int64_t> x = e.integer(decay(*left), error);
            if (!x) return std::nullopt;
            // Mirrors logicalOr: skipping is raised only while parsing the right side of a false
            // left side, and it is lowered even when that parse fails.
            if (!*x) ++skipping;
            std::optional<Value> right = equality();
            if (!*x) --skipping;
            if (!right) return std::nullopt;
            std::optional<int64_t> y = !*x ? std::optional<int64_t>(0) : e.integer(decay(*right), error);
            if (!y) return std::nullopt;
            left = literal(*x && *y);
        }
        return left;
    }

    // One loop serves the equality, relational and shift levels. `next` parses the tighter level
    // and `ops` is a null-terminated list of that level's operators, tried in order. Operands
    // decay and are compared or shifted as 64-bit integers.
    std::optional<Value> compareWith(std::optional<Value> (Parser::*next)(), const char* const* ops) {
        std::optional<Value> left = (this->*next)();
        while (left) {
            const char* op = nullptr;
            for (const char* const* o = ops; *o && !op; ++o)
                if (peekOperator(*o)) op = *o;
            if (!op) break;
            take(op);
            std::optional<Value> right = (this->*next)();
            if (!right) return std::nullopt;
            std::optional<int64_t> x = e.integer(decay(*left), error), y = e.integer(decay(*right), error);
            if (!x || !y) return std::nullopt;
            const std::string o = op;
            int64_t r = 0;
            if (o == "==") r = *x == *y;
            else if (o == "!=") r = *x != *y;
            else if (o == "<") r = *x < *y;
            else if (o == "<=") r = *x <= *y;
            else if (o == ">") r = *x > *y;
            else if (o == ">=") r = *x >= *y;
            else if (o == "<<") r = (*y < 0 || *y > 62) ? 0 : *x << *y;
            else if (o == ">>") r = (*y < 0 || *y > 62) ? (*x < 0 ? -1 : 0) : *x >> *y;
            left = literal(r);
        }
        return left;
    }
    // `op` is next and is not the start of a longer operator ("<" before "<=" or "<<").
    bool peekOperator(const char* op) {
        blank();
        const size_t n = std::strlen(op);
        if (s.compare(at, n, op) != 0) return false;
        const char after = at + n < s.size() ? s[at + n] : '\0';
        if (n == 1 && (op[0] == '<' || op[0] == '>') && (after == '=' || after == op[0])) return false;
        if (n == 2 && (op[0] == '<' || op[0] == '>') && op[1] == op[0] && after == '=') return false;
        return true;
    }
    std::optional<Value> equality() {
        static const char* const ops[] = {"==", "!=", nullptr};
        return compareWith(&Parser::relational, ops);
    }
    std::optional<Value> relational() {
        static const char* const ops[] = {"<=", ">=", "<", ">", nullptr};
        return compareWith(&Parser::shift, ops);
    }
    std::optional<Value> shift() {
        static const char* const ops[] = {"<<", ">>", nullptr};
        return compareWith(&Parser::additive, ops);
    }

    // Left-associative: a-b-c is computed as (a-b)-c. take("-") will not consume the start of
    // "->", although postfix has already consumed every "->" that follows an operand.
    std::optional<Value> additive() {
        std::optional<Value> left = multiplicative();
        while (left) {
            char op = 0;
            if (take("+")) op = '+';
            else if (take("-")) op = '-';
            else break;
            std::optional<Value> right = multiplicative();
            if (!right) return std::nullopt;
            left = arithmetic(*left, *right, op);
        }
        return left;
    }

    // By this point unary has consumed its operand, so a * here is always multiplication rather
    // than dereference.
    std::optional<Value> multiplicative() {
        std::optional<Value> left = unary();
        while (left) {
            char op = 0;
            if (take("*")) op = '*';
            else if (take("/")) op = '/';
            else if (take("%")) op = '%';
            else break;
            std::optional<Value> right = unary();
            if (!right) return std::nullopt;
            left = arithmetic(*left, *right, op);
        }
        return left;
    }

    // Array values decay to a pointer into their own space.
    Value decay(const Value& v) {
        // Only arrays in memory decay; the pointer's target type is the element type at from+1. An
        // array held elsewhere is returned unchanged and later fails as "not an integer".
        if (v.from < v.type.chain.size() && v.type.chain[v.from].kind == TypeElement::Array && v.where == Value::Memory)
            return addressOf(v, v.from + 1);
        return v;
    }

    std::optional<Value> arithmetic(Value a, Value b, char op) {
        a = decay(a);
        b = decay(b);
        const bool aPointer = a.type.isPointer(a.from);
        const bool bPointer = b.type.isPointer(b.from);
        std::optional<int64_t> x = e.integer(a, error), y = e.integer(b, error);
        if (!x || !y) return std::nullopt;
        // Pointer ± number scales by the target's size, and at least 1 so void targets step by
        // bytes. For example, an xdata int pointer 0x1000 + 3 gives 0x1006, masked to the
        // pointer's width. The result keeps the pointer's type and the number's order does not
        // matter for +.
        if ((aPointer || bPointer) && (op == '+' || op == '-') && !(aPointer && bPointer)) {
            Value p = aPointer ? a : b;
            const int64_t n = aPointer ? *y : *x;
            if (!aPointer && op == '-') {
                fail("Cannot subtract a pointer from a number.");
                return std::nullopt;
            }
            Value target = p;
            target.from = p.from + 1;
            const int64_t step = std::max<uint32_t>(1, e.sizeOf(target));
            const int64_t address = *(aPointer ? x : y) + (op == '+' ? n : -n) * step;
            Value out = p;
            out.where = Value::Literal;
            out.literal = address & ((1ll << (8 * pointerSize(p.type.chain[p.from].kind))) - 1);
            // For a generic pointer only the low 16 bits move; bits 16-23 are copied from the
            // original value. For example, 0x401000 + 1 on a char target gives 0x401001.
            if (p.type.chain[p.from].kind == TypeElement::GenericPointer)  // keep the space tag
                out.literal = (*(aPointer ? x : y) & 0xFF0000) | (address & 0xFFFF);
            return out;
        }
        if (aPointer || bPointer) {
            // The byte difference of two pointers is divided by the left pointer's target size.
            // For example, two int pointers 0x1008 and 0x1000 give 4.
            if (aPointer && bPointer && op == '-') {
                Value target = a;
                target.from = a.from + 1;
                return literal((*x - *y) / std::max<uint32_t>(1, e.sizeOf(target)));
            }
            fail("Arithmetic on pointers is + and - with a number only.");
            return std::nullopt;
        }
        // Integer results are retyped by literal() from their magnitude, and / and % truncate
        // toward zero as C++ does.
        switch (op) {
        case '+': return literal(*x + *y);
        case '-': return literal(*x - *y);
        case '*': return literal(*x * *y);
        default:
            if (*y == 0) {
                if (skipping) return literal(0);  // the side of && or || that is not evaluated
                fail("Division by zero");
                return std::nullopt;
            }
            return literal(op == '/' ? *x / *y : *x % *y);
        }
    }

    // A pointer to `v` (an lvalue in memory) whose target type starts at chain[from].
    Value addressOf(const Value& v, size_t from) {
        // Any space other than code, xdata, pdata or idata, including the data space, gives a
        // 1-byte DataPointer. The result is a literal whose value is the address and whose target
        // type is the chain from `from` on.
        Value p;
        p.module = v.module;
        TypeElement ptr;
        switch (v.space) {
        case kCode: ptr.kind = TypeElement::CodePointer; break;
        case kXdata: ptr.kind = TypeElement::XdataPointer; break;
        case kPdata: ptr.kind = TypeElement::PdataPointer; break;
        case kIdata: ptr.kind = TypeElement::IdataPointer; break;
        default: ptr.kind = TypeElement::DataPointer; break;
        }
        p.type.isUnsigned = v.type.isUnsigned;
        p.type.chain.push_back(ptr);
        for (size_t i = from; i < v.type.chain.size(); ++i) p.type.chain.push_back(v.type.chain[i]);
        p.type.size = pointerSize(ptr.kind);
        p.where = Value::Literal;
        p.literal = v.address;
        return p;
    }

    // Callers must already know that chain[from] is a pointer; the public dereference and the
    // unary and postfix paths check this first.
    std::optional<Value> dereference(const Value& pointer) {
        std::optional<int64_t> target = e.integer(pointer, error);
        if (!target) return std::nullopt;
        const TypeElement::Kind k = pointer.type.chain[pointer.from].kind;
        Value v = pointer;
        v.from = pointer.from + 1;
        v.where = Value::Memory;
        // Only the low 16 bits address the target, so a generic pointer's tag byte never reaches
        // the address.
        v.address = static_cast<uint32_t>(*target & 0xFFFF);
        switch (k) {
        case TypeElement::CodePointer: v.space = kCode; break;
        case TypeElement::XdataPointer: v.space = kXdata; break;
        case TypeElement::PdataPointer: v.space = kPdata; break;
        // Data pointers and idata pointers both read through the idata space.
        case TypeElement::DataPointer:
        case TypeElement::IdataPointer: v.space = kIdata; break;
        default: {
            // A generic pointer's third byte says where it points.
            const uint8_t tag = static_cast<uint8_t>(*target >> 16);
            // Tag ranges as the code maps them: 0x80 and up is code, 0x60-0x7F pdata, 0x40-0x5F
            // idata, and anything lower xdata.
            if (tag >= 0x80) v.space = kCode;
            else if (tag >= 0x60) v.space = kPdata;
            else if (tag >= 0x40) v.space = kIdata;
            else v.space = kXdata;
            break;
        }
        }
        // The target type is checked only after the space is chosen; a missing or void target
        // makes the value unreadable.
        if (v.from >= v.type.chain.size() || v.type.chain[v.from].kind == TypeElement::Void) {
            fail("Attempt to take contents of a non-pointer value.");
            return std::nullopt;
        }
        return v;
    }

    std::optional<Value> unary() {
        if (takeWord("sizeof")) {
            const size_t save = at;
            // "sizeof (" may start a type or a parenthesized expression. A type is tried first,
            // and when none is found the cursor returns to the "(" so unary reads the expression
            // instead.
            if (take("(")) {
                if (std::optional<cdb::Type> t = typeName()) {
                    if (!take(")")) return fail("Missing ) after the type."), std::nullopt;
                    Value probe;
                    probe.type = *t;
                    probe.module = e.scope_ ? e.scope_->module : std::string();
                    return literal(e.sizeOf(probe));
                }
                at = save;
            }
            // The operand is parsed and evaluated like any other, so its symbol lookups and index
            // reads happen even though only its size is used.
            std::optional<Value> v = unary();
            if (!v) return std::nullopt;
            return literal(e.sizeOf(*v));
        }
        {
            const size_t save = at;
            // Same type-first trial as sizeof: "(x)" with x not a type rewinds and is parsed by
            // postfix/primary as a parenthesized expression.
            if (take("(")) {
                if (std::optional<cdb::Type> t = typeName()) {
                    if (!take(")")) return fail("Missing ) after the type."), std::nullopt;
                    std::optional<Value> v = unary();
                    if (!v) return std::nullopt;
                    return cast(*t, *v);
                }
                at = save;
            }
        }
        // Negation reads the operand without decaying it, so negating an array fails as not an
        // integer.
        if (take("-")) {
            std::optional<Value> v = unary();
            if (!v) return std::nullopt;
            std::optional<int64_t> n = e.integer(*v, error);
            if (!n) return std::nullopt;
            return literal(-*n);
        }
        // Without the peek, "!=" at an operand's start would be taken as logical not followed by a
        // stray "=".
        if (!peekOperator("!=") && take("!")) {
            std::optional<Value> v = unary();
            if (!v) return std::nullopt;
            std::optional<int64_t> n = e.integer(decay(*v), error);
            if (!n) return std::nullopt;
            return literal(*n == 0);
        }
        if (take("*")) {
            std::optional<Value> v = unary();
            if (!v) return std::nullopt;
            Value p = decay(*v);
            if (!p.type.isPointer(p.from)) {
                fail("Attempt to take contents of a non-pointer value.");
                return std::nullopt;
            }
            return dereference(p);
        }
        if (take("&")) {
            std::optional<Value> v = unary();
            if (!v) return std::nullopt;
            // Only memory values have an address. Register-held values get the register-specific
            // message, while literals, bits and nowhere values get the general one.
            if (v->where != Value::Memory) {
                fail(v->where == Value::Registers ? "Address requested for identifier in a register."
                                                  : "Attempt to take address of a value not in memory.");
                return std::nullopt;
            }
            return addressOf(*v, v->from);
        }
        return postfix();
    }

    // Reached from ".", "->" and the public member(). The struct is looked up in the value's
    // module, and a member is found by linear search by name.
    std::optional<Value> member(const Value& v, const std::string& name) {
        if (v.from >= v.type.chain.size() || v.type.chain[v.from].kind != TypeElement::Struct) {
            fail("Attempt to extract a component of a value that is not a structure.");
            return std::nullopt;
        }
        const cdb::Struct* s = e.symbols_.structNamed(v.type.chain[v.from].structName, v.module);
        if (!s) {
            fail("No description of struct " + v.type.chain[v.from].structName + ".");
            return std::nullopt;
        }
        for (const cdb::Member& m : s->members) {
            if (m.name != name) continue;
            // The member must exist before the location is checked, so an unknown name reports the
            // name rather than the location.
            if (v.where != Value::Memory) {
                fail("A structure outside memory has no members to read.");
                return std::nullopt;
            }
            // The member keeps the struct's space and location kind but takes the member's own
            // type from index 0, offset by the member's position. For example, a member at offset
            // 4 of a struct at 0x40 lives at 0x44.
            Value out = v;
            out.type = m.type;
            out.from = 0;
            out.address = v.address + m.offset;
            return out;
        }
        fail("There is no member named " + name + ".");
        return std::nullopt;
    }

    // Applies ->, . and [] left to right until none follows, so a->b[2].c is handled one step at a
    // time.
    std::optional<Value> postfix() {
        std::optional<Value> v = primary();
        while (v) {
            if (take("->")) {
                std::string name = identifier();
                if (name.empty()) return fail("A member name must follow ->."), std::nullopt;
                Value p = decay(*v);
                if (!p.type.isPointer(p.from)) return fail("The left side of -> is not a pointer."), std::nullopt;
                std::optional<Value> target = dereference(p);
                if (!target) return std::nullopt;
                v = member(*target, name);
            } else if (take(".")) {
                std::string name = identifier();
                if (name.empty()) return fail("A member name must follow \".\"."), std::nullopt;
                v = member(*v, name);
            } else if (take("[")) {
                // The index is a full expression, including @, and must be followed by ].
                std::optional<Value> index = expression();
                if (!index) return std::nullopt;
                if (!take("]")) return fail("Missing ]."), std::nullopt;
                std::optional<int64_t> n = e.integer(*index, error);
                if (!n) return std::nullopt;
                const bool array = v->from < v->type.chain.size() && v->type.chain[v->from].kind == TypeElement::Array;
                // Arrays in memory are bounds-checked only when their count is nonzero; a zero
                // count indexes freely. For example, buf[2] on a char array at 0x30 lands at 0x32.
                if (array && v->where == Value::Memory) {
                    Value element = *v;
                    element.from = v->from + 1;
                    element.address = static_cast<uint32_t>(v->address + *n * e.sizeOf(element));
                    const uint32_t count = v->type.chain[v->from].count;
                    if (*n < 0 || (count && *n >= count)) {
                        fail("Index " + std::to_string(*n) + " is outside the array (0 to " +
                             std::to_string(count - 1) + ").");
                        return std::nullopt;
                    }
                    v = element;
                } else if (v->type.isPointer(v->from)) {
                    // A pointer subscript is pointer arithmetic followed by a dereference, so p[n]
                    // reads the same place as *(p+n).
                    std::optional<Value> moved = arithmetic(*v, literal(*n), '+');
                    if (!moved) return std::nullopt;
                    v = dereference(*moved);
                } else {
                    return fail("Cannot subscript something that is not an array or a pointer."), std::nullopt;
                }
            } else {
                break;
            }
        }
        return v;
    }

    // Consumes letters, digits and underscores. A run that starts with a digit is not a name, so
    // the cursor is restored and the empty string returned, which leaves numbers to primary.
    std::string identifier() {
        blank();
        const size_t start = at;
        while (at < s.size() && (std::isalnum(static_cast<unsigned char>(s[at])) || s[at] == '_')) ++at;
        if (start < s.size() && std::isdigit(static_cast<unsigned char>(s[start]))) {
            at = start;
            return {};
        }
        return s.substr(start, at - start);
    }

    std::optional<Value> primary() {
        blank();
        if (at >= s.size()) return fail("An expression is missing."), std::nullopt;
        if (take("(")) {
            std::optional<Value> v = expression();
            if (!v) return std::nullopt;
            if (!take(")")) return fail("Missing )."), std::nullopt;
            return v;
        }
        const char c = s[at];
        if (c == '\'') {
            // 'a', '\n', '\0', '\x41'
            size_t end = s.find('\'', at + 1);
            // A body of just a backslash is an escaped quote, so the search continues to the next
            // quote. For example, '\'' has its body taken as \'.
            if (end != std::string::npos && end == at + 2 && s[at + 1] == '\\') end = s.find('\'', end + 1);
            if (end == std::string::npos) return fail("Unmatched single quote."), std::nullopt;
            const std::string body = s.substr(at + 1, end - at - 1);
            at = end + 1;
            int64_t value = 0;
            if (body.size() == 1) value = static_cast<unsigned char>(body[0]);
            else if (body == "\\n") value = '\n';
            else if (body == "\\r") value = '\r';
            else if (body == "\\t") value = '\t';
            else if (body == "\\0") value = 0;
            else if (body == "\\\\") value = '\\';
            else if (body == "\\'") value = '\'';
            else return fail("Bad character constant '" + body + "'."), std::nullopt;
            Value v;
            v.type = scalarType(TypeElement::Char, 1, false);
            v.literal = value;
            return v;
        }
        // Decimal, or hexadecimal after 0x or 0X; a leading 0 alone still reads as decimal. The
        // whole alphanumeric run is the number, so suffixes such as 10u are rejected. Values above
        // 0xFFFFFFFF are refused, and since the check runs after each digit, the 64-bit
        // accumulator cannot overflow.
        if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t end = at;
            while (end < s.size() && std::isalnum(static_cast<unsigned char>(s[end]))) ++end;
            const std::string word = s.substr(at, end - at);
            uint64_t n = 0;
            bool ok = !word.empty();
            const bool hexNumber = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
            for (size_t i = hexNumber ? 2 : 0; ok && i < word.size(); ++i) {
                const int d = std::isdigit(static_cast<unsigned char>(word[i])) ? word[i] - '0'
                              : hexNumber && std::isxdigit(static_cast<unsigned char>(word[i]))
                                  ? std::tolower(word[i]) - 'a' + 10
                                  : -1;
                if (d < 0) ok = false;
                n = n * (hexNumber ? 16 : 10) + uint64_t(d);
                if (n > 0xFFFFFFFFull) ok = false;
            }
            if (!ok) return fail("Invalid number \"" + word + "\"."), std::nullopt;
            at = end;
            return literal(static_cast<int64_t>(n));
        }
        if (c == '$') {
            ++at;
            const std::string name = identifier();
            // Register values come from the optional registerValue callback; with no callback, or
            // an unknown name, the lookup fails.
            std::optional<uint32_t> r = e.access_.registerValue ? e.access_.registerValue(name) : std::nullopt;
            if (name.empty() || !r) return fail("No register \"$" + name + "\"."), std::nullopt;
            return literal(*r);
        }
        const std::string name = identifier();
        if (name.empty()) return fail(std::string("A syntax error in expression, near `") + s.substr(at) + "'."), std::nullopt;
        return variable(name);
    }

    // A register or bit of the 8051's SFR space by its name, for programs whose symbols do not
    // place it (a linker map, or a debug file that names the register without its address).
    static std::optional<Value> sfrValue(const std::string& name) {
        // Byte registers become an unsigned char in the data space at their address; bits become
        // an Sbit whose address is the byte address plus the bit number. Byte names are tried
        // before bit names.
        Value v;
        v.type.size = 1;
        v.type.isUnsigned = true;
        if (const std::optional<uint8_t> address = sfrAddress(name)) {
            v.type.chain.push_back(cdb::TypeElement{cdb::TypeElement::Char, 0, {}, 0, 0});
            v.where = Value::Memory;
            v.space = kData;
            v.address = *address;
            return v;
        }
        if (const std::optional<SfrBit> bit = sfrBit(name)) {
            v.type.chain.push_back(cdb::TypeElement{cdb::TypeElement::Sbit, 0, {}, 0, 0});
            v.where = Value::Bit;
            v.address = static_cast<uint32_t>(bit->byteAddress + bit->bit);
            return v;
        }
        return std::nullopt;
    }

    // Lookup order: a scoped symbol; an SFR symbol with no address falls back to the built-in name
    // table; an unknown name tries functions, then the name table, then fails.
    std::optional<Value> variable(const std::string& name) {
        const cdb::Symbol* sym = e.symbols_.variable(name, e.scope_);
        if (sym && (sym->space == cdb::Space::Sfr || sym->space == cdb::Space::Sbit) && !sym->address)
            if (std::optional<Value> v = sfrValue(name)) return v;
        if (!sym) {
            if (const cdb::Function* f = e.symbols_.function(name)) {
                Value v;
                v.type = f->type;
                v.module = f->module;
                v.where = Value::Literal;
                // A function is a literal whose value is its start address, so formatting shows
                // the address with its symbol.
                v.literal = *f->start;
                return v;
            }
            if (std::optional<Value> v = sfrValue(name)) return v;
            fail("No symbol \"" + name + "\" in current context.");
            return std::nullopt;
        }
        Value v;
        v.type = sym->type;
        v.module = sym->module;
        // Applies only when the name is the current function's entry parameter and the symbol is a
        // local of that function. The value is read from the parameter registers, at most 4 bytes
        // and no more than the value's size.
        if (!e.entryParameter_.empty() && name == e.entryParameter_ && sym->scope == cdb::Scope::Local && e.scope_ &&
            sym->function == e.scope_->name) {
            // SDCC passes the first parameter in DPL, DPH, B and A, least significant first.
            static const uint32_t kPassing[4] = {0x82, 0x83, 0xF0, 0xE0};
            v.where = Value::Registers;
            for (uint32_t i = 0; i < std::min<uint32_t>(4, e.sizeOf(v)); ++i) v.registerBytes.push_back(kPassing[i]);
            return v;
        }
        switch (sym->space) {
        case cdb::Space::Register: {
            if (sym->registers.empty()) {
                v.where = Value::Nowhere;
                v.why = "<optimized out>";
                return v;
            }
            v.where = Value::Registers;
            for (const std::string& r : sym->registers) {
                // Only r0 to r7 have a fixed data address. Any other register name leaves the
                // value unreadable, with the register named in the reason.
                if (r.size() != 2 || r[0] != 'r' || r[1] < '0' || r[1] > '7') {
                    // Registers other than R0-R7 (a, b, dpl, dph) hold it only briefly.
                    v.where = Value::Nowhere;
                    v.why = "<in register " + r + ">";
                    return v;
                }
                // Register n of the active bank lives at data address bank*8+n; for example, bank
                // 2 r3 is 0x13.
                v.registerBytes.push_back(uint32_t(e.bank_ * 8 + (r[1] - '0')));
            }
            return v;
        }
        case cdb::Space::InternalStack: {
            // The frame pointer is read once and cached on the Evaluator, so later stack variables
            // reuse that value.
            if (!e.bp_) {
                if (!e.symbols_.framePointer) {
                    v.where = Value::Nowhere;
                    v.why = "<on the stack: the frame pointer _bp is not in the symbols>";
                    return v;
                }
                uint8_t bp = 0;
                if (!e.access_.read(kData, *e.symbols_.framePointer, &bp, 1, error)) return std::nullopt;
                e.bp_ = bp;
            }
            v.where = Value::Memory;
            v.space = kIdata;
            // Stack slots wrap within 256 bytes. For example, bp 0xF0 with offset 0x14 gives 0x04.
            v.address = static_cast<uint32_t>((*e.bp_ + sym->stackOffset) & 0xFF);
            return v;
        }
        case cdb::Space::Sbit:
            if (!sym->address) break;
            v.where = Value::Bit;
            v.address = *sym->address;
            return v;
        default:
            // Any other space needs both an address and a host space, or it falls through to
            // optimized out.
            if (!sym->address || !hostSpaceOf(sym->space)) break;
            v.where = Value::Memory;
            v.space = hostSpaceOf(sym->space);
            v.address = *sym->address;
            return v;
        }
        v.where = Value::Nowhere;
        v.why = "<optimized out>";
        return v;
    }
};

namespace {
// An empty text that outlives the short-lived parsers built only to reach member and dereference;
// Parser keeps a reference to its text.
const std::string kNoText;
}

// Gives front ends the same member lookup as ".", starting with a cleared error.
std::optional<Value> Evaluator::member(const Value& value, const std::string& name, std::string* error) {
    error->clear();
    Parser p{*this, kNoText, 0, error};
    return p.member(value, name);
}

// Same bounds rule as the [] operator, but without the pointer fallback: a zero count is
// unchecked. The element address is the array address plus index times the element size.
std::optional<Value> Evaluator::element(const Value& value, int64_t index, std::string* error) {
    error->clear();
    const bool array = value.from < value.type.chain.size() && value.type.chain[value.from].kind == TypeElement::Array;
    if (!array || value.where != Value::Memory) {
        *error = "Only an array in memory has elements.";
        return std::nullopt;
    }
    const uint32_t count = value.type.chain[value.from].count;
    if (index < 0 || (count && index >= count)) {
        *error = "Index " + std::to_string(index) + " is outside the array.";
        return std::nullopt;
    }
    Value out = value;
    out.from = value.from + 1;
    out.address = static_cast<uint32_t>(value.address + index * sizeOf(out));
    return out;
}

std::optional<Value> Evaluator::dereference(const Value& pointer, std::string* error) {
    error->clear();
    // The pointer check happens here, because Parser::dereference indexes the chain without
    // checking it.
    if (!pointer.type.isPointer(pointer.from)) {
        *error = "Attempt to take contents of a non-pointer value.";
        return std::nullopt;
    }
    Parser p{*this, kNoText, 0, error};
    return p.dereference(pointer);
}

// Returns null for non-structs and for structs the module's symbols do not describe.
const cdb::Struct* Evaluator::structOf(const Value& value) const {
    if (value.from >= value.type.chain.size() || value.type.chain[value.from].kind != TypeElement::Struct) return nullptr;
    return symbols_.structNamed(value.type.chain[value.from].structName, value.module);
}

// Parses the whole text as one expression; only whitespace may follow it. A parse that fails
// without its own message gets a generic one naming the text.
std::optional<Value> Evaluator::evaluate(const std::string& text, std::string* error) {
    error->clear();
    Parser p{*this, text, 0, error};
    std::optional<Value> v = p.expression();
    if (!v) {
        if (error->empty()) *error = "Bad expression \"" + text + "\".";
        return std::nullopt;
    }
    p.blank();
    if (p.at != text.size()) {
        *error = "A syntax error in expression, near `" + text.substr(p.at) + "'.";
        return std::nullopt;
    }
    return v;
}

// ---- Formatting ------------------------------------------------------------------------------

// "\"org\"" from the bytes at `address` up to their NUL (at most 200, then "...").
std::string Evaluator::stringAt(uint8_t space, uint32_t address) {
    // Reads 32-byte pieces while the count already read is below 200. The loop stops at the first
    // NUL and ends with "..." when the string is cut off.
    constexpr uint32_t kLimit = 200, kPiece = 32;
    std::string text = "\"";
    for (uint32_t done = 0; done < kLimit; done += kPiece) {
        uint8_t bytes[kPiece];
        std::string error;
        // In data and idata a piece never crosses the 256-byte boundary. For example, at address
        // 0xF0 only 16 bytes are read, and with no NUL among them the result ends with "...".
        const uint32_t room = space == kData || space == kIdata ? std::min<uint32_t>(kPiece, 0x100 - ((address + done) & 0xFF)) : kPiece;
        // A failed first read yields an error text; a later failure keeps what was read and marks
        // it as cut off.
        if (room == 0 || !access_.read(space, address + done, bytes, room, &error)) return text == "\"" ? "<error reading the string>" : text + "\"...";
        for (uint32_t i = 0; i < room; ++i) {
            if (bytes[i] == 0) return text + "\"";
            text += bytes[i] == '"' ? std::string("\\\"") : charText(bytes[i]);
        }
        if (room < kPiece) return text + "\"...";
    }
    return text + "\"...";
}

std::optional<std::string> Evaluator::format(const Value& value, char fmt, std::string* error) {
    // Values with no location print their reason, such as <optimized out>, instead of failing.
    if (value.where == Value::Nowhere) return value.why;
    std::vector<uint8_t> bytes;
    if (!fetch(value, &bytes, error)) return std::nullopt;
    return formatBytes(value, bytes.data(), fmt, error);
}

// Formats from a byte buffer instead of reading the target, which lets structs and arrays recurse
// into their own bytes. Members and elements are marked Memory so that the integer path below
// decodes bytes rather than a literal.
std::optional<std::string> Evaluator::formatBytes(const Value& v, const uint8_t* bytes, char fmt, std::string* error) {
    if (v.from >= v.type.chain.size()) return std::string("?");
    const TypeElement& t = v.type.chain[v.from];
    const uint32_t size = sizeOf(v);
    // Each member is formatted from its offset within the parent's bytes, in declaration order, as
    // {name = value, ...}.
    if (t.kind == TypeElement::Struct) {
        const cdb::Struct* s = symbols_.structNamed(t.structName, v.module);
        if (!s) return std::string("<incomplete type>");
        std::string out = "{";
        for (size_t i = 0; i < s->members.size(); ++i) {
            const cdb::Member& m = s->members[i];
            Value mv;
            mv.type = m.type;
            mv.module = v.module;
            mv.where = Value::Memory;  // formatted from the bytes given
            std::optional<std::string> text = formatBytes(mv, bytes + m.offset, fmt, error);
            if (!text) return std::nullopt;
            out += (i ? ", " : "") + m.name + " = " + *text;
        }
        return out + "}";
    }
    if (t.kind == TypeElement::Array) {
        Value element = v;
        element.from = v.from + 1;
        element.where = Value::Memory;  // formatted from the bytes given
        const uint32_t step = sizeOf(element);
        const bool chars = element.from + 1 == v.type.chain.size() && v.type.chain[element.from].kind == TypeElement::Char;
        // Char arrays under the default or 'c' format print as a quoted string after trailing NULs
        // are trimmed. For example, char[8] "hi" gives "hi" <repeats 6 NULs>; a single trailing
        // NUL adds no note.
        if (chars && (fmt == 0 || fmt == 'c') && fmt != 'x') {
            // A string up to its terminating NUL when only NULs follow, as gdb shows it.
            uint32_t end = t.count;
            while (end > 0 && bytes[end - 1] == 0) --end;
            std::string s = "\"";
            for (uint32_t i = 0; i < end; ++i) s += bytes[i] == '"' ? std::string("\\\"") : charText(bytes[i]);
            s += "\"";
            if (end + 1 < t.count) s += " <repeats " + std::to_string(t.count - end) + " NULs>";
            return s;
        }
        std::string out = "{";
        // Elements are formatted one by one from their offset in the buffer, and only the first
        // 200 are shown before "...".
        for (uint32_t i = 0; i < t.count; ++i) {
            if (i == 200) {
                out += "...";
                break;
            }
            std::optional<std::string> text = formatBytes(element, bytes + i * step, fmt, error);
            if (!text) return std::nullopt;
            out += (i ? ", " : "") + *text;
        }
        return out + "}";
    }
    uint64_t u = 0;
    for (uint32_t i = 0; i < size && i < 8; ++i) u |= uint64_t(bytes[i]) << (8 * i);
    // A function value prints its start address from the literal, not from the bytes, along with
    // its symbol when one is found.
    if (t.kind == TypeElement::Function) {
        const std::string name = symbols_.symbolize(static_cast<uint32_t>(v.literal));
        return "{" + typeOf(v) + "} " + hexOf(static_cast<uint64_t>(v.literal), 2) + (name.empty() ? "" : " <" + name + ">");
    }
    if (isPointerKind(t.kind)) {
        // Shows the low 16 bits, padded to two hex digits for the 1-byte data, idata and pdata
        // pointers and to four for the rest.
        std::string text = "(" + typeOf(v) + ") " + hexOf(u & 0xFFFF, t.kind == TypeElement::DataPointer ||
                                                                      t.kind == TypeElement::IdataPointer ||
                                                                      t.kind == TypeElement::PdataPointer
                                                                  ? 1 : 2);
        if (t.kind == TypeElement::GenericPointer) {
            const uint8_t tag = static_cast<uint8_t>(u >> 16);
            text += tag >= 0x80 ? " (code)" : tag >= 0x60 ? " (pdata)" : tag >= 0x40 ? " (idata)" : " (xdata)";
        }
        Value target = v;
        target.from = v.from + 1;
        if (target.from < v.type.chain.size() && v.type.chain[target.from].kind == TypeElement::Function) {
            const std::string name = symbols_.symbolize(static_cast<uint32_t>(u & 0xFFFF));
            if (!name.empty()) text += " <" + name + ">";
        }
        // A char pointer shows the string it points to, as gdb's users expect.
        if (fmt == 0 && target.from + 1 == v.type.chain.size() && v.type.chain[target.from].kind == TypeElement::Char) {
            static const std::string kNothing;
            std::string dummy;
            Value pointer = v;
            pointer.where = Value::Literal;
            pointer.literal = static_cast<int64_t>(u);
            Parser p{*this, kNothing, 0, &dummy};
            if (std::optional<Value> at = p.dereference(pointer); at && at->where == Value::Memory)
                text += " " + stringAt(at->space, at->address);
        }
        return text;
    }
    // The low four bytes are reinterpreted as a host float only for the default format; other
    // formats show the raw integer.
    if (t.kind == TypeElement::Float && fmt == 0) {
        uint32_t bits = static_cast<uint32_t>(u);
        float f;
        std::memcpy(&f, &bits, 4);
        char buf[48];
        std::snprintf(buf, sizeof buf, "%g", static_cast<double>(f));
        return std::string(buf);
    }
    std::optional<int64_t> n;
    if (v.where == Value::Literal) {
        n = v.literal;
    } else {
        // The integer held by these bytes.
        Value copy = v;
        copy.where = Value::Literal;
        int64_t s = static_cast<int64_t>(u);
        // Mirrors integer(): bitfields are extracted unsigned, and signed non-bit types are
        // extended from the top bit of their last byte.
        if (t.kind == TypeElement::BitField) s = static_cast<int64_t>((u >> t.bitOffset) & ((1ull << t.bitWidth) - 1));
        else if (!v.type.isUnsigned && t.kind != TypeElement::Sbit && t.kind != TypeElement::Bit && size < 8 && size &&
                 (bytes[size - 1] & 0x80))
            s = static_cast<int64_t>(u | (~uint64_t(0) << (8 * size)));
        n = s;
    }
    switch (fmt) {
    // The value is masked to its own width, so -2 in a 2-byte int shows as 0xFFFE.
    case 'x': return hexOf(static_cast<uint64_t>(*n) & (size >= 8 ? ~0ull : ((1ull << (8 * std::max<uint32_t>(size, 1))) - 1)),
                           std::max<uint32_t>(size, 1));
    case 't': {
        std::string bits;
        // Prints all size*8 bits, most significant first; zero-size values print 8 bits.
        const uint32_t width = std::max<uint32_t>(size, 1) * 8;
        for (uint32_t i = width; i-- > 0;) bits += ((static_cast<uint64_t>(*n) >> i) & 1) ? '1' : '0';
        return bits;
    }
    case 'd': return std::to_string(*n);
    case 'c': return std::to_string(*n & 0xFF) + " '" + charText(static_cast<uint8_t>(*n)) + "'";
    default: break;
    }
    // Without a format, chars show both their number and their quoted character, for example 65
    // 'A'.
    if (t.kind == TypeElement::Char) return std::to_string(*n) + " '" + charText(static_cast<uint8_t>(*n)) + "'";
    return std::to_string(*n);
}

// Accepts integers, characters, pointers and bits. The number is truncated to the target's size
// and written little-endian, with register values written one byte at a time.
bool Evaluator::assign(const Value& target, int64_t number, std::string* error) {
    if (target.from >= target.type.chain.size()) {
        *error = "The value has no type.";
        return false;
    }
    const TypeElement::Kind k = target.type.chain[target.from].kind;
    if (k == TypeElement::Struct || k == TypeElement::Array || k == TypeElement::Function || k == TypeElement::Float) {
        *error = "Only integers, characters and pointers can be set.";
        return false;
    }
    const uint32_t size = sizeOf(target);
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(number) >> (8 * i));
    switch (target.where) {
    case Value::Memory: return access_.write(target.space, target.address, bytes.data(), size, error);
    case Value::Registers:
        for (uint32_t i = 0; i < size; ++i)
            if (!access_.write(kData, target.registerBytes[i], &bytes[i], 1, error)) return false;
        return true;
    case Value::Bit: {
        // Uses the same bit-to-byte mapping as fetch and does a read-modify-write of the
        // containing byte. Any nonzero number sets the bit and zero clears it.
        const uint32_t byte = target.address < 0x80 ? 0x20 + target.address / 8 : (target.address & 0xF8);
        uint8_t b = 0;
        if (!access_.read(kData, byte, &b, 1, error)) return false;
        const uint8_t mask = static_cast<uint8_t>(1u << (target.address & 7));
        b = number ? (b | mask) : (b & ~mask);
        return access_.write(kData, byte, &b, 1, error);
    }
    case Value::Nowhere: *error = "Cannot set a value that is " + target.why + "."; return false;
    case Value::Literal: *error = "Left operand of assignment is not an lvalue."; return false;
    }
    return false;
}

}  // namespace qmx::debugger
