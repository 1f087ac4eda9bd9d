// Option strings: any text parses without harm, and what the driver formats it to fits the
// host's buffer and parses back to the same settings.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/settings.h"
#include "variants/variant.h"

namespace {

void check(bool ok, const char* what, const qmx::Variant& v, const std::string& text) {
    if (ok) return;
    std::fprintf(stderr, "%s: %s for \"%s\"\n", v.name, what, text.c_str());
    std::abort();
}

void roundTrip(const qmx::Variant& v, const qmx::TargetSettings& parsed) {
    const std::string formatted = qmx::FormatOptionString(v, parsed);
    // "-S<int> -B<int> -O<int>" and " -<letter><byte>" per configuration option.
    const std::size_t limit = v.id == qmx::VariantId::Bond ? 59 : 47;
    check(formatted.size() <= limit, "formatted option string too long", v, formatted);

    // The fixed-buffer form gives the same text, and a short buffer stays terminated.
    char buffer[qmx::kOptionStringCapacity];
    qmx::FormatOptionString(v, parsed, buffer, sizeof buffer);
    check(formatted == buffer, "buffer form differs", v, formatted);
    char small[8];
    std::memset(small, 'x', sizeof small);
    qmx::FormatOptionString(v, parsed, small, sizeof small);
    check(std::memchr(small, '\0', sizeof small) != nullptr, "short buffer not terminated", v, formatted);

    qmx::TargetSettings again{};
    qmx::ParseOptionString(v, again, formatted.c_str());
    check(again.port == parsed.port, "port changed", v, formatted);
    check(again.baudRate == parsed.baudRate, "baud rate changed", v, formatted);
    check(again.optionBits == parsed.optionBits, "option bits changed", v, formatted);
    for (const qmx::ConfigByteOption& option : v.configOptions)
        check(again.configBlock[option.blockIndex] == parsed.configBlock[option.blockIndex],
              "configuration byte changed", v, formatted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // stops at an embedded NUL
    for (const qmx::Variant* v : {&qmx::bondVariant(), &qmx::stdVariant()}) {
        qmx::TargetSettings settings{};
        qmx::ParseOptionString(*v, settings, text.c_str());
        roundTrip(*v, settings);

        // Settings the dialog could hold, straight from the input bytes.
        qmx::TargetSettings raw{};
        std::memcpy(&raw, data, std::min(size, sizeof raw));
        roundTrip(*v, raw);
    }
    return 0;
}
