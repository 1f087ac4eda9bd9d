#include "hex_loader.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "values.h"

namespace qmx::debugger {

namespace {

// Bytes per AG_MemAcc call: a whole number of the pieces the driver cuts a code write into
// (QmxBond 256 bytes, QmxStd 255), so that no call leaves a short piece behind that costs a
// frame of its own; small enough for the progress bar to move.
constexpr uint32_t kPiecesPerCall = 16;
// The driver waits 2 s after it sent a write for the emulator's acknowledgement, which comes
// only once the whole frame has crossed the line: at the slowest rates a full piece takes
// longer than that. There each call is one frame short enough to be acknowledged within
// 1.6 s (the frame's 7 bytes and the 7 of the acknowledgement included).
constexpr uint32_t kAckWindowMs = 1600;
constexpr uint32_t kFrameBytes = 14;

int baudRateOf(const std::string& optionString) {
    for (size_t at = optionString.find("-B"); at != std::string::npos; at = optionString.find("-B", at + 2))
        if (at == 0 || optionString[at - 1] == ' ')
            if (const int n = std::atoi(optionString.c_str() + at + 2); n > 0) return n;
    return 115200;  // the drivers' default
}

uint32_t bytesPerCall(const Session& session) {
    const uint32_t piece = session.variant() == "std" ? 255u : 256u;
    const uint32_t inWindow = static_cast<uint32_t>(baudRateOf(session.optionString())) / 10 * kAckWindowMs / 1000;
    if (inWindow >= piece + kFrameBytes) return kPiecesPerCall * piece;
    return std::max<uint32_t>(16, inWindow > kFrameBytes ? inWindow - kFrameBytes : 0);
}
constexpr int kBarWidth = 30;

std::string progressBar(uint32_t done, uint32_t total) {
    const int filled = total ? static_cast<int>(uint64_t(done) * kBarWidth / total) : kBarWidth;
    char buf[96];
    std::snprintf(buf, sizeof buf, "Loading [%s%s] %3u%%  %u/%u bytes", std::string(filled, '#').c_str(),
                  std::string(kBarWidth - filled, ' ').c_str(), total ? unsigned(uint64_t(done) * 100 / total) : 100u,
                  done, total);
    return buf;
}

}  // namespace

std::string resolveProgram(const std::string& path) {
    if (access(path.c_str(), F_OK) == 0) return path;
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return path;
    for (const char* extension : {".ihx", ".hex"})
        if (access((path + extension).c_str(), F_OK) == 0) return path + extension;
    return path;
}

bool readProgram(const std::string& path, ihex::Image& image, std::string* error) {
    // Not Intel HEX at all: say what it likely is instead of a record error.
    {
        std::ifstream in(path, std::ios::binary);
        char first = 0;
        if (in && in.get(first) && first != ':' && first != '\r' && first != '\n') {
            const size_t dot = path.rfind('.');
            const std::string extension = dot == std::string::npos ? "" : path.substr(dot);
            std::string hint = "load the .ihx file SDCC writes (packihx or srec_cat convert other formats)";
            if (extension == ".cdb") hint = "this is SDCC's debug file: load the .ihx beside it, its symbols come with it";
            else if (extension == ".map") hint = "this is the linker's map: load the .ihx beside it";
            else if (extension == ".omf" || extension == ".bin")
                hint = "load the .ihx file SDCC writes beside it (srec_cat converts a binary: srec_cat FILE -binary -o FILE.ihx -intel)";
            *error = path + ": not an Intel HEX file (" + hint + ").";
            return false;
        }
    }
    try {
        image = ihex::readFile(path);
        ihex::to64K(image, path);  // every byte must fit the 64 KiB code space
    } catch (const ihex::Error& e) {
        *error = e.what();
        return false;
    }
    return true;
}

LoadResult loadProgram(Session& session, Console& console, const ihex::Image& image, const std::string& name) {
    LoadResult result;
    const uint32_t total = static_cast<uint32_t>(image.byteCount());
    const bool bar = console.outputIsTerminal();
    uint32_t low = 0xFFFF, high = 0;
    const uint32_t perCall = bytesPerCall(session);
    for (const ihex::Segment& segment : image.segments) {
        for (size_t at = 0; at < segment.bytes.size(); at += perCall) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(perCall, segment.bytes.size() - at));
            const uint32_t offset = segment.address + static_cast<uint32_t>(at);
            const uint32_t status = session.writeCode(0xFF000000u | offset, segment.bytes.data() + at, n);
            if (status != 0) {
                result.message = "Load failed at c:" + hex4(offset) + ": code memory write " + memoryStatusText(status) +
                                 " (" + std::to_string(result.bytes) + " of " + std::to_string(total) +
                                 " bytes written).";
                return result;
            }
            result.bytes += n;
            low = std::min(low, offset);
            high = std::max(high, offset + n - 1);
            if (bar) console.partial(progressBar(result.bytes, total), true);
        }
    }
    result.ok = true;
    char buf[160];
    if (result.bytes)
        std::snprintf(buf, sizeof buf, result.bytes == 1 ? "Loaded %u byte from %s into code memory (%zu segment%s, c:0x%04X-0x%04X)."
                                                         : "Loaded %u bytes from %s into code memory (%zu segment%s, c:0x%04X-0x%04X).",
                      result.bytes, name.c_str(), image.segments.size(), image.segments.size() == 1 ? "" : "s", low,
                      high);
    else
        std::snprintf(buf, sizeof buf, "Loaded 0 bytes from %s: the file defines no data.", name.c_str());
    result.message = buf;
    return result;
}

}  // namespace qmx::debugger
