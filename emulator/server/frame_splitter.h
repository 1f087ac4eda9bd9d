// Cuts the byte stream from the driver into single bytes (probe, poll, break) and whole
// request frames. A frame is recognised by its lead byte and may arrive in any number of
// pieces; a frame whose next byte does not come within the gap time-out is dropped, so a
// half-received frame can never swallow the next connection's handshake for long.
#pragma once

#include <cstdint>
#include <vector>

namespace qmx::emu {

struct Token {
    bool frame = false;          // false: a single byte outside any frame
    std::vector<uint8_t> bytes;  // the frame, or the one byte
};

class FrameSplitter {
public:
    explicit FrameSplitter(uint64_t gapTimeoutMs = 100) : gapTimeoutMs_(gapTimeoutMs) {}

    // Feeds one byte received at `nowMs`. Returns true when it completes a token. Sets
    // `droppedStale` when a half-received frame was dropped first because of the gap.
    bool push(uint8_t byte, uint64_t nowMs, Token& token, bool* droppedStale = nullptr);

    void reset() { buffer_.clear(); }
    bool inFrame() const { return !buffer_.empty(); }

    // Lead bytes that open a frame: write, read, breakpoints, register read / go, step,
    // identification / goodbye.
    static bool isFrameLead(uint8_t byte) {
        return byte == 0x02 || byte == 0x04 || byte == 0x06 || byte == 0x08 || byte == 0x0C || byte == 0x10;
    }

private:
    // Total frame length once enough bytes are known; 0 while still unknown.
    std::size_t expectedLength() const;

    std::vector<uint8_t> buffer_;
    uint64_t lastByteMs_ = 0;
    uint64_t gapTimeoutMs_;
};

}  // namespace qmx::emu
