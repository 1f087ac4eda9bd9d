// The virtual emulator's protocol engine under arbitrary bytes from the driver's side.
//
// Input: one control byte, then the byte stream. Control bit 0 picks the variant, bits 1-4
// the size of the pieces the stream arrives in (1-16 bytes), bits 5-7 how far the clock
// moves between pieces (0, 1, 2, 5, 20, 99, 101 or 500 ms, around the frame gap time-out).
// After each piece the engine runs a few slices and its output is taken.
//
// Checked: nothing crashes or hangs, and the output stays bounded by the input. The largest
// answer to a request is a 256-byte read (258 bytes for its 6); each other byte is answered
// by at most one byte.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "emulator.h"

namespace {

constexpr uint64_t kStepsMs[8] = {0, 1, 2, 5, 20, 99, 101, 500};
constexpr std::size_t kLargestReply = 258;
constexpr int kSlicesPerPiece = 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    const auto variant = (control & 1) ? qmx::emu::Variant::Std : qmx::emu::Variant::Bond;
    const std::size_t piece = 1 + ((control >> 1) & 0x0F);
    const uint64_t stepMs = kStepsMs[control >> 5];
    ++data;
    --size;

    uint64_t now = 1000;
    qmx::emu::Emulator::Options options;
    options.sliceInstructions = 300;  // keeps a run's slices short; the clock alone never ends one
    options.clockMs = [&now] { return now; };
    qmx::emu::Emulator emulator(variant, options);

    std::size_t received = 0, sent = 0;
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t n = std::min(piece, size - at);
        emulator.receive(data + at, n);
        received += n;
        for (int i = 0; i < kSlicesPerPiece; ++i) {
            emulator.service();
            now += 1;
        }
        sent += emulator.takeOutput().size();
        if (sent > received * (kLargestReply / 6 + 1)) {
            std::fprintf(stderr, "emulator: %zu bytes out for %zu in\n", sent, received);
            std::abort();
        }
        now += stepMs;
    }
    // The driver lets go of the port: nothing may be left half done.
    emulator.linkReset();
    emulator.service();
    if (emulator.hasOutput() || emulator.running()) {
        std::fprintf(stderr, "emulator: still busy after a link reset\n");
        std::abort();
    }
    return 0;
}
