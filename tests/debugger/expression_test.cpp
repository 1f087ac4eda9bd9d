// The C expression grammar of print, display, set var and breakpoint conditions, on the
// symbols of examples/types.c and a memory of its own (no target needed).
#include <gtest/gtest.h>

#include <map>

#include "expression.h"
#include "symbols.h"

namespace qmx::debugger {
namespace {

class ExpressionTest : public ::testing::Test {
protected:
    // origin and path must both have fixed addresses because their bytes are poked there. If
    // either is missing, the ASSERT ends SetUp and fails the test. origin goes in space 0xF0, the
    // space byte that d: addresses carry, and path goes in space 0x01, the x: space. Each struct
    // point is 7 bytes: a 2-byte int x stored low byte first, a char tag, then a 4-byte name.
    void SetUp() override {
        symbols.assign(cdb::readFile(QMX_TYPES_CDB), ".", QMX_TYPES_CDB);
        const cdb::Symbol* origin = symbols.variable("origin", nullptr);
        const cdb::Symbol* path = symbols.variable("path", nullptr);
        ASSERT_TRUE(origin && origin->address && path && path->address);
        // origin = {3, 'o', "org"}; path[i] = {i * 10, 'a' + i, ""}
        poke(0xF0, *origin->address, {3, 0, 'o', 'o', 'r', 'g', 0});
        // path[i] starts 7 * i bytes in. Only x's low byte and tag are written, for example
        // path[2] gets x = 20 and tag 'c'. The name bytes read back as 0 because the map's
        // operator[] default-inserts zero.
        for (uint32_t i = 0; i < 3; ++i)
            poke(0x01, *path->address + 7 * i, {static_cast<uint8_t>(i * 10), 0, static_cast<uint8_t>('a' + i)});
        pathAddress = *path->address;
    }
    // Masking keeps every key within 16 bits, so a run of bytes past 0xFFFF wraps to 0, the same
    // way the read and write hooks wrap.
    void poke(uint8_t space, uint32_t address, std::vector<uint8_t> bytes) {
        for (uint8_t b : bytes) memory[space][address++ & 0xFFFF] = b;
    }
    // Both hooks always report success, and registerValue answers nothing for every name.
    // Expressions are looked up in main's scope.
    Evaluator evaluator() {
        TargetAccess access;
        access.read = [this](uint8_t space, uint32_t address, uint8_t* out, uint32_t count, std::string*) {
            for (uint32_t i = 0; i < count; ++i) out[i] = memory[space][(address + i) & 0xFFFF];
            return true;
        };
        access.write = [this](uint8_t space, uint32_t address, const uint8_t* in, uint32_t count, std::string*) {
            for (uint32_t i = 0; i < count; ++i) memory[space][(address + i) & 0xFFFF] = in[i];
            return true;
        };
        access.registerValue = [](const std::string&) -> std::optional<uint32_t> { return std::nullopt; };
        return Evaluator(symbols, access, symbols.function("main"), 0);
    }
    std::string show(const std::string& text) {
        Evaluator e = evaluator();
        std::string error;
        std::optional<Value> v = e.evaluate(text, &error);
        if (!v) return "error: " + error;
        std::optional<std::string> shown = e.format(*v, 0, &error);
        return shown ? *shown : "error: " + error;
    }

    ProgramSymbols symbols;
    std::map<uint8_t, std::map<uint32_t, uint8_t>> memory;
    uint32_t pathAddress = 0;
};

// && and || stop early. When origin.x == 4 is false, 1 / 0 is never evaluated; when origin.x == 3
// holds, the division runs and fails. 1 << 4 | 0 is rejected as a syntax error at the |.
TEST_F(ExpressionTest, OperatorsFollowCsPrecedenceAndGiveZeroOrOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"origin.x == 3", "1"},
        {"origin.x != 3", "0"},
        {"origin.x < 4 && path[2].x >= 20", "1"},
        {"origin.x > 3 || path[1].x <= 9", "0"},
        {"!origin.x", "0"},
        {"1 + 2 * 3 == 7", "1"},
        {"1 << 4 | 0", "error: A syntax error in expression, near `| 0'."},
        {"(1 << 4) + (256 >> 4)", "32"},
        {"2 < 3 == 1", "1"},
        {"-1 < 0", "1"},
        {"origin.x == 3 && 1 / 0", "error: Division by zero"},
        {"origin.x == 4 && 1 / 0", "0"},  // the right side of && is not needed
        {"origin.x == 3 || 1 / 0", "1"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(show(text), want) << text;
}

// sizeof path / sizeof path[0] is 21 / 7 = 3. 300 truncates to 44, shown with its character ','.
// 200 as signed char is 200 - 256 = -56, its character printed as octal \310. (unsigned int)-1 =
// 65535 shows int is 16 bits, which is why the cast to long is needed to reach 300000. x@n reads n
// objects of x's type in a row.
TEST_F(ExpressionTest, CastsSizeofAndArtificialArrays) {
    const std::pair<const char*, const char*> cases[] = {
        {"sizeof(origin)", "7"},
        {"sizeof origin.name", "4"},
        {"sizeof(struct point)", "7"},
        {"sizeof(long)", "4"},
        {"sizeof(__xdata unsigned char *)", "2"},
        {"sizeof(char *)", "3"},
        {"sizeof path / sizeof path[0]", "3"},
        {"(unsigned char)300", "44 ','"},
        {"(signed char)200", "-56 '\\310'"},
        {"(int)-1 == -1", "1"},
        {"(unsigned int)-1", "65535"},
        {"(long)origin.x * 100000", "300000"},
        {"origin.name[0]@3", "\"org\""},
        {"path[0].x@3", "{0, 97, 0}"},  // three ints from path[0].x: x, then tag with the byte after it
        {"origin.x@0", "error: Only a count from 1 to 65536 follows @."},
        {"(struct point)3", "error: Cannot cast to struct point."},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(show(text), want) << text;
}

// pathAddress + 7 is path[1], whose x is 10. pathAddress + 14 + 2 is path[2]'s tag, just after its
// 2-byte x, which holds 'a' + 2 = 99.
TEST_F(ExpressionTest, APointerCastReachesItsSpace) {
    // A pointer into xdata made from a number reads path[1] there.
    char text[64];
    std::snprintf(text, sizeof text, "((__xdata struct point *)%u)->x", pathAddress + 7);
    EXPECT_EQ(show(text), "10");
    std::snprintf(text, sizeof text, "*(__xdata unsigned char *)%u", pathAddress + 14 + 2);
    EXPECT_EQ(show(text), "99 'c'");
}

}  // namespace
}  // namespace qmx::debugger
