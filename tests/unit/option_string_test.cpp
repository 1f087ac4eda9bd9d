/*
 * Checks how ParseOptionString reads dash-letter switches into a TargetSettings and how
 * FormatOptionString prints those settings back, for both variants. One table drives the shared
 * cases. Each row is parsed into a fresh TargetSettings, and its printout is compared with that
 * variant's own form, since Bond prints -E, -F and -G while Std prints only -E. Further tests
 * cover configuration bytes cut to eight bits, the longest printouts, the truncating buffer form
 * and null text.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "settings/settings.h"
#include "variants/variant.h"

namespace qmx {
namespace {

// One input text, the port, baud rate and option bits it must parse to, and its printout for each
// variant.
struct OptionCase {
    const char* text;
    int32_t port;
    int32_t baud;
    uint32_t options;
    const char* bondFormatted;  // with all configuration bytes starting at zero
    const char* stdFormatted;
};

// One table for both variants: what each text parses to and how it prints back.
const OptionCase kCases[] = {
    {"", 1, 115200, 1792, "-S1 -B115200 -O1792 -E0 -F0 -G0", "-S1 -B115200 -O1792 -E0"},
    {"-S3", 3, 115200, 1792, "-S3 -B115200 -O1792 -E0 -F0 -G0", "-S3 -B115200 -O1792 -E0"},
    {"-s3", 1, 115200, 1792, "-S1 -B115200 -O1792 -E0 -F0 -G0", "-S1 -B115200 -O1792 -E0"},
    {"-S 3", 3, 115200, 1792, "-S3 -B115200 -O1792 -E0 -F0 -G0", "-S3 -B115200 -O1792 -E0"},
    {"-S2 -S5", 5, 115200, 1792, "-S5 -B115200 -O1792 -E0 -F0 -G0", "-S5 -B115200 -O1792 -E0"},
    {"-S-2", -2, 115200, 1792, "-S-2 -B115200 -O1792 -E0 -F0 -G0", "-S-2 -B115200 -O1792 -E0"},
    {"-Bxyz", 1, 115200, 1792, "-S1 -B115200 -O1792 -E0 -F0 -G0", "-S1 -B115200 -O1792 -E0"},
    {"-B9600", 1, 9600, 1792, "-S1 -B9600 -O1792 -E0 -F0 -G0", "-S1 -B9600 -O1792 -E0"},
    {"-O7 -B+1200 junk -Q5 --S4", 4, 1200, 7, "-S4 -B1200 -O7 -E0 -F0 -G0", "-S4 -B1200 -O7 -E0"},
    {"-O-1", 1, 115200, 0xFFFFFFFFu, "-S1 -B115200 -O-1 -E0 -F0 -G0", "-S1 -B115200 -O-1 -E0"},
    // Beyond 32 bits the value keeps its low 32 bits: 4294967297 = 2^32 + 1.
    {"-S4294967297 -B99999999999", 1, static_cast<int32_t>(99999999999ULL & 0xFFFFFFFFu), 1792,
     "-S1 -B1215752191 -O1792 -E0 -F0 -G0", "-S1 -B1215752191 -O1792 -E0"},
    {"-", 1, 115200, 1792, "-S1 -B115200 -O1792 -E0 -F0 -G0", "-S1 -B115200 -O1792 -E0"},
};

// The table shows the parser's rules: a lowercase letter is not a switch, a space may follow the
// letter, the last repeat wins, an unparsable number keeps the default, a leading + is accepted,
// unknown switches and junk are skipped, and -S4 is still found after an extra dash.
TEST(OptionString, ParsesAndFormatsBothVariants) {
    for (const OptionCase& c : kCases) {
        for (const Variant* v : {&bondVariant(), &stdVariant()}) {
            SCOPED_TRACE(std::string(v->name) + " \"" + c.text + "\"");
            TargetSettings s;
            ParseOptionString(*v, s, c.text);
            EXPECT_EQ(s.port, c.port);
            EXPECT_EQ(s.baudRate, c.baud);
            EXPECT_EQ(s.optionBits, c.options);
            EXPECT_EQ(FormatOptionString(*v, s), v == &bondVariant() ? c.bondFormatted : c.stdFormatted);
        }
    }
}

TEST(OptionString, ConfigurationBytesKeepLowEightBitsAndSurviveParsesWithoutThem) {
    TargetSettings s;
    ParseOptionString(bondVariant(), s, "-E300 -F-1 -G16");
    // 300 keeps its low eight bits (300 - 256 = 44), and -1 becomes 255.
    EXPECT_EQ(s.configBlock[0], 44);   // ucfg1
    EXPECT_EQ(s.configBlock[1], 255);  // configByte1
    EXPECT_EQ(s.configBlock[16], 16);  // auxOptions
    // A parse without -E, -F or -G leaves the configuration bytes as they were.
    ParseOptionString(bondVariant(), s, "-S2");
    EXPECT_EQ(FormatOptionString(bondVariant(), s), "-S2 -B115200 -O1792 -E44 -F255 -G16");

    TargetSettings t;
    ParseOptionString(stdVariant(), t, "-E12 -F5 -G6");  // QmxStd knows only E
    EXPECT_EQ(FormatOptionString(stdVariant(), t), "-S1 -B115200 -O1792 -E12");
    // For Std, auxOptions reports the -E value.
    EXPECT_EQ(auxOptions(stdVariant(), t), 12);
}

TEST(OptionString, LongestTextsFitTheirLimits) {
    TargetSettings s;
    s.port = s.baudRate = INT32_MIN;
    s.optionBits = 0x80000000u;
    std::memset(s.configBlock, 0xFF, sizeof s.configBlock);
    // INT32_MIN prints as 11 characters. So does 0x80000000, because option bits print signed, as
    // -O-1 shows. Three 13-character switches, plus -E255, -F255, -G255 and five spaces, make 59.
    // Std has two fewer switches and two fewer spaces, making 47.
    EXPECT_EQ(FormatOptionString(bondVariant(), s).size(), 59u);
    EXPECT_EQ(FormatOptionString(stdVariant(), s).size(), 47u);

    char small[10];
    FormatOptionString(bondVariant(), s, small, sizeof small);  // cut, never overrun
    // A 10-byte buffer holds 9 characters and the terminator.
    EXPECT_EQ(std::strlen(small), 9u);
}

TEST(OptionString, NullTextGivesDefaults) {
    TargetSettings s;
    // Null text yields the defaults.
    ParseOptionString(stdVariant(), s, nullptr);
    EXPECT_EQ(FormatOptionString(stdVariant(), s), "-S1 -B115200 -O1792 -E0");
}

}  // namespace
}  // namespace qmx
