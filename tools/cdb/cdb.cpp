#include "cdb/cdb.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace qmx::cdb {

namespace {

// Everything the reader needs to say where a record went wrong.
struct Where {
    // Held by reference: the source string must outlive the Where; parse and parseMap build one
    // per line from their own parameter.
    const std::string& source;
    size_t line;
    // Throws an Error reading "source:line: what". As [[noreturn]], it lets callers go on as if
    // the check had passed.
    [[noreturn]] void fail(const std::string& what) const {
        throw Error(source + ":" + std::to_string(line) + ": " + what);
    }
};

// Keeps empty pieces and always gives at least one: "a,,b" gives three pieces, and "" gives one
// empty string, so parts[0] always exists for callers.
std::vector<std::string> split(const std::string& s, char by) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(by, start);
        out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

// Non-empty, no leading digit, and only letters, digits and '_': "main_2" passes, "2x" and "a.b"
// fail.
bool isIdentifier(const std::string& s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// At most 10 digits are accepted before summing, so the 64-bit sum cannot overflow (it stays at or
// below 9999999999); the result is then held to `max`. Signs, spaces and empty text fail.
uint32_t decimal(const std::string& s, const Where& w, const char* what, uint32_t max = 0xFFFFFFFFu) {
    if (s.empty() || s.size() > 10) w.fail(std::string("bad ") + what + " \"" + s + "\"");
    uint64_t v = 0;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) w.fail(std::string("bad ") + what + " \"" + s + "\"");
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > max) w.fail(std::string(what) + " " + s + " is out of range");
    return static_cast<uint32_t>(v);
}

// "-12" gives -12. The magnitude is limited to 0x7FFFFFFF, so negating it always fits an int.
int signedDecimal(const std::string& s, const Where& w, const char* what) {
    if (!s.empty() && s[0] == '-') return -static_cast<int>(decimal(s.substr(1), w, what, 0x7FFFFFFF));
    return static_cast<int>(decimal(s, w, what, 0x7FFFFFFF));
}

// At most 8 digits, so the value fits 32 bits; both letter cases are accepted: "00fF" gives 255.
uint32_t hex(const std::string& s, const Where& w) {
    if (s.empty() || s.size() > 8) w.fail("bad address \"" + s + "\"");
    uint32_t v = 0;
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) w.fail("bad address \"" + s + "\"");
        v = v * 16 + uint32_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    return v;
}

// Only "0" and "1" are accepted; anything else fails rather than being read as false.
bool flag(const std::string& s, const Where& w, const char* what) {
    if (s != "0" && s != "1") w.fail(std::string("bad ") + what + " \"" + s + "\" (0 or 1)");
    return s == "1";
}

// "1_0": level and block.
void levelBlock(const std::string& s, int* level, int* block, const Where& w) {
    // The first '_' splits the text: "1_0" gives level 1 and block 0, each at most 0xFFFF.
    const size_t u = s.find('_');
    if (u == std::string::npos) w.fail("bad level_block \"" + s + "\"");
    *level = static_cast<int>(decimal(s.substr(0, u), w, "level", 0xFFFF));
    *block = static_cast<int>(decimal(s.substr(u + 1), w, "block", 0xFFFF));
}

// A scope token: "G", "F<module>", "L<module>.<function>"; "S" (a struct member) when allowed.
void readScope(const std::string& token, Scope* scope, std::string* module, std::string* function, const Where& w,
               bool member = false) {
    // The outputs are cleared first, so global and member scopes leave module and function empty.
    module->clear();
    function->clear();
    if (token == "G") {
        *scope = Scope::Global;
    } else if (member && token == "S") {
        *scope = Scope::Local;
    } else if (token.size() > 1 && token[0] == 'F') {
        *scope = Scope::File;
        *module = token.substr(1);
    } else if (token.size() > 1 && token[0] == 'L') {
        // The last dot splits, so a module may hold dots: "Lmy.mod.main" gives module "my.mod" and
        // function "main". A dot at index 1 means an empty module, and a trailing dot an empty
        // function.
        const size_t dot = token.rfind('.');
        if (dot == std::string::npos || dot == 1 || dot + 1 == token.size())
            w.fail("bad local scope \"" + token + "\" (L<module>.<function>)");
        *scope = Scope::Local;
        *module = token.substr(1, dot - 1);
        *function = token.substr(dot + 1);
        if (!isIdentifier(*function)) w.fail("bad function name in scope \"" + token + "\"");
    } else {
        w.fail("bad scope \"" + token + "\" (G, F<module> or L<module>.<function>)");
    }
}

// "{2}DG,SC:U"
Type readType(const std::string& text, const Where& w) {
    // For "{2}DG,SC:U" this gives size 2, a chain of GenericPointer then Char, and unsigned. The
    // size may be at most 0x10000.
    Type type;
    if (text.size() < 2 || text[0] != '{') w.fail("bad type \"" + text + "\" (it starts with {size})");
    const size_t close = text.find('}');
    if (close == std::string::npos) w.fail("bad type \"" + text + "\": no } after the size");
    type.size = decimal(text.substr(1, close - 1), w, "type size", 0x10000);
    std::string rest = text.substr(close + 1);
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos) w.fail("bad type \"" + text + "\": no :S or :U");
    const std::string sign = rest.substr(colon + 1);
    if (sign != "S" && sign != "U") w.fail("bad type sign \"" + sign + "\" (S or U)");
    type.isUnsigned = sign == "U";
    // Every element but the last must be a declarator (D...), and the last must be a specifier
    // (S...), so a chain always ends in its base type.
    const std::vector<std::string> elements = split(rest.substr(0, colon), ',');
    for (size_t i = 0; i < elements.size(); ++i) {
        const std::string& e = elements[i];
        const bool last = i + 1 == elements.size();
        TypeElement t;
        if (e.size() < 2 || (e[0] != 'D' && e[0] != 'S')) w.fail("bad type element \"" + e + "\"");
        if (e[0] == 'D') {
            if (last) w.fail("type \"" + text + "\" ends in a declarator, not a specifier");
            static const std::pair<const char*, TypeElement::Kind> kDeclarators[] = {
                {"DF", TypeElement::Function},       {"DG", TypeElement::GenericPointer},
                {"DC", TypeElement::CodePointer},    {"DX", TypeElement::XdataPointer},
                {"DD", TypeElement::DataPointer},    {"DI", TypeElement::IdataPointer},
                {"DP", TypeElement::PdataPointer},
            };
            bool found = false;
            for (const auto& [code, kind] : kDeclarators)
                if (e == code) {
                    t.kind = kind;
                    found = true;
                }
            if (!found) {
                // An array is "DA<n>", optionally followed by 'd', which is dropped: "DA16" and
                // "DA16d" both give a count of 16, at most 0x10000.
                if (e.size() < 3 || e.compare(0, 2, "DA") != 0) w.fail("unknown declarator \"" + e + "\"");
                std::string n = e.substr(2);
                if (!n.empty() && n.back() == 'd') n.pop_back();
                t.kind = TypeElement::Array;
                t.count = decimal(n, w, "array length", 0x10000);
            }
        } else {
            if (!last) w.fail("type \"" + text + "\" has a specifier before its end");
            static const std::pair<const char*, TypeElement::Kind> kSpecifiers[] = {
                {"SC", TypeElement::Char}, {"SS", TypeElement::Short}, {"SI", TypeElement::Int},
                {"SL", TypeElement::Long}, {"SF", TypeElement::Float}, {"SV", TypeElement::Void},
                {"SX", TypeElement::Sbit}, {"SBIT", TypeElement::Bit},
            };
            bool found = false;
            for (const auto& [code, kind] : kSpecifiers)
                if (e == code) {
                    t.kind = kind;
                    found = true;
                }
            // "STpoint" gives a Struct element named "point".
            if (!found && e.size() > 2 && e.compare(0, 2, "ST") == 0) {
                t.kind = TypeElement::Struct;
                t.structName = e.substr(2);
                if (!isIdentifier(t.structName)) w.fail("bad struct name in \"" + e + "\"");
                found = true;
            }
            // "SB3$5" gives offset 3 (at most 31) and width 5 (at most 32). "SBIT" was already
            // matched by the table, so it never reaches this branch.
            if (!found && e.size() > 2 && e.compare(0, 2, "SB") == 0) {
                const size_t dollar = e.find('$');
                if (dollar == std::string::npos) w.fail("bad bit-field \"" + e + "\" (SB<offset>$<width>)");
                t.kind = TypeElement::BitField;
                t.bitOffset = static_cast<uint8_t>(decimal(e.substr(2, dollar - 2), w, "bit offset", 31));
                t.bitWidth = static_cast<uint8_t>(decimal(e.substr(dollar + 1), w, "bit width", 32));
                found = true;
            }
            if (!found) w.fail("unknown type specifier \"" + e + "\"");
        }
        type.chain.push_back(t);
    }
    return type;
}

Space readSpace(const std::string& s, const Where& w) {
    // Exactly one letter from the list; the letter's character code itself becomes the Space
    // value.
    if (s.size() != 1 || std::string("ABCDEFGHIJRZ").find(s[0]) == std::string::npos)
        w.fail("bad address space \"" + s + "\"");
    return static_cast<Space>(s[0]);
}

// "Lhello.main$i$1_0$8(...)" up to the opening parenthesis of its type: scope, name, level, block.
struct Name {
    Scope scope;
    std::string module, function, name;
    int level = 0, block = 0;
};

Name readName(const std::string& prefix, const Where& w, bool member = false) {
    // Exactly four '$' pieces: "Lhello.main$i$1_0$8" gives a local scope in module hello and
    // function main, name i, level 1 and block 0. The trailing number is only checked.
    const std::vector<std::string> parts = split(prefix, '$');
    if (parts.size() != 4) w.fail("bad name \"" + prefix + "\" (<scope>$<name>$<level>_<block>$<n>)");
    Name n;
    readScope(parts[0], &n.scope, &n.module, &n.function, w, member);
    n.name = parts[1];
    if (!isIdentifier(n.name)) w.fail("bad symbol name \"" + n.name + "\"");
    levelBlock(parts[2], &n.level, &n.block, w);
    decimal(parts[3], w, "sequence number");
    return n;
}

// "<name>(<type>)<,fields...>": the name, the type text and the fields after it.
void splitRecord(const std::string& body, std::string* name, std::string* type, std::vector<std::string>* fields,
                 const Where& w) {
    // The first '(' and the first ')' after it bound the type, so type text cannot contain ')':
    // "x({2}SI:S),D,0,0" gives name "x", type "{2}SI:S" and fields D, 0, 0.
    const size_t open = body.find('(');
    if (open == std::string::npos) w.fail("no (type) in \"" + body + "\"");
    const size_t close = body.find(')', open);
    if (close == std::string::npos) w.fail("unclosed (type) in \"" + body + "\"");
    *name = body.substr(0, open);
    *type = body.substr(open + 1, close - open - 1);
    std::string rest = body.substr(close + 1);
    if (rest.empty() || rest[0] != ',') w.fail("no fields after the type in \"" + body + "\"");
    *fields = split(rest.substr(1), ',');
}

Symbol readSymbol(const std::string& body, const Where& w, bool member = false) {
    std::string name, typeText;
    std::vector<std::string> fields;
    // A register list holds commas of its own: take it off first.
    std::string head = body;
    // A trailing "[r2,r3]" must follow a comma; it is cut off together with that comma before the
    // fields are split. "[]" gives no registers but still marks the symbol as held in registers.
    std::vector<std::string> registers;
    bool inRegisters = false;
    if (!head.empty() && head.back() == ']') {
        const size_t open = head.rfind('[');
        if (open == std::string::npos || open == 0 || head[open - 1] != ',') w.fail("bad register list in \"" + body + "\"");
        const std::string list = head.substr(open + 1, head.size() - open - 2);
        if (!list.empty())
            for (const std::string& r : split(list, ',')) {
                if (r.size() < 2 || !isIdentifier(r)) w.fail("bad register \"" + r + "\"");
                registers.push_back(r);
            }
        inRegisters = true;
        head = head.substr(0, open - 1);
    }
    splitRecord(head, &name, &typeText, &fields, w);
    if (fields.size() != 3) w.fail("a symbol has 3 fields after its type (space, on stack, stack offset)");
    const Name n = readName(name, w, member);
    Symbol s;
    s.scope = n.scope;
    s.module = n.module;
    s.function = n.function;
    s.name = n.name;
    s.level = n.level;
    s.block = n.block;
    s.type = readType(typeText, w);
    s.space = readSpace(fields[0], w);
    s.onStack = flag(fields[1], w, "on-stack flag");
    s.stackOffset = signedDecimal(fields[2], w, "stack offset");
    s.registers = registers;
    s.inRegisters = inRegisters;
    // A register list is allowed only for a symbol whose space is the register space.
    if (inRegisters && s.space != Space::Register) w.fail("a register list for a symbol that is not in registers");
    return s;
}

// "Ftypes$point[({0}S:S$x$0_0$0({2}SI:S),Z,0,0)(...)]"
Struct readStruct(const std::string& body, const Where& w) {
    // The body must look like "F<module>$<name>[...]" and end in ']'.
    const size_t open = body.find('[');
    if (open == std::string::npos || body.back() != ']') w.fail("bad structure record (F<module>$<name>[members])");
    const std::vector<std::string> head = split(body.substr(0, open), '$');
    if (head.size() != 2 || head[0].size() < 2 || head[0][0] != 'F' || !isIdentifier(head[1]))
        w.fail("bad structure name \"" + body.substr(0, open) + "\"");
    Struct st;
    st.module = head[0].substr(1);
    st.name = head[1];
    std::string members = body.substr(open + 1, body.size() - open - 2);
    size_t at = 0;
    // Each member is one balanced parenthesis group; depth counting lets the member's own "(type)"
    // nest inside it.
    while (at < members.size()) {
        if (members[at] != '(') w.fail("bad member list of struct " + st.name);
        int depth = 0;
        size_t end = at;
        for (; end < members.size(); ++end) {
            if (members[end] == '(') ++depth;
            if (members[end] == ')' && --depth == 0) break;
        }
        if (end == members.size()) w.fail("unclosed member of struct " + st.name);
        const std::string m = members.substr(at + 1, end - at - 1);  // "{0}S:S$x$0_0$0({2}SI:S),Z,0,0"
        const size_t close = m.find('}');
        // A member must start with "{offset}" followed by "S:"; the symbol text starts right after
        // it, at close + 3.
        if (m.empty() || m[0] != '{' || close == std::string::npos || m.compare(close + 1, 2, "S:") != 0)
            w.fail("bad member of struct " + st.name + " (({offset}S:...))");
        Member member;
        member.offset = decimal(m.substr(1, close - 1), w, "member offset", 0xFFFF);
        // member = true lets the "S" scope through; only the name and type are kept, with the
        // offset from the braces.
        const Symbol s = readSymbol(m.substr(close + 3), w, true);
        member.name = s.name;
        member.type = s.type;
        st.members.push_back(member);
        at = end + 1;
    }
    return st;
}

// Gives "G$main", "Fhello$putch" or "Lhello.main$i", the same form the function start and end link
// records are turned into, so those records find their F record.
std::string symbolKey(const Name& n) {
    switch (n.scope) {
    case Scope::Global: return "G$" + n.name;
    case Scope::File: return "F" + n.module + "$" + n.name;
    case Scope::Local: return "L" + n.module + "." + n.function + "$" + n.name;
    }
    return {};
}

}  // namespace

// True only for the six pointer kinds; an index past the chain's end gives false.
bool Type::isPointer(size_t at) const {
    if (at >= chain.size()) return false;
    switch (chain[at].kind) {
    case TypeElement::GenericPointer:
    case TypeElement::CodePointer:
    case TypeElement::XdataPointer:
    case TypeElement::DataPointer:
    case TypeElement::IdataPointer:
    case TypeElement::PdataPointer: return true;
    default: return false;
    }
}

namespace {
void parseRecord(const std::string& text, const Where& w, DebugInfo& info,
                 std::unordered_map<std::string, size_t>& functionByKey,
                 std::unordered_map<std::string, size_t>& symbolByKey);
}  // namespace

// Lines are numbered from 1 and lose a trailing '\r', so CRLF files read the same. A bad line
// costs only its own record and leaves a warning with its position.
DebugInfo parse(std::istream& in, const std::string& source) {
    DebugInfo info;
    std::unordered_map<std::string, size_t> functionByKey;  // "G$main" -> index
    std::unordered_map<std::string, size_t> symbolByKey;    // "Lhello.main$i$1_0" -> index
    std::string text;
    size_t lineNumber = 0;
    while (std::getline(in, text)) {
        ++lineNumber;
        const Where w{source, lineNumber};
        if (!text.empty() && text.back() == '\r') text.pop_back();
        try {
            parseRecord(text, w, info, functionByKey, symbolByKey);
        } catch (const Error& e) {
            info.warnings.push_back(e.what());
        }
    }
    return info;
}

namespace {

void parseRecord(const std::string& text, const Where& w, DebugInfo& info,
                 std::unordered_map<std::string, size_t>& functionByKey,
                 std::unordered_map<std::string, size_t>& symbolByKey) {
    // Every record is a letter and ':'; the body is everything after those two characters.
    if (text.size() < 2 || text[1] != ':') w.fail("not a debug record (M:, F:, S:, T: or L:)");
    const std::string body = text.substr(2);
    switch (text[0]) {
    case 'M':
        // A name fails only when it is not an identifier and also holds one of $ : ( ) ,, so a
        // name like "hello-2" is accepted. Empty text is rejected separately.
        if (!isIdentifier(body) && body.find_first_of("$:(),") != std::string::npos)
            w.fail("bad module name \"" + body + "\"");
        if (body.empty()) w.fail("empty module name");
        info.modules.push_back(body);
        break;
    case 'F': {
        std::string name, typeText;
        std::vector<std::string> fields;
        splitRecord(body, &name, &typeText, &fields, w);
        if (fields.size() != 6)
            w.fail("a function has 6 fields after its type (space, on stack, stack offset, isr, isr number, bank)");
        const Name n = readName(name, w);
        if (n.scope == Scope::Local) w.fail("a function with a local scope");
        Function f;
        f.scope = n.scope;
        f.module = n.module;
        // A global function takes the name of the most recent M record; a file-scope function
        // takes its own module.
        f.definedIn = n.module.empty() && !info.modules.empty() ? info.modules.back() : n.module;
        f.name = n.name;
        f.type = readType(typeText, w);
        if (!f.type.isFunction()) w.fail("function " + f.name + " has no function type");
        // Space, stack flag and stack offset are checked but not stored.
        readSpace(fields[0], w);
        flag(fields[1], w, "on-stack flag");
        signedDecimal(fields[2], w, "stack offset");
        f.isr = flag(fields[3], w, "interrupt flag");
        f.isrNumber = static_cast<int>(decimal(fields[4], w, "interrupt number", 255));
        f.bank = static_cast<int>(decimal(fields[5], w, "register bank", 3));
        const std::string key = symbolKey(n);
        // The check comes before the index is stored, so the first description's index is the one
        // that stays.
        if (functionByKey.count(key)) w.fail("function " + f.name + " is described twice: the first description is kept");
        functionByKey[key] = info.functions.size();
        info.functions.push_back(f);
        break;
    }
    case 'S': {
        Symbol s = readSymbol(body, w);
        // A symbol with a function type is skipped without a warning.
        if (s.type.isFunction()) break;  // the function's own symbol: the F record says more
        // The key is the whole name text before '(', level, block and number included, which is
        // exactly the text an L record gives for the symbol.
        const std::string key = body.substr(0, body.find('(') == std::string::npos ? 0 : body.find('('));
        if (symbolByKey.count(key)) w.fail("symbol " + s.name + " is described twice: the first description is kept");
        symbolByKey[key] = info.symbols.size();
        info.symbols.push_back(std::move(s));
        break;
    }
    case 'T':
        info.structs.push_back(readStruct(body, w));
        break;
    case 'L': {
        // The address is the hex text after the last ':': "G$main$0$0:A0" gives 0xA0.
        const size_t colon = body.rfind(':');
        if (colon == std::string::npos) w.fail("no :address in a link record");
        const uint32_t address = hex(body.substr(colon + 1), w);
        const std::string what = body.substr(0, colon);
        const std::vector<std::string> parts = split(what, '$');
        if (parts[0] == "C") {
            if (parts.size() < 5) w.fail("bad line record \"" + what + "\" (C$<file>$<line>$<level>_<block>$<n>)");
            LineRecord r;
            for (size_t i = 1; i + 3 < parts.size(); ++i) r.file += (i > 1 ? "$" : "") + parts[i];
            if (r.file.empty()) w.fail("a line record without a file name");
            r.line = decimal(parts[parts.size() - 3], w, "line number");
            levelBlock(parts[parts.size() - 2], &r.level, &r.block, w);
            decimal(parts.back(), w, "sequence number");
            r.address = address;
            info.lines.push_back(r);
        } else if (parts[0] == "A") {
            if (parts.size() != 3 || parts[1].empty()) w.fail("bad assembler line record \"" + what + "\" (A$<module>$<line>)");
            info.asmLines.push_back({parts[1], decimal(parts[2], w, "line number"), address});
        } else if (parts.size() == 4 && parts[2].find('_') == std::string::npos) {
            // A function's start, or with X before its scope its end: "G$main$0$0", "XFhello$putch$0$0".
            const bool end = !parts[0].empty() && parts[0][0] == 'X';
            Name n;
            readScope(end ? parts[0].substr(1) : parts[0], &n.scope, &n.module, &n.function, w);
            n.name = parts[1];
            decimal(parts[2], w, "level");
            decimal(parts[3], w, "block");
            auto it = functionByKey.find(symbolKey(n));
            // An unknown function becomes a warning, so a bounds record placed before its F record
            // is lost.
            if (it == functionByKey.end()) w.fail("address of an undescribed function " + parts[1]);
            (end ? info.functions[it->second].end : info.functions[it->second].start) = address;
        } else {
            const Name n = readName(what, w);
            (void)n;
            // The lookup uses the exact text, so the number after the last '$' must match the S
            // record's.
            auto it = symbolByKey.find(what);
            if (it == symbolByKey.end()) w.fail("address of an undescribed symbol " + parts[1]);
            info.symbols[it->second].address = address;
        }
        break;
    }
    default:
        w.fail(std::string("unknown record type '") + text[0] + "'");
    }
}

}  // namespace

// Map entries with a zero address are skipped. Functions match by name with any non-local scope,
// and symbols by name with global scope. Addresses already set are left alone; a missing end is
// filled only along with a missing start.
void fillFromMap(DebugInfo& info, const DebugInfo& map) {
    // Only a debug file that lost records gets the map's extra names: a whole one describes
    // every C function and global already, and the map adds the run-time library's.
    const bool damaged = !info.warnings.empty();
    for (const Function& m : map.functions) {
        if (!m.start) continue;
        auto it = std::find_if(info.functions.begin(), info.functions.end(),
                               [&](const Function& f) { return f.name == m.name && f.scope != Scope::Local; });
        if (it == info.functions.end()) {
            if (damaged) info.functions.push_back(m);
        } else if (!it->start) {
            it->start = m.start;
            if (!it->end) it->end = m.end;
        }
    }
    for (const Symbol& m : map.symbols) {
        if (!m.address) continue;
        auto it = std::find_if(info.symbols.begin(), info.symbols.end(),
                               [&](const Symbol& s) { return s.name == m.name && s.scope == Scope::Global; });
        if (it == info.symbols.end()) {
            if (damaged) info.symbols.push_back(m);
        } else if (!it->address) {
            it->address = m.address;
        }
    }
}

DebugInfo parseString(const std::string& text, const std::string& source) {
    std::istringstream in(text);
    return parse(in, source);
}

DebugInfo readFile(const std::string& path) {
    // Read in binary, so '\r' stays in each line and parse removes it.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(path + ": cannot open file");
    return parse(in, path);
}

// ---- Linker map --------------------------------------------------------------------------------

DebugInfo parseMap(std::istream& in, const std::string& source) {
    DebugInfo info;
    info.fromMap = true;
    std::string text, area;
    bool codeArea = false, xdataArea = false;
    size_t lineNumber = 0;
    bool sawHeader = false;
    struct CodeSymbol {
        std::string name;
        uint32_t address;
        bool function;
        std::string area;
    };
    std::vector<CodeSymbol> code;
    while (std::getline(in, text)) {
        ++lineNumber;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (!text.empty() && text[0] == '\f') text.erase(0, 1);  // a page break
        // The header may appear on any line; its absence is only reported after the whole file has
        // been read.
        if (text.rfind("ASxxxx Linker", 0) == 0) sawHeader = true;
        std::istringstream words(text);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.empty()) continue;
        // An area line: "CSEG   000000A0    000006AD =   1709. bytes (REL,CON,CODE)"
        if (w.size() >= 6 && w[w.size() - 2] == "bytes" && w[2].size() == 8 && text[0] != ' ') {
            area = w[0] == "." ? ".ABS." : w[0];
            codeArea = w.back().find("CODE") != std::string::npos;
            xdataArea = w.back().find("XDATA") != std::string::npos;
            continue;
        }
        // A symbol line: "C:   000000DF  _main   arith" or "     00000100  _failures  arith"
        size_t i = 0;
        // An optional "C:"/"D:" prefix moves the address to the second word.
        if (w[0].size() == 2 && w[0][1] == ':') i = 1;  // "C:" code, "D:" xdata
        // A line without an 8-hex-digit word followed by a name is skipped without a warning, so
        // headings and other map text pass through.
        if (w.size() < i + 2 || w[i].size() != 8 || w[i].find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
            continue;
        const std::string& name = w[i + 1];
        // Only names starting with '_' are taken, and the '_' is dropped ("_main" gives "main");
        // names before any area line or in the absolute area are skipped.
        if (name.size() < 2 || name[0] != '_' || area.empty() || area == ".ABS.") continue;
        // This cannot throw, since the word was already checked to be 8 hex digits.
        const uint32_t address = hex(w[i], Where{source, lineNumber});
        const std::string cname = name.substr(1);
        if (!isIdentifier(cname)) continue;
        if (codeArea) {
            const bool function = area == "CSEG" || area == "HOME" || area == "GSINIT" || area == "GSFINAL";
            code.push_back({cname, address, function, area});
        } else {
            Symbol s;
            s.name = cname;
            s.address = address;
            const bool xdata = xdataArea || area == "XSEG" || area == "XISEG" || area == "XABS" || area == "PSEG";
            const bool idata = area == "ISEG" || area == "IABS" || area == "SSEG";
            const bool bit = area == "BSEG" || area == "BIT_BANK";
            // The space comes from the area: xdata first, then idata, then bit, and data
            // otherwise.
            s.space = xdata ? Space::Xdata : idata ? Space::Idata : bit ? Space::Sbit : Space::Data;
            s.type.size = 1;
            s.type.isUnsigned = true;
            // The map gives no types, so each data symbol is described as one unsigned byte, a bit
            // in bit areas and a char elsewhere.
            s.type.chain.push_back(TypeElement{bit ? TypeElement::Bit : TypeElement::Char, 0, {}, 0, 0});
            info.symbols.push_back(s);
        }
    }
    // Unlike a bad record in parse, this throws instead of adding a warning.
    if (!sawHeader) throw Error(source + ": not a linker map file (no \"ASxxxx Linker\" header)");
    // Sorted by address, so each function ends just before the next code label: _main at 0xDF
    // followed by a label at 0x120 gives an end of 0x11F. A label at the same address or the last
    // label leaves end at 0.
    std::sort(code.begin(), code.end(), [](const CodeSymbol& a, const CodeSymbol& b) { return a.address < b.address; });
    // codeLabels keeps every code symbol, including those in areas not treated as functions.
    for (const CodeSymbol& c : code) info.codeLabels.push_back({c.name, c.address, c.area});
    for (size_t k = 0; k < code.size(); ++k) {
        if (!code[k].function) continue;
        Function f;
        f.name = code[k].name;
        f.start = code[k].address;
        if (k + 1 < code.size() && code[k + 1].address > code[k].address) f.end = code[k + 1].address - 1;
        f.type.size = 2;
        // Each map function gets a two-element chain, Function then Void, with size 2.
        f.type.chain = {TypeElement{TypeElement::Function, 0, {}, 0, 0}, TypeElement{TypeElement::Void, 0, {}, 0, 0}};
        info.functions.push_back(f);
    }
    return info;
}

DebugInfo readMapFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(path + ": cannot open file");
    return parseMap(in, path);
}

// ---- Types ---------------------------------------------------------------------------------

std::string typeName(const Type& type, size_t from, const std::string& name) {
    // The base always comes from the chain's last element, whatever `from` is.
    if (from >= type.chain.size()) return "?";
    const TypeElement& last = type.chain.back();
    std::string base;
    switch (last.kind) {
    case TypeElement::Char: base = "char"; break;
    case TypeElement::Short: base = "short"; break;
    case TypeElement::Int: base = "int"; break;
    case TypeElement::Long: base = "long"; break;
    case TypeElement::Float: base = "float"; break;
    case TypeElement::Void: base = "void"; break;
    case TypeElement::Sbit: base = "__sbit"; break;
    case TypeElement::Bit: base = "__bit"; break;
    case TypeElement::Struct: base = "struct " + last.structName; break;
    case TypeElement::BitField: base = "int"; break;
    default: base = "?"; break;
    }
    // "unsigned" is added only for the integer kinds and bit-fields.
    if (type.isUnsigned && (last.kind == TypeElement::Char || last.kind == TypeElement::Short ||
                            last.kind == TypeElement::Int || last.kind == TypeElement::Long ||
                            last.kind == TypeElement::BitField))
        base = "unsigned " + base;
    // Declarators outermost first: build the C declarator inside out.
    std::string decl = name;
    bool lastWasPointer = false;
    // Tracing [DG, DA4, SC] with name "a" gives "*a", then "(*a)[4]", so the result is "char
    // (*a)[4]"; tracing [DA4, DG, SC] gives "a[4]", then "*a[4]", so the result is "char *a[4]".
    for (size_t i = from; i + 1 < type.chain.size(); ++i) {
        const TypeElement& e = type.chain[i];
        const char* space = nullptr;
        switch (e.kind) {
        case TypeElement::GenericPointer: space = ""; break;
        case TypeElement::CodePointer: space = "__code "; break;
        case TypeElement::XdataPointer: space = "__xdata "; break;
        case TypeElement::DataPointer: space = "__data "; break;
        case TypeElement::IdataPointer: space = "__idata "; break;
        case TypeElement::PdataPointer: space = "__pdata "; break;
        default: break;
        }
        if (space) {
            // The space qualifies what the pointer points to, written before the base type.
            decl = std::string("*") + decl;
            // [DX, SC] with name "p" gives "__xdata char *p".
            if (*space) base = std::string(space) + base;
            lastWasPointer = true;
        } else if (e.kind == TypeElement::Array) {
            if (lastWasPointer) decl = "(" + decl + ")";
            decl += "[" + std::to_string(e.count) + "]";
            lastWasPointer = false;
        } else if (e.kind == TypeElement::Function) {
            if (lastWasPointer) decl = "(" + decl + ")";
            decl += "(void)";
            lastWasPointer = false;
        }
    }
    // With an empty name and no declarators, only the base is returned, such as "unsigned int".
    if (decl.empty()) return base;
    return base + " " + decl;
}

// from = 0 returns the recorded size. Otherwise array counts multiply until the first element that
// is not an array, whose byte size ends the walk: [DA4, DA3, SI] from 1 gives 3 × 2 = 6.
uint32_t sizeFrom(const Type& type, size_t from, const std::vector<Struct>& structs, const std::string& module) {
    if (from == 0) return type.size;
    uint32_t size = 1;
    for (size_t i = from; i < type.chain.size(); ++i) {
        const TypeElement& e = type.chain[i];
        switch (e.kind) {
        case TypeElement::Array: size *= e.count; continue;
        case TypeElement::GenericPointer: return size * 3;
        case TypeElement::CodePointer:
        case TypeElement::XdataPointer: return size * 2;
        case TypeElement::DataPointer:
        case TypeElement::IdataPointer:
        case TypeElement::PdataPointer: return size * 1;
        case TypeElement::Function: return size * 2;
        case TypeElement::Char:
        case TypeElement::Sbit:
        case TypeElement::Bit: return size;
        case TypeElement::Short:
        case TypeElement::Int: return size * 2;
        case TypeElement::Long:
        case TypeElement::Float: return size * 4;
        case TypeElement::Void: return size;
        // A bit-field covers whole bytes up to its last bit: offset 3 and width 6 give (3 + 6 + 7)
        // / 8 = 2.
        case TypeElement::BitField: return size * ((e.bitOffset + e.bitWidth + 7) / 8);
        // The size is the largest member offset plus member size. A struct of that name from
        // `module` always counts; one from another module counts only while nothing has been found
        // yet.
        case TypeElement::Struct: {
            uint32_t s = 0;
            for (const Struct& st : structs)
                if (st.name == e.structName && (st.module == module || s == 0))
                    for (const Member& m : st.members) s = std::max(s, m.offset + m.type.size);
            return size * s;
        }
        }
    }
    // Reached only when every element from `from` onward is an array, giving the product of their
    // counts.
    return size;
}

}  // namespace qmx::cdb
