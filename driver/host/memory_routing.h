// Where one piece of a host memory request goes: which of the emulator's memory commands
// carries it, from which address and for how many bytes.
//
//   space code      reads                                   writes
//   0x01, 0xFE      XDATA, cut at the end of the 64 KiB     XDATA, cut at the end of the 64 KiB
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
// The emulator's XDATA command takes a 16-bit offset: bytes past 0xFFFF land at 0x0000 and up.
// An XDATA piece is cut at the end of its 64 KiB and the request goes on at offset 0x0000 of
// the same page (nextPieceAddress), so that the cache keeps those bytes where the emulator
// does (never in the next page).
inline MemoryPiece xdataPiece(uint32_t address, uint32_t count) {
    const uint32_t offset = address & 0xFFFF;
    const uint32_t inSpace = offset + count <= 0x10000 ? count : 0x10000 - offset;
    return {MemoryRoute::Xdata, address, inSpace, inSpace};
}
// PDATA is one page of XDATA, but the emulator's XDATA command takes the whole 16-bit offset:
// bytes past offset 0xFF land in XDATA 0x0100 and up. A PDATA piece is cut at the page end and
// what lies beyond goes as the XDATA it is, so that the cache keeps those bytes where the
// emulator does (never wrapped round to PDATA 0x00).
inline MemoryPiece pdataPiece(uint32_t address, uint32_t count) {
    const uint32_t offset = address & 0xFFFF;
    if (offset >= 0x100) return xdataPiece((address & 0x00FFFFFFu) | QMX_SPACE_XDATA << 24, count);
    const uint32_t inPage = offset + count <= 0x100 ? count : 0x100 - offset;
    return {MemoryRoute::Xdata, address, inPage, inPage};
}
}  // namespace detail

inline MemoryPiece routeRead(const Variant& variant, uint32_t address, uint32_t count) {
    switch (address >> 24) {
        case QMX_SPACE_XDATA: return detail::xdataPiece(address, count);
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
        case QMX_SPACE_XDATA: return detail::xdataPiece(address, count);
        case QMX_SPACE_PDATA: return detail::pdataPiece(address, count);
        case QMX_SPACE_DATA: return detail::cutAtSfrs(detail::clippedToPage(MemoryRoute::Data, address, count));
        case QMX_SPACE_IDATA: return detail::clippedToPage(MemoryRoute::Idata, address, count);
        default: return {MemoryRoute::Code, address, count, count};
    }
}

// Where a request goes on after a piece that accounted for `advance` of its bytes from
// `address`: XDATA and PDATA offsets wrap from 0xFFFF to 0x0000 within their page, as the
// emulator's 16-bit offsets do; the other spaces count on.
inline uint32_t nextPieceAddress(uint32_t address, uint32_t advance) {
    const uint32_t space = address >> 24;
    if (space == QMX_SPACE_XDATA || space == QMX_SPACE_PDATA)
        return (address & 0xFFFF0000u) | ((address + advance) & 0xFFFF);
    return address + advance;
}

}  // namespace qmx
