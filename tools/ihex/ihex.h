// A strict Intel HEX reader (and a small writer).
//
// Reads record types 00 (data), 01 (end of file), 02 (extended segment address),
// 03 (start segment address), 04 (extended linear address) and 05 (start linear address).
// Anything else is an error with a message "<source>:<line>: <what>": a line not starting
// with ':', odd or non-hex digits, a byte count that does not match the line, a bad checksum,
// an unknown record type, a data record overlapping bytes defined earlier, text after the
// end-of-file record, or a missing end-of-file record.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qmx::ihex {

// Every failure to read a file; what() names the source and, where there is one, the line.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A run of consecutive bytes at an absolute (32-bit) address.
struct Segment {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const Segment& o) const { return address == o.address && bytes == o.bytes; }
};

struct Image {
    // Sorted by address, non-overlapping; adjacent data records are merged into one segment.
    std::vector<Segment> segments;
    // Execution start from a type 03 (CS:IP as CS << 16 | IP) or 05 record, if present.
    std::optional<uint32_t> startAddress;
    size_t byteCount() const;
};

// A 64 KiB memory image (8051 code or XDATA) with a mask of the bytes the file defined.
struct Image64K {
    std::array<uint8_t, 0x10000> data{};
    std::array<bool, 0x10000> covered{};
};

// Parses Intel HEX text. `sourceName` is used in error messages (normally the file name).
Image parse(std::istream& in, const std::string& sourceName);
Image parseString(const std::string& text, const std::string& sourceName);
// Reads a file; an unreadable file is an Error naming it too.
Image readFile(const std::string& path);
// Places an image into 64 KiB; bytes outside it are an Error. Undefined bytes get `fill`.
Image64K to64K(const Image& image, const std::string& sourceName, uint8_t fill = 0xFF);

// Writes segments as Intel HEX with `bytesPerRecord` data bytes per record (1..255), using
// extended linear address records above 64 KiB, ending with the end-of-file record.
std::string write(const std::vector<Segment>& segments, int bytesPerRecord = 16);

}  // namespace qmx::ihex
