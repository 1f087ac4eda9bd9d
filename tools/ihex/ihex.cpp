/*
 * Reads Intel HEX text into an Image of address-sorted, merged segments, places such an image into
 * a flat 64 KiB array, and writes segments back out as HEX. parse decodes each line to bytes,
 * checks its length and checksum, and tracks a base address set by type 02 and 04 records. Each
 * data record is checked against a map of ranges already defined and stored as a chunk keyed by
 * absolute address. Only after input ends with an end-of-file record are the chunks merged into
 * segments. parseString and readFile wrap parse with a stream, and write emits a type 04 record
 * whenever the upper 16 address bits change.
 */
#include "ihex.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace qmx::ihex {

namespace {

std::string hex(uint32_t v, int digits) {
    char buf[16];
    // The * takes the width from digits and the 0 pads, so hex(0xA, 2) gives "0x0A".
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}

// Every parse error goes through here, so messages read "<source>:<line>: <what>".
[[noreturn]] void fail(const std::string& source, size_t line, const std::string& what) {
    throw Error(source + ":" + std::to_string(line) + ": " + what);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool isBlank(const std::string& s) {
    return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Byte ranges already defined, keyed by start: end (exclusive) and the defining line.
struct Defined {
    uint64_t end;
    size_t line;
};

}  // namespace

size_t Image::byteCount() const {
    size_t n = 0;
    for (const Segment& s : segments) n += s.bytes.size();
    return n;
}

Image parse(std::istream& in, const std::string& source) {
    Image image;
    // Keyed by start address, so the overlap check only needs the neighbouring ranges; chunks uses
    // the same keys for the bytes themselves.
    std::map<uint64_t, Defined> defined;
    std::map<uint64_t, std::vector<uint8_t>> chunks;  // data records by absolute address
    // Added to every data offset: type 02 sets it to segment * 16, type 04 to upper * 65536.
    uint32_t base = 0;
    bool segmentMode = false;  // type 02 bases wrap offsets within 64 KiB
    bool seenEof = false;
    size_t lineNo = 0;
    std::string line;
    std::vector<uint8_t> rec;

    while (std::getline(in, line)) {
        ++lineNo;
        // getline removes only '\n', so the '\r' of CRLF lines is dropped here and both line
        // endings parse alike.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (seenEof) {
            if (isBlank(line)) continue;
            fail(source, lineNo, "text after the end-of-file record");
        }
        if (line.empty()) fail(source, lineNo, "empty line");
        if (line[0] != ':') fail(source, lineNo, "record does not start with ':'");
        const size_t digits = line.size() - 1;
        if (digits % 2 != 0) fail(source, lineNo, "odd number of hex digits");
        // Ten digits are five bytes (count, two offset bytes, type, checksum), the smallest
        // record, one with no data.
        if (digits < 10) fail(source, lineNo, "record too short");
        rec.clear();
        for (size_t i = 1; i < line.size(); i += 2) {
            int hi = hexDigit(line[i]), lo = hexDigit(line[i + 1]);
            if (hi < 0 || lo < 0)
                fail(source, lineNo, "invalid hex digit in column " +
                                         std::to_string(hi < 0 ? i + 1 : i + 2));
            rec.push_back(uint8_t(hi << 4 | lo));
        }
        const size_t count = rec[0];
        if (rec.size() != count + 5)
            fail(source, lineNo, "byte count " + std::to_string(count) + " does not match the " +
                                      std::to_string(rec.size() - 5) + " data bytes present");
        uint8_t sum = 0;
        // A valid record's bytes, checksum included, sum to zero modulo 256.
        for (uint8_t b : rec) sum = uint8_t(sum + b);
        if (sum != 0) {
            // Stored 0x10 with a total of 0x05 means the other bytes sum to -0x0B, so 0x0B was the
            // right checksum.
            uint8_t expected = uint8_t(rec.back() - sum);
            fail(source, lineNo, "checksum error: record has " + hex(rec.back(), 2) +
                                     ", expected " + hex(expected, 2));
        }
        const uint16_t offset = uint16_t(rec[1] << 8 | rec[2]);
        const uint8_t type = rec[3];
        const uint8_t* data = rec.data() + 4;
        auto needCount = [&](size_t n, const char* what) {
            if (count != n)
                fail(source, lineNo, std::string(what) + " record must have " +
                                         std::to_string(n) + " data bytes, not " +
                                         std::to_string(count));
        };
        switch (type) {
        case 0x00: {
            // Empty data records define nothing and never enter the overlap map.
            if (count == 0) break;
            // Segment addressing wraps within the 64 KiB segment: split at the wrap point.
            std::vector<std::pair<uint64_t, std::vector<uint8_t>>> parts;
            if (segmentMode) {
                // Offset 0xFFFE with 4 bytes gives first = 2: two bytes at base + 0xFFFE and base
                // + 0xFFFF, then two at base + 0.
                size_t first = std::min<size_t>(count, 0x10000 - offset);
                parts.push_back({uint64_t(base) + offset, {data, data + first}});
                if (first < count) parts.push_back({base, {data + first, data + count}});
            } else {
                parts.push_back({uint64_t(base) + offset, {data, data + count}});
            }
            for (auto& [addr, bytes] : parts) {
                const uint64_t end = addr + bytes.size();
                // addr is 64-bit so this cannot wrap; base 0xFFFF0000, offset 0xFFF0 and 0x20
                // bytes give end 0x100000010 and fail, before the later uint32_t casts.
                if (end > 0x100000000ull)
                    fail(source, lineNo, "data record runs past the 4 GiB address space");
                // The range before the first one starting after addr is the only one that can
                // cover addr; the first starting after it is the only one that can begin before
                // end.
                auto it = defined.upper_bound(addr);
                if (it != defined.begin()) {
                    auto prev = std::prev(it);
                    if (prev->second.end > addr)
                        fail(source, lineNo, "data at " + hex(uint32_t(addr), 4) +
                                                 " overlaps bytes already defined by line " +
                                                 std::to_string(prev->second.line));
                }
                if (it != defined.end() && it->first < end)
                    fail(source, lineNo, "data at " + hex(uint32_t(it->first), 4) +
                                             " overlaps bytes already defined by line " +
                                             std::to_string(it->second.line));
                // Both maps get the same key, so every chunk has a matching defined entry.
                defined[addr] = {end, lineNo};
                chunks[addr] = std::move(bytes);
            }
            break;
        }
        case 0x01:
            needCount(0, "end-of-file");
            seenEof = true;
            break;
        case 0x02:
            needCount(2, "extended segment address");
            // Data 0x1234 gives base 0x12340.
            base = uint32_t(data[0] << 8 | data[1]) << 4;
            segmentMode = true;
            break;
        case 0x03:
            needCount(4, "start segment address");
            // A later start record of either type replaces an earlier one.
            image.startAddress = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 |
                                 uint32_t(data[2]) << 8 | data[3];
            break;
        case 0x04:
            needCount(2, "extended linear address");
            // Data 0x0001 gives base 0x10000; leaving segment mode stops offsets wrapping.
            base = uint32_t(data[0] << 8 | data[1]) << 16;
            segmentMode = false;
            break;
        case 0x05:
            needCount(4, "start linear address");
            image.startAddress = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 |
                                 uint32_t(data[2]) << 8 | data[3];
            break;
        default:
            fail(source, lineNo, "unknown record type " + hex(type, 2));
        }
    }
    // bad() separates a stream failure from the normal end of input.
    if (in.bad()) throw Error(source + ": read error");
    // lineNo is the last line read, so the message points at the end of the input.
    if (!seenEof) fail(source, lineNo, "missing end-of-file record");

    // Merge the chunks (sorted, non-overlapping) into contiguous segments.
    for (auto& [addr, bytes] : chunks) {
        if (!image.segments.empty()) {
            Segment& last = image.segments.back();
            // Only exactly adjacent chunks join: 16 bytes at 0x100 and a chunk at 0x110 merge, a
            // chunk at 0x111 starts a new segment.
            if (uint64_t(last.address) + last.bytes.size() == addr) {
                last.bytes.insert(last.bytes.end(), bytes.begin(), bytes.end());
                continue;
            }
        }
        image.segments.push_back({uint32_t(addr), std::move(bytes)});
    }
    return image;
}

Image parseString(const std::string& text, const std::string& sourceName) {
    std::istringstream in(text);
    return parse(in, sourceName);
}

Image readFile(const std::string& path) {
    // Binary mode hands any '\r' to parse, which strips it.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(path + ": cannot open file");
    return parse(in, path);
}

Image64K to64K(const Image& image, const std::string& sourceName, uint8_t fill) {
    Image64K out;
    // covered stays false wherever no segment writes, marking those bytes as fill.
    out.data.fill(fill);
    for (const Segment& s : image.segments) {
        // 16 bytes at 0xFFF0 end exactly at 0x10000 and fit; 17 bytes fail.
        if (uint64_t(s.address) + s.bytes.size() > 0x10000)
            throw Error(sourceName + ": data at " + hex(s.address, 4) +
                        " does not fit in 64 KiB");
        for (size_t i = 0; i < s.bytes.size(); ++i) {
            out.data[s.address + i] = s.bytes[i];
            out.covered[s.address + i] = true;
        }
    }
    return out;
}

std::string write(const std::vector<Segment>& segments, int bytesPerRecord) {
    if (bytesPerRecord < 1 || bytesPerRecord > 255)
        throw std::invalid_argument("ihex::write: bytesPerRecord must be 1..255");
    std::string out;
    auto record = [&](uint8_t type, uint16_t offset, const uint8_t* data, size_t n) {
        char buf[16];
        // The checksum starts from the count, both offset bytes and the type; the loop adds the
        // data bytes.
        uint8_t sum = uint8_t(n + (offset >> 8) + (offset & 0xFF) + type);
        std::snprintf(buf, sizeof buf, ":%02X%04X%02X", unsigned(n), offset, type);
        out += buf;
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(buf, sizeof buf, "%02X", data[i]);
            out += buf;
            sum = uint8_t(sum + data[i]);
        }
        // The two's complement makes the bytes of the whole record sum to zero.
        std::snprintf(buf, sizeof buf, "%02X\n", uint8_t(-sum));
        out += buf;
    };
    // Starting at 0 means data below 64 KiB needs no type 04 record.
    uint32_t upper = 0;
    for (const Segment& s : segments) {
        size_t i = 0;
        while (i < s.bytes.size()) {
            const uint32_t addr = uint32_t(s.address + i);
            if ((addr >> 16) != upper) {
                upper = addr >> 16;
                const uint8_t ext[2] = {uint8_t(upper >> 8), uint8_t(upper)};
                record(0x04, 0, ext, 2);
            }
            // A record never crosses a 64 KiB boundary.
            size_t n = std::min<size_t>(size_t(bytesPerRecord), s.bytes.size() - i);
            // At 0x1FFF8 with 16 bytes per record n becomes 8, and the next record at 0x20000
            // follows a new type 04 record.
            n = std::min<size_t>(n, 0x10000 - (addr & 0xFFFF));
            record(0x00, uint16_t(addr), s.bytes.data() + i, n);
            i += n;
        }
    }
    // Count 0, offset 0, type 01 gives ":00000001FF".
    record(0x01, 0, nullptr, 0);
    return out;
}

}  // namespace qmx::ihex
