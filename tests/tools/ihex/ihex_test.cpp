/*
 * Tests an Intel HEX reader and writer. parseString and readFile turn text into an Image that
 * holds byte segments, with adjacent records merged, plus a start address. to64K then lays an
 * Image over a 64 KiB map with one covered flag per byte. Malformed text must raise Error, and the
 * message must begin with the source name and the line number. The last test checks reader and
 * writer against srec_cat in both directions, so it needs srec_cat on the PATH and a writable
 * /tmp.
 */
#include "ihex/ihex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace qmx::ihex;

namespace {

// Opens in binary mode so the bytes srec_cat wrote reach the comparison unchanged.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns the reader's message, or a sentinel when parsing succeeds, so an input that wrongly
// parses shows up as a readable mismatch. Only Error is caught, so any other exception fails the
// test.
std::string errorOf(const std::string& text) {
    try {
        parseString(text, "prog.hex");
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

// The checksum is the two's complement of the byte sum. For :0300000002000FEC,
// 03+00+00+00+02+00+0F = 0x14 and 0x100-0x14 = 0xEC, which the first case's EA contradicts.
// Columns count from 1 with the colon included, so the G sits in column 13. Overlaps name the
// first shared address: the second overlap case writes 0x0000-0x0001 over 0x0001-0x0003 and
// reports 0x0001.
TEST(IhexReader, RejectsMalformedInputNamingSourceAndLine) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {":0300000002000FEA\n:00000001FF\n", "prog.hex:1: checksum error: record has 0xEA, expected 0xEC"},
        {":0300000002000FEC\n0300000002000FEA\n:00000001FF\n", "prog.hex:2: record does not start with ':'"},
        {":0300000002000FE\n:00000001FF\n", "prog.hex:1: odd number of hex digits"},
        {":03000000020G0FEA\n:00000001FF\n", "prog.hex:1: invalid hex digit in column 13"},
        {":0400000002000FEB\n:00000001FF\n", "prog.hex:1: byte count 4 does not match the 3 data bytes present"},
        {":00000001\n", "prog.hex:1: record too short"},
        {":0300000002000FEC\n\n:00000001FF\n", "prog.hex:2: empty line"},
        {":0300000002000FEC\n:00000006FA\n", "prog.hex:2: unknown record type 0x06"},
        {":0300000002000FEC\n", "prog.hex:1: missing end-of-file record"},
        {":00000001FF\n:0300000002000FEC\n", "prog.hex:2: text after the end-of-file record"},
        {":0300000002000FEC\n:02000200FFFFFE\n:00000001FF\n", "prog.hex:2: data at 0x0002 overlaps bytes already defined by line 1"},
        {":03000100AABBCCCB\n:02000000FFFF00\n:00000001FF\n", "prog.hex:2: data at 0x0001 overlaps bytes already defined by line 1"},
        {":0100000401FA\n:00000001FF\n", "prog.hex:1: extended linear address record must have 2 data bytes, not 1"},
    };
    // Streaming the input text after a failure names the case that broke.
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.text), c.message) << c.text;
}

// The second record starts at 3, right after the first's 0-2, so the two form one five-byte
// segment. The type 04 record sets base 0x10000, which puts AA at 0x10000. The type 02 record also
// gives 0x10000, so offset 0xFFFF lands at 0x1FFFF. That leaves a gap after 0x10000 and hence a
// third segment.
TEST(IhexReader, MergesRecordsAndHandlesExtendedAddresses) {
    const Image img = parseString(
        ":0300000002000FEC\r\n"      // CRLF line ends are accepted
        ":020003001234B5\n"          // adjacent: merged with the first record
        ":020000040001F9\n"          // linear base 0x10000
        ":01000000AA55\n"
        ":020000021000EC\n"          // segment base 0x10000 (0x1000 << 4)
        ":01FFFF00BB46\n"
        ":0400000500001234B1\n"
        ":00000001FF\n",
        "x.hex");
    ASSERT_EQ(img.segments.size(), 3u);
    EXPECT_EQ(img.segments[0], (Segment{0, {0x02, 0x00, 0x0F, 0x12, 0x34}}));
    EXPECT_EQ(img.segments[1], (Segment{0x10000, {0xAA}}));
    EXPECT_EQ(img.segments[2], (Segment{0x1FFFF, {0xBB}}));
    EXPECT_EQ(img.startAddress, 0x1234u);
    // Data above 0xFFFF cannot fit the 64 KiB map, so to64K must refuse this image.
    EXPECT_THROW(to64K(img, "x.hex"), Error);
}

TEST(IhexReader, UnreadableFileIsAnErrorNamingIt) {
    try {
        readFile("/nonexistent/prog.ihx");
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "/nonexistent/prog.ihx: cannot open file");
    }
}

TEST(IhexReader, ReadsSdccOutputInto64K) {
    const std::string path = std::string(QMX_EXAMPLES_DIR) + "/hello.ihx";
    const Image img = readFile(path);
    ASSERT_FALSE(img.segments.empty());
    const Image64K mem = to64K(img, path);
    EXPECT_TRUE(mem.covered[0]);
    EXPECT_EQ(mem.data[0], 0x02);  // SDCC's reset vector: LJMP
    size_t covered = 0;
    // The covered flags must add up to exactly the image's byte count, so no byte is lost or
    // counted twice in the map.
    for (bool c : mem.covered) covered += c;
    EXPECT_EQ(covered, img.byteCount());
}

// srec_cat is the oracle: our writer's output must read back identically through it, and
// files it writes must read identically through our reader.
TEST(IhexReader, AgreesWithSrecCat) {
    // A missing srec_cat fails the test rather than skipping it.
    ASSERT_EQ(std::system("command -v srec_cat >/dev/null 2>&1"), 0)
        << "srec_cat was not found: install the Debian package srecord";
    char tmpl[] = "/tmp/qmx-ihex-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;

    // A fixed seed gives the same 3000 bytes on every run.
    std::mt19937 rng(51);
    std::vector<uint8_t> data(3000);
    for (auto& b : data) b = uint8_t(rng());
    std::ofstream(dir + "/in.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // Binary -> hex by srec_cat at 0xFF00 (crosses 64 KiB, so it needs type 04 records).
    ASSERT_EQ(std::system(("srec_cat " + dir + "/in.bin -binary -offset 0xFF00 -o " + dir +
                           "/a.hex -intel -obs=32").c_str()),
              0);
    // 0xFF00 + 3000 = 0x10AB8, so the data crosses 0x10000. The reader must join the records on
    // both sides of the type 04 record into one segment at 0xFF00.
    const Image a = readFile(dir + "/a.hex");
    ASSERT_EQ(a.segments.size(), 1u);
    EXPECT_EQ(a.segments[0].address, 0xFF00u);
    EXPECT_EQ(a.segments[0].bytes, data);

    // Our writer -> srec_cat (which checks every checksum) -> binary.
    std::ofstream(dir + "/b.hex") << write({{0x0100, data}}, 19);
    // -offset -0x100 moves our data at 0x0100 back to 0, so the binary file starts with the first
    // data byte.
    ASSERT_EQ(std::system(("srec_cat " + dir + "/b.hex -intel -offset -0x100 -o " + dir +
                           "/b.bin -binary").c_str()),
              0);
    const std::string back = readAll(dir + "/b.bin");
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), data);
    std::system(("rm -rf " + dir).c_str());
}

}  // namespace
