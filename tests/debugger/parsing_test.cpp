// The parts of qmx-debug that read what the user typed: numbers, addresses, formats, command
// names, SFR names, the command line; and the disassembly of code bytes.
#include <gtest/gtest.h>

#include <algorithm>

#include "command_table.h"
#include "debugger.h"
#include "disassembler.h"
#include "options.h"
#include "sfr.h"
#include "values.h"

namespace qmx::debugger {
namespace {

// A leading zero stays decimal. The rejects are empty text, a bare prefix, trailing junk, a sign,
// a bad hex digit, a fraction, and 4294967296, one past the largest 32-bit value.
TEST(Values, NumbersAreHexOrDecimalAndNothingElse) {
    EXPECT_EQ(parseNumber("0x1F"), 31u);
    EXPECT_EQ(parseNumber("0XfF"), 255u);
    EXPECT_EQ(parseNumber("010"), 10u);  // no octal
    EXPECT_EQ(parseNumber("4294967295"), 4294967295u);
    for (const char* bad : {"", "0x", "12a", "-1", "0x1G", "4294967296", "1.5"}) EXPECT_FALSE(parseNumber(bad)) << bad;
}

// The target keeps the space in its top byte and the address below it: c: is 0xFF, x: is 0x01, d:
// is 0xF0, i: is 0xF3 and p: is 0xFE. A bare number takes the passed default, codeSpace(). SFR
// names resolve into data space whatever their case. d: stops at 0xFF, p: at 255 and c: at 0xFFFF,
// and every failure leaves a message.
TEST(Values, AddressesNameTheirSpace) {
    struct Case {
        const char* text;
        uint32_t target;
    } cases[] = {
        {"0x00A5", 0xFF0000A5}, {"c:0x1234", 0xFF001234}, {"x:256", 0x01000100}, {"X:0xFFFF", 0x0100FFFF},
        {"d:0x30", 0xF0000030}, {"i:0xFF", 0xF30000FF},   {"p:0x10", 0xFE000010}, {"SCON", 0xF0000098},
        {"d:acc", 0xF00000E0},
    };
    for (const Case& c : cases) {
        std::string error;
        auto a = parseAddress(c.text, codeSpace(), &error);
        ASSERT_TRUE(a) << c.text << ": " << error;
        EXPECT_EQ(a->target(), c.target) << c.text;
    }
    for (const char* bad : {"q:0x10", "d:0x100", "p:256", "c:0x10000", "x:SCON", "banana", "c:"}) {
        std::string error;
        EXPECT_FALSE(parseAddress(bad, codeSpace(), &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    std::string error;
    EXPECT_EQ(parseAddress("q:0x10", codeSpace(), &error), std::nullopt);
    EXPECT_EQ(error, "Unknown memory space \"q:\" (use c: d: i: x: p:).");
}

// A count alone keeps the default format x, and a count can be joined to a letter, as in /4i. A
// lone slash, a zero count, an unknown letter, an oversized count and a missing slash all fail.
TEST(Values, ExamineFormats) {
    std::string error;
    EXPECT_EQ(parseExamineFormat("", &error)->count, 1u);
    auto f = parseExamineFormat("/16", &error);
    EXPECT_EQ(f->count, 16u);
    EXPECT_EQ(f->format, 'x');
    f = parseExamineFormat("/4i", &error);
    EXPECT_EQ(f->count, 4u);
    EXPECT_EQ(f->format, 'i');
    EXPECT_EQ(parseExamineFormat("/xb", &error)->format, 'x');
    EXPECT_EQ(parseExamineFormat("/s", &error)->format, 's');
    for (const char* bad : {"/", "/0", "/4z", "/99999999", "16"}) EXPECT_FALSE(parseExamineFormat(bad, &error)) << bad;
}

// Runs of blanks separate words and vanish at both ends. Double quotes group text, blanks
// included, and are dropped.
TEST(Values, WordsSplitOnBlanksAndKeepQuotedText) {
    EXPECT_EQ(splitWords("  set mem  x:0x10 1 "), (std::vector<std::string>{"set", "mem", "x:0x10", "1"}));
    EXPECT_EQ(splitWords("options \"-S2 -B9600\""), (std::vector<std::string>{"options", "-S2 -B9600"}));
}

// Aliases win over ambiguous prefixes: s gives step although stepi and symbol-file share it, and r
// gives run although reset does too. Otherwise a prefix must be unique. e fits both enable and
// echo, so it returns an empty result, as an unknown word does.
TEST(CommandNames, AliasesFullNamesAndUniquePrefixes) {
    const CommandTable& table = Debugger::commandTable();
    struct Case {
        const char* typed;
        const char* command;
    } cases[] = {
        {"b", "break"},    {"br", "break"},   {"brea", "break"}, {"c", "continue"}, {"cont", "continue"},
        {"s", "step"},     {"n", "next"},     {"d", "delete"},   {"del", "delete"}, {"disa", "disable"},
        {"i", "info"},     {"x", "x"},        {"p", "print"},    {"q", "quit"},     {"tb", "tbreak"},
        {"unt", "until"},  {"l", "list"},     {"o", "options"},  {"he", "help"},    {"res", "reset"},
        {"si", "stepi"},   {"ni", "nexti"},   {"bt", "backtrace"}, {"fin", "finish"}, {"lo", "load"},
        {"dis", "disable"}, {"sym", "symbol-file"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(table.resolve(c.typed, &error), c.command) << c.typed << ": " << error;
    }
    std::string error;
    EXPECT_EQ(table.resolve("e", &error), "");
    EXPECT_EQ(error, "Ambiguous command \"e\": enable, echo.");
    EXPECT_EQ(table.resolve("frobnicate", &error), "");
    EXPECT_EQ(error, "Undefined command: \"frobnicate\".  Try \"help\".");
    EXPECT_EQ(table.resolve("r", &error), "run");
    EXPECT_EQ(table.resolve("re", &error), "reset");
    EXPECT_EQ(table.resolve("ru", &error), "run");
}

// Names match whatever their case, and A stands for ACC at 0xE0. sfrName gives nullptr for an
// unnamed address. Bits name their byte and position: TI is bit 1 of SCON, P3_7 is bit 7 at 0xB0,
// and P4 is unknown.
TEST(Sfr, RegistersAndBitsByName) {
    EXPECT_EQ(sfrAddress("scon"), 0x98);
    EXPECT_EQ(sfrAddress("A"), 0xE0);
    EXPECT_EQ(sfrAddress("T2CON"), 0xC8);
    EXPECT_FALSE(sfrAddress("R0"));
    EXPECT_STREQ(sfrName(0x81), "SP");
    EXPECT_EQ(sfrName(0x84), nullptr);
    auto ti = sfrBit("TI");
    ASSERT_TRUE(ti);
    EXPECT_EQ(ti->byteAddress, 0x98);
    EXPECT_EQ(ti->bit, 1);
    auto pin = sfrBit("p3_7");
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->byteAddress, 0xB0);
    EXPECT_EQ(pin->bit, 7);
    EXPECT_FALSE(sfrBit("P4_0"));
}

// Targets count from the next instruction. SJMP at 0x00D4 with 0xFE (-2) gives 0x00D4 + 2 - 2 =
// 0x00D4. JBC at 0x0070 gives 0x0070 + 3 + 2 = 0x0075, and bit 0x99 is SCON.1. Opcode 0x85 stores
// the source byte first, so 0x30 0x31 prints as MOV 0x31,0x30.
TEST(Disassembler, OperandsFromTheBytes) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint16_t address;
        const char* text;
    } cases[] = {
        {{0x02, 0x00, 0x06}, 0x0000, "LJMP 0x0006"},
        {{0x75, 0x98, 0x50}, 0x0062, "MOV SCON,#0x50"},
        {{0x80, 0xFE, 0x00}, 0x00D4, "SJMP 0x00D4"},
        {{0x85, 0x30, 0x31}, 0x0100, "MOV 0x31,0x30"},
        {{0x10, 0x99, 0x02}, 0x0070, "JBC SCON.1,0x0075"},
        {{0x12, 0x00, 0x7A}, 0x00C9, "LCALL 0x007A"},
    };
    for (const Case& c : cases) EXPECT_EQ(disassemble(c.bytes.data(), c.address), c.text);
    EXPECT_EQ(instructionLength(0x02), 3);
    EXPECT_EQ(instructionLength(0x80), 2);
    EXPECT_EQ(instructionLength(0x00), 1);
}

// -ex may repeat, and its commands keep their order. A bad variant stops with the usage code and
// names --variant. --help stops with success. comPortOf reads the number after -S wherever it
// stands, and gives 1 when there is none.
TEST(CommandLine, GdbSpellingsAndErrors) {
    Options o;
    const char* argv[] = {"qmx-debug", "-batch", "-ex", "break 0x10", "-ex", "continue", "--variant", "std", QMX_HELLO_IHX};
    ParseResult r = parseOptions(9, argv, o);
    ASSERT_TRUE(r.run) << r.output;
    EXPECT_TRUE(o.batch);
    EXPECT_EQ(o.commands, (std::vector<std::string>{"break 0x10", "continue"}));
    EXPECT_EQ(o.variant, "std");
    EXPECT_EQ(o.program, QMX_HELLO_IHX);

    Options bad;
    const char* wrongVariant[] = {"qmx-debug", "--variant", "big"};
    r = parseOptions(3, wrongVariant, bad);
    EXPECT_FALSE(r.run);
    EXPECT_EQ(r.exitCode, kExitUsage);
    EXPECT_NE(r.output.find("--variant"), std::string::npos) << r.output;

    const char* help[] = {"qmx-debug", "--help"};
    r = parseOptions(2, help, bad);
    EXPECT_FALSE(r.run);
    EXPECT_EQ(r.exitCode, kExitOk);
    for (const char* option : {"--variant", "--driver", "--port", "--options", "--batch", "-x", "--ex", "PROGRAM"})
        EXPECT_NE(r.output.find(option), std::string::npos) << option;

    EXPECT_EQ(comPortOf("-S3 -B9600"), 3);
    EXPECT_EQ(comPortOf("-B9600"), 1);
    EXPECT_EQ(comPortOf("-B9600 -S2"), 2);
}

}  // namespace

// Tab completion offers commands first, then file names or the program's symbols.
TEST(Completion, CommandsFilesAndSymbols) {
    // completions takes the line so far and the word being completed. The first word, ignoring
    // leading blanks, and the word after help complete to command names. After break or print the
    // word completes to program symbols, and source files come back with a trailing colon. After
    // load it completes file paths. No match gives an empty list.
    Console console(false);
    Session session(console);
    Debugger debugger(session, console);
    ASSERT_TRUE(debugger.loadSymbols(QMX_TYPES_CDB, true));
    using Words = std::vector<std::string>;
    EXPECT_EQ(debugger.completions("wa", "wa"), Words({"watch"}));
    EXPECT_EQ(debugger.completions("  fr", "fr"), Words({"frame"}));
    EXPECT_EQ(debugger.completions("break su", "su"), Words({"sum"}));
    EXPECT_EQ(debugger.completions("print or", "or"), Words({"origin"}));
    EXPECT_EQ(debugger.completions("b ty", "ty"), Words({"types.c:"}));
    EXPECT_EQ(debugger.completions("help cond", "cond"), Words({"condition"}));
    const Words files = debugger.completions("load " QMX_EXAMPLES "/ty", QMX_EXAMPLES "/ty");
    EXPECT_NE(std::find(files.begin(), files.end(), QMX_EXAMPLES "/types.ihx"), files.end());
    EXPECT_TRUE(debugger.completions("print zz", "zz").empty());
}

}  // namespace qmx::debugger
