// The emulator protocol's frames as the tests write them: requests by name, replies by shape.
// One header for the driver's scripted-device tests and the emulator's wire tests, so a frame
// is spelled the same way wherever a test expects or sends it.
//
//   read request   04 space addrHi addrLo count ck      -> data reply 02 data... ck
//   write request  02 space addrHi addrLo count data... ck -> ACK reply 06 status r1 r2 r3 r4 04
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qmx::frames {

using Bytes = std::vector<uint8_t>;

inline std::string hex(const Bytes& bytes) {
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v);
        s += b;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

// The byte that completes `bytes` to a sum of 0 modulo 256.
inline uint8_t ck(const Bytes& bytes) {
    uint8_t sum = 0;
    for (uint8_t v : bytes) sum = static_cast<uint8_t>(sum + v);
    return static_cast<uint8_t>(0x100 - sum);
}
inline Bytes withCk(Bytes bytes) {
    bytes.push_back(ck(bytes));
    return bytes;
}
inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- Replies ----
inline Bytes ackReply(uint8_t status = 0, uint8_t r1 = 0, uint8_t r2 = 0, uint8_t r3 = 0, uint8_t r4 = 0) {
    return {0x06, status, r1, r2, r3, r4, 0x04};
}
inline Bytes dataReply(const Bytes& data) { return withCk(cat({0x02}, data)); }
inline Bytes pcReply(uint16_t pc) { return dataReply({static_cast<uint8_t>(pc >> 8), static_cast<uint8_t>(pc)}); }
// A step reply: the PC after the step, the reset mark and the run status.
inline Bytes stepReply(uint16_t pc, uint8_t mark = 0, uint8_t status = 0) {
    return ackReply(0, static_cast<uint8_t>(pc >> 8), static_cast<uint8_t>(pc), mark, status);
}

// ---- Requests ----
inline Bytes readRequestFrame(uint8_t space, uint32_t address, uint32_t count) {
    return withCk({0x04, space, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                   static_cast<uint8_t>(count)});
}
inline Bytes writeRequestFrame(uint8_t space, uint32_t address, const Bytes& data) {
    return withCk(cat({0x02, space, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                       static_cast<uint8_t>(data.size())},
                      data));
}
inline Bytes writePcRequest(uint16_t pc) { return writeRequestFrame(0x00, pc, {}); }
inline Bytes goRequest(uint16_t pc) {
    return withCk({0x08, 0x00, 0x01, 0x05, static_cast<uint8_t>(pc >> 8), static_cast<uint8_t>(pc), 0, 0, 0});
}
inline Bytes setBreakpointRequest(uint16_t address) {
    return withCk({0x06, 0x00, 0x00, 0x00, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)});
}
const Bytes kIdentifyRequest{0x10, 0x02, 0xEE};
const Bytes kGoodbyeRequest{0x10, 0x03, 0xED};
const Bytes kReadPcRequest{0x04, 0x00, 0x00, 0x00, 0x00, 0xFC};
const Bytes kReadRegistersRequest{0x08, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7};
const Bytes kClearBreakpointsRequest{0x06, 0x03, 0x80, 0x00, 0x00, 0x00, 0x77};
const Bytes kStepRequest{0x0C, 0xF4};
const Bytes kPoll{0x11};
const Bytes kBreak{0x1B};

}  // namespace qmx::frames
