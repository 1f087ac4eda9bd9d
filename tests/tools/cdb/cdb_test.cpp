// The debug-file reader on SDCC's own output of the examples (hello, timer, arith and types,
// the last with structs, arrays, pointers into several spaces, a reentrant function, an ISR
// with register-bank locals), its strictness on malformed records, and the map fallback.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <tuple>

#include "cdb/cdb.h"

namespace qmx::cdb {
namespace {

// Directory of the examples' debug files, given to the build as a macro; tests append
// "/<program>.cdb" to it.
const std::string kExamples = QMX_EXAMPLES_DIR;

// First function with this exact name, or nullptr; callers assert on nullptr before dereferencing.
const Function* function(const DebugInfo& info, const std::string& name) {
    for (const Function& f : info.functions)
        if (f.name == name) return &f;
    return nullptr;
}

// First symbol whose name and enclosing function both match; the default empty function selects
// globals and file-scope statics, so "s" in main and "s" in sum stay apart.
const Symbol* symbol(const DebugInfo& info, const std::string& name, const std::string& inFunction = "") {
    for (const Symbol& s : info.symbols)
        if (s.name == name && s.function == inFunction) return &s;
    return nullptr;
}

// One expected function: scope, code range from start to end, whether it is an interrupt handler
// with its number and register bank, and its return type as typeName spells it.
struct FunctionCase {
    const char* program;
    const char* name;
    Scope scope;
    uint32_t start, end;
    bool isr;
    int isrNumber, bank;
    const char* returns;
};

TEST(CdbReader, FunctionsOfTheExamples) {
    // Both timer and types have timer0_isr as interrupt 1, but only the one in types is expected
    // on bank 1, so the bank must be read per function.
    const FunctionCase cases[] = {
        {"hello", "uart_init", Scope::File, 0x62, 0x6F, false, 0, 0, "void"},
        {"hello", "putch", Scope::File, 0x70, 0x79, false, 0, 0, "void"},
        {"hello", "puts_uart", Scope::File, 0x7A, 0xA4, false, 0, 0, "void"},
        {"hello", "main", Scope::Global, 0xA5, 0xD6, false, 0, 0, "void"},
        {"timer", "timer0_isr", Scope::Global, 0x6D, 0xA4, true, 1, 0, "void"},
        {"types", "bump", Scope::File, 0x82, 0x8B, false, 0, 0, "unsigned char"},
        {"types", "sum", Scope::Global, 0x8C, 0xA7, false, 0, 0, "int"},
        {"types", "timer0_isr", Scope::Global, 0xA8, 0xC6, true, 1, 1, "void"},
        {"types", "main", Scope::Global, 0xC7, 0x193, false, 0, 0, "void"},
    };
    for (const FunctionCase& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.name);
        const DebugInfo info = readFile(kExamples + "/" + c.program + ".cdb");
        const Function* f = function(info, c.name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->scope, c.scope);
        EXPECT_EQ(f->start, c.start);
        EXPECT_EQ(f->end, c.end);
        EXPECT_EQ(f->isr, c.isr);
        EXPECT_EQ(f->isrNumber, c.isrNumber);
        EXPECT_EQ(f->bank, c.bank);
        // The type is named with 1 as the second argument, and the expected text is the return
        // type alone, e.g. "unsigned char" for bump.
        EXPECT_EQ(typeName(f->type, 1), c.returns);
    }
}

// One expected symbol; registers is the register list joined by single spaces, and stackOffset is
// compared even when it is zero.
struct SymbolCase {
    const char* name;
    const char* function;  // "" outside functions
    Space space;
    int64_t address;       // -1: none
    const char* type;
    const char* registers;
    int stackOffset;
};

TEST(CdbReader, SymbolsOfEveryKind) {
    const DebugInfo info = readFile(kExamples + "/types.cdb");
    // The cases span data, xdata, idata, code constants, registers, the internal stack, SFRs and
    // bits, and locals with clashing names in several functions.
    const SymbolCase cases[] = {
        {"origin", "", Space::Data, 0x10, "struct point", "", 0},
        {"path", "", Space::Xdata, 0x01, "struct point [3]", "", 0},
        {"scratch", "", Space::Idata, 0x2A, "unsigned char [8]", "", 0},
        {"banner", "", Space::CodeStatic, 0x223, "unsigned char [6]", "", 0},
        {"xptr", "", Space::Data, 0x17, "__xdata unsigned char *", "", 0},
        {"iptr", "", Space::Data, 0x19, "__idata unsigned char *", "", 0},
        {"gptr", "", Space::Data, 0x1A, "unsigned char *", "", 0},
        {"total", "", Space::Data, 0x1D, "long", "", 0},
        {"ticks", "", Space::Data, 0x21, "unsigned int", "", 0},
        {"calls", "bump", Space::Data, 0x23, "unsigned char", "", 0},      // a static local
        {"i", "main", Space::Data, 0x24, "unsigned char", "", 0},
        {"s", "main", Space::Register, -1, "int", "r6 r7", 0},
        {"low", "timer0_isr", Space::Register, -1, "unsigned char", "r7", 0},  // bank 1
        {"a", "sum", Space::Register, -1, "int", "r6 r7", 0},
        {"b", "sum", Space::InternalStack, -1, "int", "", -4},           // reentrant: on the stack
        {"s", "sum", Space::Register, -1, "int", "", 0},                  // no location left
        {"SCON", "", Space::Sfr, 0x98, "unsigned char", "", 0},
        {"TI", "", Space::Sbit, 0x99, "__sbit", "", 0},
    };
    for (const SymbolCase& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + c.name);
        const Symbol* s = symbol(info, c.name, c.function);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->space, c.space);
        // A negative expected address means the symbol must have no address at all; otherwise the
        // optional must hold exactly that value.
        if (c.address < 0)
            EXPECT_FALSE(s->address.has_value());
        else
            EXPECT_EQ(s->address, static_cast<uint32_t>(c.address));
        EXPECT_EQ(typeName(s->type), c.type);
        std::string regs;
        // Joins the list so {"r6", "r7"} becomes "r6 r7" and an empty list stays empty.
        for (const std::string& r : s->registers) regs += (regs.empty() ? "" : " ") + r;
        EXPECT_EQ(regs, c.registers);
        EXPECT_EQ(s->stackOffset, c.stackOffset);
        // onStack must agree with the space: true exactly for InternalStack, as for b in sum.
        EXPECT_EQ(s->onStack, c.space == Space::InternalStack);
    }
    // struct point is 7 bytes: the int x at 0 puts tag at 2 and name[4] at 3, so 3 + 4 gives one
    // element of path.
    EXPECT_EQ(sizeFrom(symbol(info, "path")->type, 1, info.structs, "types"), 7u);  // one element
}

TEST(CdbReader, StructMembers) {
    const DebugInfo info = readFile(kExamples + "/types.cdb");
    ASSERT_EQ(info.structs.size(), 1u);
    const Struct& point = info.structs[0];
    EXPECT_EQ(point.module, "types");
    EXPECT_EQ(point.name, "point");
    ASSERT_EQ(point.members.size(), 3u);
    // Offsets follow the members' sizes: a 2-byte int puts tag at 2, and the 1-byte tag puts name
    // at 3.
    const std::pair<const char*, uint32_t> expect[] = {{"x", 0}, {"tag", 2}, {"name", 3}};
    const char* types[] = {"int", "unsigned char", "unsigned char [4]"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(point.members[i].name, expect[i].first);
        EXPECT_EQ(point.members[i].offset, expect[i].second);
        EXPECT_EQ(typeName(point.members[i].type), types[i]);
    }
}

TEST(CdbReader, LineRecords) {
    const DebugInfo info = readFile(kExamples + "/hello.cdb");
    EXPECT_EQ(info.modules, std::vector<std::string>{"hello"});
    // Addresses of every line record for hello.c at this line, in file order; one line may map to
    // several addresses, and a line without one gives an empty list.
    auto at = [&](uint32_t line) {
        std::vector<uint32_t> out;
        for (const LineRecord& r : info.lines)
            if (r.file == "hello.c" && r.line == line) out.push_back(r.address);
        return out;
    };
    EXPECT_EQ(at(30), std::vector<uint32_t>{0xA5});
    EXPECT_EQ(at(31), (std::vector<uint32_t>{0xA8, 0xCE}));  // the loop's start and its test
    EXPECT_EQ(at(17), std::vector<uint32_t>{0x72});
    EXPECT_TRUE(at(16).empty());
    EXPECT_FALSE(info.asmLines.empty());
}

// Each malformed record is refused with the file and the line it is on.
// A record that cannot be read is skipped with a warning that names the file and line; the
// rest of the file still loads.
TEST(CdbReader, SkipsMalformedRecordsWithAWarning) {
    // Each case is one bad record; the expected message carries the name passed to parseString and
    // the record's line counted from 1, so X on the second line of its case reads t.cdb:2.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"M:m\nX:what\n", "t.cdb:2: unknown record type 'X'"},
        {"M:m\nnot a record\n", "t.cdb:2: not a debug record (M:, F:, S:, T: or L:)"},
        {"S:G$a$0_0$0({1}SC:U),E,0\n", "t.cdb:1: a symbol has 3 fields after its type (space, on stack, stack offset)"},
        {"S:G$a$0_0$0({1}SC:Q),E,0,0\n", "t.cdb:1: bad type sign \"Q\" (S or U)"},
        {"S:G$a$0_0$0({1}SQ:U),E,0,0\n", "t.cdb:1: unknown type specifier \"SQ\""},
        {"S:G$a$0_0$0({2}DX:U),E,0,0\n", "t.cdb:1: type \"{2}DX:U\" ends in a declarator, not a specifier"},
        {"S:G$a$0_0$0({1}SC:U),Q,0,0\n", "t.cdb:1: bad address space \"Q\""},
        {"S:G$a$0_0$0({1}SC:U),E,0,0,[r7]\n", "t.cdb:1: a register list for a symbol that is not in registers"},
        {"S:Q$a$0_0$0({1}SC:U),E,0,0\n", "t.cdb:1: bad scope \"Q\" (G, F<module> or L<module>.<function>)"},
        {"S:G$a$00$0({1}SC:U),E,0,0\n", "t.cdb:1: bad level_block \"00\""},
        {"S:G$a$0_0$0({1}SC:U,E,0,0\n", "t.cdb:1: unclosed (type) in \"G$a$0_0$0({1}SC:U,E,0,0\""},
        {"L:G$a$0_0$0:12\n", "t.cdb:1: address of an undescribed symbol a"},
        {"S:G$a$0_0$0({1}SC:U),E,0,0\nL:G$a$0_0$0:1G\n", "t.cdb:2: bad address \"1G\""},
        {"L:G$main$0$0:A5\n", "t.cdb:1: address of an undescribed function main"},
        {"F:G$f$0_0$0({2}DF,SV:S),C,0,0,0,0,4\n", "t.cdb:1: register bank 4 is out of range"},
        {"F:G$f$0_0$0({2}SV:S),C,0,0,0,0,0\n", "t.cdb:1: function f has no function type"},
        {"L:C$a.c$x$0_0$1:10\n", "t.cdb:1: bad line number \"x\""},
        {"T:Fm$p[({0}S:S$x$0_0$0({2}SI:S),Z,0,0\n", "t.cdb:1: bad structure record (F<module>$<name>[members])"},
        {"S:G$a$0_0$0({99999}DA99999d,SC:U),E,0,0\n", "t.cdb:1: type size 99999 is out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The good record goes after the bad one, so it never shifts the bad record's line number
        // and shows that reading goes on past it.
        const DebugInfo info = parseString(std::string(c.text) + "S:G$kept$0_0$0({1}SC:U),E,0,0\n", "t.cdb");
        // Exactly one warning: neither the good record nor a good M record before the bad one adds
        // any.
        EXPECT_EQ(info.warnings, std::vector<std::string>{c.message});
        EXPECT_NE(symbol(info, "kept"), nullptr) << "the records after it were not read";
    }
    // A file that cannot be opened is not a warning: readFile throws Error, whose message is the
    // path followed by the reason.
    try {
        readFile("/nonexistent/prog.cdb");
        ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "/nonexistent/prog.cdb: cannot open file");
    }
}

// What SDCC 4.2 was seen to write: one function's F record twice (different stack fields), and
// a damaged record elsewhere. The first description is kept, and every other symbol loads.
TEST(CdbReader, ADuplicatedFunctionAndAGarbledRecordCostOnlyThemselves) {
    const DebugInfo info = parseString(
        "M:ihex\n"
        "F:G$ihex$0_0$0({2}DF,SV:S),C,0,0,0,0,0\n"
        "F:G$ihex$0_0$0({2}DF,SV:S),C,0,2,0,0,0\n"
        "S:Fihex$rx_wptr$0_0$0({1}SC:U),E,0,0\n"
        "S:G$broken$0_0$0({1}SC:U,E,0,0\n"
        "F:G$main$0_0$0({2}DF,SV:S),C,0,0,0,0,0\n"
        "L:G$ihex$0$0:40\n"
        "L:Fihex$rx_wptr$0_0$0:30\n"
        "L:G$main$0$0:80\n"
        "L:C$ihex.c$12$0_0$1:40\n",
        "prog.cdb");
    // Warnings come in line order, each with its own line number, and neither stops the parse.
    EXPECT_EQ(info.warnings,
              (std::vector<std::string>{"prog.cdb:3: function ihex is described twice: the first description is kept",
                                        "prog.cdb:5: unclosed (type) in \"G$broken$0_0$0({1}SC:U,E,0,0\""}));
    ASSERT_NE(function(info, "ihex"), nullptr);
    // The start comes from the function's L record with address 40, applied to the kept first
    // description.
    EXPECT_EQ(function(info, "ihex")->start, 0x40u);
    ASSERT_NE(function(info, "main"), nullptr);
    EXPECT_EQ(function(info, "main")->start, 0x80u);
    ASSERT_NE(symbol(info, "rx_wptr"), nullptr);
    // A file-scope static is found with the empty function name and takes its address from its own
    // L record.
    EXPECT_EQ(symbol(info, "rx_wptr")->address, 0x30u);
    // Only the C record counts as a line record; the function and symbol L records set addresses
    // instead.
    EXPECT_EQ(info.lines.size(), 1u);
}

// The linker's map fills in what a damaged debug file lost: a function's start, a global's
// address, a function or global it no longer describes. A whole debug file gets no extra names.
TEST(CdbReader, TheMapFillsInWhatTheDebugFileLacks) {
    const DebugInfo map = readMapFile(std::string(QMX_CDB_DATA) + "/types.map");
    // Neither record has an L record, so sum's start and ticks's address can come only from the
    // map.
    DebugInfo whole = parseString("F:G$sum$0_0$0({2}DF,SI:S),C,0,0,0,0,0\nS:G$ticks$0_0$0({2}SI:U),E,0,0\n", "t.cdb");
    fillFromMap(whole, map);
    ASSERT_NE(function(whole, "sum"), nullptr);
    EXPECT_EQ(function(whole, "sum")->start, 0x8Cu);
    ASSERT_NE(symbol(whole, "ticks"), nullptr);
    EXPECT_EQ(symbol(whole, "ticks")->address, 0x21u);
    // This text parsed without a warning, so the map adds no function it lacks.
    EXPECT_EQ(function(whole, "main"), nullptr);
    // The unknown X record leaves a warning, the one difference from the whole case, and now the
    // map adds main with its start and the global origin.
    DebugInfo damaged = parseString("F:G$sum$0_0$0({2}DF,SI:S),C,0,0,0,0,0\nX:garbage\n", "t.cdb");
    fillFromMap(damaged, map);
    ASSERT_NE(function(damaged, "main"), nullptr);
    EXPECT_EQ(function(damaged, "main")->start, 0xC7u);
    EXPECT_NE(symbol(damaged, "origin"), nullptr);
}

TEST(MapReader, FunctionsAndGlobals) {
    const DebugInfo info = readMapFile(std::string(QMX_CDB_DATA) + "/types.map");
    EXPECT_TRUE(info.fromMap);
    const struct {
        const char* name;
        uint32_t start;
    } functions[] = {{"sum", 0x8C}, {"timer0_isr", 0xA8}, {"main", 0xC7}};
    // Each mapped function has a known end past its start; the exact end is not checked.
    for (const auto& c : functions) {
        SCOPED_TRACE(c.name);
        const Function* f = function(info, c.name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->start, c.start);
        ASSERT_TRUE(f->end.has_value());
        EXPECT_GT(*f->end, c.start);
    }
    // banner is a CONST label, so it shows up among codeLabels below but not as a function.
    EXPECT_EQ(function(info, "banner"), nullptr);  // a constant, not code to run
    // Every named code address, the startup code's labels and constants too, in address order.
    auto label = [&](const std::string& name) -> const CodeLabel* {
        for (const CodeLabel& l : info.codeLabels)
            if (l.name == name) return &l;
        return nullptr;
    };
    // All three tuples have the same types, so the braced list deduces one initializer_list of
    // tuples to bind name, address and area from.
    for (const auto& [name, address, area] : {std::tuple{"_sdcc_gsinit_startup", 0x11u, "GSINIT0"},
                                              std::tuple{"main", 0xC7u, "CSEG"}, std::tuple{"banner", 0x223u, "CONST"}}) {
        SCOPED_TRACE(name);
        const CodeLabel* l = label(name);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->address, address);
        EXPECT_EQ(l->area, area);
    }
    // Labels from different areas, GSINIT0 at 0x11 up to CONST at 0x223, come out in one list
    // sorted by address.
    EXPECT_TRUE(std::is_sorted(info.codeLabels.begin(), info.codeLabels.end(),
                               [](const CodeLabel& a, const CodeLabel& b) { return a.address < b.address; }));
    const struct {
        const char* name;
        Space space;
        uint32_t address;
    } globals[] = {{"origin", Space::Data, 0x10}, {"path", Space::Xdata, 0x01}, {"ticks", Space::Data, 0x21}};
    for (const auto& c : globals) {
        SCOPED_TRACE(c.name);
        const Symbol* s = symbol(info, c.name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->space, c.space);
        EXPECT_EQ(s->address, c.address);
    }
    // SCON is described by types.cdb, yet the map reader gives no symbol for it.
    EXPECT_EQ(symbol(info, "SCON"), nullptr);  // SFRs are the debugger's own
    try {
        std::istringstream in("hello\n");
        // Text without the linker's header is refused by throwing Error, not by a warning, and the
        // message names the source passed in.
        parseMap(in, "x.map");
        ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "x.map: not a linker map file (no \"ASxxxx Linker\" header)");
    }
}

}  // namespace
}  // namespace qmx::cdb
