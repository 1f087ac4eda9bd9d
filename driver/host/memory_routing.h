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
// 0x80 and above to the SFR space, by the start offset alone.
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
};

namespace detail {
// Internal RAM and SFRs end at offset 0xFF: a piece is cut there, and only the space code and
// the low byte of its address are kept.
inline MemoryPiece clippedToPage(MemoryRoute route, uint32_t address, uint32_t count) {
    const uint32_t offset = address & 0xFF;
    return {route, address & 0xFF0000FFu, offset + count <= 256 ? count : 256 - offset};
}
inline MemoryPiece masked(MemoryRoute route, uint32_t address, uint32_t count) {
    return {route, address & 0xFF0000FFu, count};
}
}  // namespace detail

inline MemoryPiece routeRead(const Variant& variant, uint32_t address, uint32_t count) {
    switch (address >> 24) {
        case QMX_SPACE_XDATA:
        case QMX_SPACE_PDATA: return {MemoryRoute::Xdata, address, count};
        case QMX_SPACE_DATA:
            return variant.splitsDataAndSfr ? detail::clippedToPage(MemoryRoute::Data, address, count)
                                            : detail::masked(MemoryRoute::Data, address, count);
        case QMX_SPACE_IDATA:
            return variant.splitsDataAndSfr ? detail::clippedToPage(MemoryRoute::Idata, address, count)
                                            : detail::masked(MemoryRoute::Idata, address, count);
        default: return {MemoryRoute::Code, address, count};
    }
}

inline MemoryPiece routeWrite(uint32_t address, uint32_t count) {
    switch (address >> 24) {
        case QMX_SPACE_XDATA:
        case QMX_SPACE_PDATA: return {MemoryRoute::Xdata, address, count};
        case QMX_SPACE_DATA: return detail::clippedToPage(MemoryRoute::Data, address, count);
        case QMX_SPACE_IDATA: return detail::clippedToPage(MemoryRoute::Idata, address, count);
        default: return {MemoryRoute::Code, address, count};
    }
}

}  // namespace qmx
