// Frame builders shared by the emulator's protocol tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qmx::emu::test {

using Bytes = std::vector<uint8_t>;

inline uint8_t checksumOf(const Bytes& b) {
    unsigned s = 0;
    for (uint8_t x : b) s += x;
    return uint8_t(-s);
}
// The bytes followed by the checksum that makes the frame sum to 0.
inline Bytes withCk(Bytes b) {
    b.push_back(checksumOf(b));
    return b;
}
inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes readReq(uint8_t space, uint16_t address, uint8_t count) {
    return withCk({0x04, space, uint8_t(address >> 8), uint8_t(address), count});
}
inline Bytes writeReq(uint8_t space, uint16_t address, const Bytes& data) {
    Bytes f{0x02, space, uint8_t(address >> 8), uint8_t(address), uint8_t(data.size())};
    return withCk(cat(f, data));
}
inline Bytes dataReply(const Bytes& payload) { return withCk(cat({0x02}, payload)); }
inline Bytes ack(uint8_t status, uint8_t r1 = 0, uint8_t r2 = 0, uint8_t r3 = 0, uint8_t r4 = 0) {
    return {0x06, status, r1, r2, r3, r4, 0x04};
}
inline Bytes goReq(uint16_t pc) { return withCk({0x08, 0x00, 0x01, 0x05, uint8_t(pc >> 8), uint8_t(pc), 0, 0, 0}); }
inline Bytes setBpReq(uint16_t a) { return withCk({0x06, 0, 0, 0, uint8_t(a >> 8), uint8_t(a)}); }

const Bytes kIdentify{0x10, 0x02, 0xEE};
const Bytes kGoodbye{0x10, 0x03, 0xED};
const Bytes kReadPc{0x04, 0x00, 0x00, 0x00, 0x00, 0xFC};
const Bytes kReadRegisters{0x08, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xF7};
const Bytes kClearBps{0x06, 0x03, 0x80, 0x00, 0x00, 0x00, 0x77};
const Bytes kStep{0x0C, 0xF4};
inline Bytes kPcReplyFor(uint16_t pc) { return dataReply({uint8_t(pc >> 8), uint8_t(pc)}); }
const Bytes kIdentReply{0x06, 'V', '2', '.', '1', '0', 0x04};

// Hand-assembled 8051 instructions.
const Bytes kNop{0x00};
inline Bytes movA(uint8_t v) { return {0x74, v}; }
inline Bytes movSbuf(uint8_t v) { return {0x75, 0x99, v}; }
const Bytes kSjmpSelf{0x80, 0xFE};
const Bytes kEnterIdle{0x43, 0x87, 0x01};  // ORL PCON,#1

}  // namespace qmx::emu::test
