// The driver's whole configuration, and its option-string form that the host stores with
// its project ("-S1 -B115200 -O1792 -E0 -F0 -G0").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qmx {

struct Variant;

// Plain bytes, no padding: the Target Settings action compares two copies byte by byte.
struct TargetSettings {
    int32_t port = 0;           // -S: COM port number
    int32_t baudRate = 0;       // -B: link speed in bits per second
    uint32_t optionBits = 0;    // -O: cache and flash-function switches
    // Image of the emulator's configuration bytes at info-space address 0. QmxBond keeps
    // ucfg1 at 0, configByte1 at 1 and auxOptions at 16 of 20 bytes; QmxStd keeps its one
    // auxOptions byte at 0.
    uint8_t configBlock[20] = {};
};
static_assert(sizeof(TargetSettings) == 32, "TargetSettings must have no padding");

// optionBits switches.
enum : uint32_t {
    kCacheData = 0x001,   // "Cache &DATA(SFR)": IDATA answers from the cache
    kCacheXdata = 0x002,  // "Cache &XDATA"
    kCacheCode = 0x004,   // "Cache &Code"
    kCacheIdata = 0x008,  // "Cache &IDATA": stored and shown, decides nothing
    kFlashErase = 0x100,
    kFlashProgram = 0x200,
    kFlashVerify = 0x400,
};

constexpr int32_t kDefaultPort = 1;
constexpr int32_t kDefaultBaudRate = 115200;
constexpr uint32_t kDefaultOptionBits = 1792;

// The longest option string plus its NUL, for either variant.
constexpr std::size_t kOptionStringCapacity = 64;

// Loads `settings` from `text`. Port, speed and option bits start from their defaults; the
// configuration bytes keep their values unless the text names them. Never fails.
void ParseOptionString(const Variant& variant, TargetSettings& settings, const char* text);

// Formats `settings` as the variant's option string.
std::string FormatOptionString(const Variant& variant, const TargetSettings& settings);

// Writes the option string into `buffer` (at most `capacity` bytes including the NUL).
void FormatOptionString(const Variant& variant, const TargetSettings& settings, char* buffer, std::size_t capacity);

uint8_t auxOptions(const Variant& variant, const TargetSettings& settings);

}  // namespace qmx
