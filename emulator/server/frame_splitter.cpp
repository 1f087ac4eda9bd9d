/*
 * Turns received bytes into tokens: lone bytes pass straight through, and frame bytes collect
 * until the frame reaches the length its lead byte calls for.
 */
#include "frame_splitter.h"

namespace qmx::emu {

std::size_t FrameSplitter::expectedLength() const {
    switch (buffer_[0]) {
        case 0x02: {  // write: header, data, checksum; count 0 is 256 bytes except for the PC
            // The length is unknown until the count at index 4 arrives; count 3 gives 5 + 3 + 1 =
            // 9 bytes.
            if (buffer_.size() < 5) return 0;
            std::size_t n = buffer_[4];
            if (n == 0 && buffer_[1] != 0) n = 256;
            return 5 + n + 1;
        }
        case 0x04: return 6;
        case 0x06: return 7;
        case 0x08: return 10;
        case 0x0C: return 2;
        case 0x10: return 3;
        default: return 1;
    }
}

bool FrameSplitter::push(uint8_t byte, uint64_t nowMs, Token& token, bool* droppedStale) {
    if (droppedStale) *droppedStale = false;
    // The stale half-frame is dropped first, so this byte can open a new frame.
    if (!buffer_.empty() && nowMs - lastByteMs_ > gapTimeoutMs_) {
        buffer_.clear();
        if (droppedStale) *droppedStale = true;
    }
    lastByteMs_ = nowMs;
    if (buffer_.empty() && !isFrameLead(byte)) {
        token.frame = false;
        token.bytes.assign(1, byte);
        return true;
    }
    buffer_.push_back(byte);
    std::size_t length = expectedLength();
    if (length != 0 && buffer_.size() >= length) {
        token.frame = true;
        // Swapped, not copied; buffer_ then drops the token's old bytes.
        token.bytes.swap(buffer_);
        buffer_.clear();
        return true;
    }
    return false;
}

}  // namespace qmx::emu
