// Where one piece of a host memory request goes: which of the emulator's memory commands
// carries it, from which address and for how many bytes.
//
//   space code      reads                                   writes
//   0x01, 0xFE      XDATA, whole piece                      XDATA, whole piece
//   0xF0 DATA       clipped at the end of DATA and          clipped at the end of DATA,
//                   masked where the variant splits DATA    masked
//                   and SFRs, else whole piece, masked
//   0xF3 IDATA      as DATA reads                           clipped, masked
//   other           CODE, whole piece                       CODE, whole piece
//
// The DATA command itself sends offsets below 0x80 to the variant's internal-RAM space and
// 0x80 and above to the SFR space, by its start offset. So a DATA piece that starts below 0x80
// and runs past it is cut at 0x80, in reads and writes of both variants: the bytes from 0x80 on
// are SFRs, and go as the next piece to the SFR space (never to upper internal RAM).
#pragma once

#include <cstdint>

#include "qmx/host_interface.h"
#include "variants/variant.h"

namespace qmx {

constexpr uint32_t kReadPieceSize = 255;

enum class MemoryRoute { Xdata, Data, Idata, Code };

struct MemoryPiece {
    MemoryRoute route;
    uint32_t address;  // the host address the command gets
    uint32_t count;    // bytes the command carries (clipping may leave some of the piece out)
    uint32_t advance;  // bytes of the request this piece accounts for (clipped ones included)
};

namespace detail {
// Internal RAM and SFRs end at offset 0xFF: a piece is cut there, and only the space code and
// the low byte of its address are kept.
inline MemoryPiece clippedToPage(MemoryRoute route, uint32_t address, uint32_t count) {
    const uint32_t offset = address & 0xFF;
    return {route, address & 0xFF0000FFu, offset + count <= 256 ? count : 256 - offset, count};
}
inline MemoryPiece masked(MemoryRoute route, uint32_t address, uint32_t count) {
    return {route, address & 0xFF0000FFu, count, count};
}
constexpr uint32_t kFirstSfr = 0x80;
// A DATA piece ends where the SFRs begin; the rest of the request follows as the next piece.
inline MemoryPiece cutAtSfrs(MemoryPiece piece) {
    const uint32_t offset = piece.address & 0xFF;
    if (offset < kFirstSfr && offset + piece.count > kFirstSfr) {
        piece.count = kFirstSfr - offset;
        piece.advance = piece.count;
    }
    return piece;
}
// PDATA is one page of XDATA, but the emulator's XDATA command takes the whole 16-bit offset:
// bytes past offset 0xFF land in XDATA 0x0100 and up. A PDATA piece is cut at the page end and
// what lies beyond goes as the XDATA it is, so that the cache keeps those bytes where the
// emulator does (never wrapped round to PDATA 0x00).
inline MemoryPiece pdataPiece(uint32_t address, uint32_t count) {
    const uint32_t offset = address & 0xFFFF;
    if (offset >= 0x100) return {MemoryRoute::Xdata, (address & 0x00FFFFFFu) | QMX_SPACE_XDATA << 24, count, count};
    const uint32_t inPage = offset + count <= 0x100 ? count : 0x100 - offset;
    return {MemoryRoute::Xdata, address, inPage, inPage};
}
}  // namespace detail

inline MemoryPiece routeRead(const Variant& variant, uint32_t address, uint32_t count) {
    switch (address >> 24) {
        case QMX_SPACE_XDATA: return {MemoryRoute::Xdata, address, count, count};
        case QMX_SPACE_PDATA: return detail::pdataPiece(address, count);
        case QMX_SPACE_DATA:
            return detail::cutAtSfrs(variant.splitsDataAndSfr ? detail::clippedToPage(MemoryRoute::Data, address, count)
                                                              : detail::masked(MemoryRoute::Data, address, count));
        case QMX_SPACE_IDATA:
            return variant.splitsDataAndSfr ? detail::clippedToPage(MemoryRoute::Idata, address, count)
                                            : detail::masked(MemoryRoute::Idata, address, count);
        default: return {MemoryRoute::Code, address, count, count};
    }
}

inline MemoryPiece routeWrite(uint32_t address, uint32_t count) {
    switch (address >> 24) {
        case QMX_SPACE_XDATA: return {MemoryRoute::Xdata, address, count, count};
        case QMX_SPACE_PDATA: return detail::pdataPiece(address, count);
        case QMX_SPACE_DATA: return detail::cutAtSfrs(detail::clippedToPage(MemoryRoute::Data, address, count));
        case QMX_SPACE_IDATA: return detail::clippedToPage(MemoryRoute::Idata, address, count);
        default: return {MemoryRoute::Code, address, count, count};
    }
}

}  // namespace qmx
