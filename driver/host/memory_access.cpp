// Host memory requests: a request is cut into pieces the emulator's memory commands can carry,
// each piece is routed by its space code (and, for DATA and IDATA, by the variant's rules),
// reads are answered from the memory cache where it allows, and writes go through to it.
#include <algorithm>
#include <cstring>

#include "host/driver.h"
#include "host/memory_routing.h"
#include "variants/variant.h"

namespace qmx {

namespace {

enum : uint32_t {
    kStatusOk = QMX_MEM_OK,
    kStatusRefused = QMX_MEM_REFUSED,
    kStatusReadFailed = QMX_MEM_READ_FAILED,
    kStatusNotServed = QMX_MEM_NOT_SERVED,
    kStatusWriteFailed = QMX_MEM_WRITE_FAILED,
};

constexpr uint32_t kCodeSpaceTag = 0xFF000000u;
constexpr uint32_t kCodeReadAhead = EmulatorLink::kMaxReadCount;

}  // namespace

uint32_t Driver::readCodeAhead(uint32_t address, uint8_t* buffer, uint32_t count) {
    if (!buffer || count == 0 || count > kCodeReadAhead) return kCodeSpaceTag | (address & 0x00FFFFFF);
    if (codeReadAhead_.empty()) codeReadAhead_.resize(65536);
    const uint32_t block = std::max(count, kCodeReadAhead);
    const uint32_t failed = link.ReadCode(address, codeReadAhead_.data(), block);
    if (failed != 0) return failed;
    std::memcpy(buffer, codeReadAhead_.data(), count);
    // Bytes past the top of the 64 KiB space belong to no address of this bank.
    const uint32_t fill = std::min(block, 0x10000u - (address & 0xFFFF));
    cache.cacheFill(codeReadAhead_.data(), address, fill);
    return 0;
}

uint32_t Driver::readMemory(uint32_t address, uint8_t* buffer, uint32_t count, CodeCaching codeCaching) {
    uint32_t result = 0;
    while (count > 0) {
        const uint32_t p = std::min(count, kReadPieceSize);
        const MemoryPiece piece = routeRead(variant, address, p);
        uint32_t pieceResult = 0;
        if (piece.route == MemoryRoute::Code && flags.targetRunning) {
            // While the target runs only the cache answers, whatever it holds.
            cache.cacheCopy(buffer, piece.address, piece.count);
        } else if (!cache.cacheRead(buffer, piece.address, piece.count, codeCaching)) {
            switch (piece.route) {
                case MemoryRoute::Xdata: pieceResult = link.ReadXdata(piece.address, buffer, piece.count); break;
                case MemoryRoute::Data: pieceResult = link.ReadData(piece.address, buffer, piece.count); break;
                case MemoryRoute::Idata: pieceResult = link.ReadIdata(piece.address, buffer, piece.count); break;
                case MemoryRoute::Code: pieceResult = readCodeAhead(piece.address, buffer, piece.count); break;
            }
        }
        // A failed piece is reported even when later pieces succeed.
        if (pieceResult != 0) result = pieceResult;
        buffer += piece.advance;  // bytes that clipping left out are not transferred
        address = nextPieceAddress(address, piece.advance);
        count -= piece.advance;
    }
    return result;
}

uint32_t Driver::writeMemory(uint32_t address, const uint8_t* buffer, uint32_t count) {
    const uint32_t space = spaceOf(address);
    if ((space == QMX_SPACE_DATA || space == QMX_SPACE_IDATA) && (address & 0xFF) < 0x20)
        flags.registersValid = false;  // R0-R7 of some register bank may change
    const uint32_t pieceSize = static_cast<uint32_t>(variant.writePieceSize);
    // Each piece of the request as the emulator's write commands carry it.
    const auto forEachPiece = [&](auto&& action) {
        uint32_t at = address;
        const uint8_t* from = buffer;
        for (uint32_t remaining = count; remaining > 0;) {
            const MemoryPiece piece = routeWrite(at, std::min(remaining, pieceSize));
            action(piece, from);
            from += piece.advance;
            at = nextPieceAddress(at, piece.advance);
            remaining -= piece.advance;
        }
    };
    uint32_t result = 0;
    forEachPiece([&](const MemoryPiece& piece, const uint8_t* from) {
        uint32_t pieceResult = 0;
        switch (piece.route) {
            case MemoryRoute::Xdata: pieceResult = link.WriteXdata(piece.address, from, piece.count); break;
            case MemoryRoute::Data: pieceResult = link.WriteData(piece.address, from, piece.count); break;
            case MemoryRoute::Idata: pieceResult = link.WriteIdata(piece.address, from, piece.count); break;
            case MemoryRoute::Code: pieceResult = link.WriteCode(piece.address, from, piece.count); break;
        }
        if (pieceResult != 0) result = pieceResult;
    });
    // Only the bytes that reached the target are cached, where the target holds them: a DATA
    // write clipped at the end of the space must not wrap round into DATA 0x00.
    forEachPiece([&](const MemoryPiece& piece, const uint8_t* from) {
        if (result != 0) cache.cacheInvalidate(piece.address, piece.count);
        else cache.cacheFill(from, piece.address, piece.count);
    });
    return result;
}

uint32_t Driver::AG_MemAcc(uint32_t code, uint8_t* buffer, AddressRecord* record, uint32_t count) {
    code &= 0xFFFF;
    if (flags.targetRunning && !(flags.featureBits & 1u) && code != QMX_MEM_READ_CODE) return kStatusRefused;
    if (flags.linkLost) return kStatusRefused;
    if (!context.window) return kStatusOk;
    if (code < QMX_MEM_READ || code > QMX_MEM_READ_CODE) return kStatusNotServed;
    if (!record || (!buffer && count > 0)) return kStatusNotServed;

    uint32_t status = kStatusOk;
    switch (code) {
        case QMX_MEM_READ:
            record->errorAddress = readMemory(record->address, buffer, count);
            status = record->errorAddress ? kStatusReadFailed : kStatusOk;
            break;
        case QMX_MEM_WRITE:
            record->errorAddress = writeMemory(record->address, buffer, count);
            status = record->errorAddress ? kStatusWriteFailed : kStatusOk;
            break;
        case QMX_MEM_WRITE_CODE:
            record->errorAddress = writeMemory(record->address | kCodeSpaceTag, buffer, count);
            status = record->errorAddress ? kStatusWriteFailed : kStatusOk;
            break;
        case QMX_MEM_READ_CODE:
            // Code views are answered from the code cache whatever the user chose for it.
            record->errorAddress = readMemory(record->address | kCodeSpaceTag, buffer, count, CodeCaching::Always);
            status = record->errorAddress ? kStatusReadFailed : kStatusOk;
            break;
    }
    reportIfLinkLost();
    return status;
}

}  // namespace qmx
