// Intel HEX reader: any text either gives sorted, separate segments inside the 32-bit address
// space or an error that names the source and a line; what it gives writes back to text that
// reads as the same image.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ihex/ihex.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "ihex: %s %s\n", what, detail.c_str());
    std::abort();
}

void checkSegments(const qmx::ihex::Image& image) {
    uint64_t previousEnd = 0;
    bool first = true;
    for (const qmx::ihex::Segment& s : image.segments) {
        if (s.bytes.empty()) fail("empty segment");
        const uint64_t end = uint64_t(s.address) + s.bytes.size();
        if (end > 0x100000000ull) fail("segment beyond 4 GiB");
        // Adjacent records are merged, so segments neither overlap nor touch.
        if (!first && s.address <= previousEnd) fail("segments overlap, touch or are out of order");
        previousEnd = end;
        first = false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    qmx::ihex::Image image;
    try {
        image = qmx::ihex::parseString(text, "in.hex");
    } catch (const qmx::ihex::Error& e) {
        const std::string message = e.what();
        if (message.rfind("in.hex:", 0) != 0) fail("error does not name the source:", message);
        const std::size_t digits = message.find_first_not_of("0123456789", 7);
        if (digits == 7 || digits == std::string::npos || message[digits] != ':')
            fail("error does not name a line:", message);
        return 0;
    }
    checkSegments(image);

    try {
        (void)qmx::ihex::to64K(image, "in.hex");
    } catch (const qmx::ihex::Error&) {
        // Data above 64 KiB: refused by name, never written past the image.
    }

    const std::string written = qmx::ihex::write(image.segments, 1 + int(size % 255));
    qmx::ihex::Image again;
    try {
        again = qmx::ihex::parseString(written, "written");
    } catch (const qmx::ihex::Error& e) {
        fail("written text does not read back:", e.what());
    }
    if (again.segments != image.segments) fail("written text reads back differently");
    return 0;
}
