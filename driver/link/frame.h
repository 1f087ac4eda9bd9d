// The emulator's frame format. Multi-byte fields are big-endian; a checksum byte makes the sum
// of every byte of its frame, itself included, 0 modulo 256.
//
//   read request   04 space addrHi addrLo count ck          -> data reply 02 data... ck
//   write request  02 space addrHi addrLo count data... ck  -> ACK reply
//   ACK reply      06 status r1 r2 r3 r4 04                   (no checksum)
//
// A count byte carries the low 8 bits: a 256-byte write carries 0 and still sends 256 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qmx {

// Emulator space codes.
enum EmulatorSpace : uint8_t {
    kSpacePc = 0x00,        // the address field carries the program counter
    kSpaceIndirect = 0x01,  // internal RAM, indirect (IDATA)
    kSpaceExternal = 0x02,  // XDATA
    kSpaceDirect = 0x04,    // direct space, SFRs at 0x80-0xFF
    kSpaceCode = 0x05,
    kSpaceInfo = 0x07,      // information space
    kSpaceSystem = 0x15,    // system space
};

// Lead and trailer bytes, single bytes of the link.
enum : uint8_t {
    kLeadData = 0x02,
    kLeadRead = 0x04,
    kLeadWrite = 0x02,
    kLeadAck = 0x06,
    kAckTrailer = 0x04,
    kProbeByte = 0x11,
    kBreakByte = 0x1B,
    kProbeAnswerLow = 0x00,
    kProbeAnswerHigh = 0xFF,
};

// The byte that completes `bytes` to a sum of 0 modulo 256.
inline uint8_t checksumOf(const uint8_t* bytes, std::size_t count) {
    uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    return static_cast<uint8_t>(0x100 - sum);
}

// Appends the checksum in the last element of a fixed frame.
template <std::size_t N>
constexpr std::array<uint8_t, N> withChecksum(std::array<uint8_t, N> frame) {
    uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < N; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
    frame[N - 1] = static_cast<uint8_t>(0x100 - sum);
    return frame;
}

inline std::array<uint8_t, 6> readRequest(uint8_t space, uint32_t address, uint32_t count) {
    return withChecksum<6>({kLeadRead, space, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                            static_cast<uint8_t>(count), 0});
}

// The five header bytes of a write request; the data and the checksum follow.
inline std::array<uint8_t, 5> writeHeader(uint8_t space, uint32_t address, uint32_t count) {
    return {kLeadWrite, space, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
            static_cast<uint8_t>(count)};
}

// The seven bytes of an ACK reply (byte 0 is the lead 0x06).
struct AckReply {
    uint8_t bytes[7] = {};
    uint8_t status() const { return bytes[1]; }
    // Result bytes 1-4 (reply bytes 2-5), whose meaning depends on the command.
    uint8_t result(int i) const { return bytes[1 + i]; }
};

// Fixed commands.
constexpr std::array<uint8_t, 3> kIdentifyCommand{0x10, 0x02, 0xEE};
constexpr std::array<uint8_t, 3> kGoodbyeCommand{0x10, 0x03, 0xED};
constexpr std::array<uint8_t, 6> kReadPcCommand{0x04, 0x00, 0x00, 0x00, 0x00, 0xFC};
constexpr std::array<uint8_t, 10> kReadRegistersCommand{0x08, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7};
constexpr std::array<uint8_t, 7> kClearBreakpointsCommand{0x06, 0x03, 0x80, 0x00, 0x00, 0x00, 0x77};
inline std::array<uint8_t, 7> setBreakpointCommand(uint32_t address) {
    return withChecksum<7>({0x06, 0x00, 0x00, 0x00, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), 0});
}

// Information-space addresses.
enum : uint32_t {
    kInfoConfig = 0x00,
    kInfoCycleCounter = 0x20,
    kInfoMcuType = 0xA0,
    kInfoEmulatorType = 0xC0,
    kInfoEmulatorId = 0xE0,
    kInfoLongAckLimit = 0x80,  // QmxBond acknowledges writes below this address slowly
};

}  // namespace qmx
