/*
 * Programs the emulator's code memory as if it were the target's flash, for the download hooks.
 * Erase and program go through the host's memory writer in pieces no larger than one write
 * transaction, which keeps the cache in step. Verify reads through the link itself, in read-sized
 * pieces, and compares byte by byte. programBlock and verifyBlock first reset the failure address
 * and reason. They then reject a null buffer and any block that does not fit the 64 KiB, so a
 * block failing those checks touches nothing.
 */
#include "services/flash_programmer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "link/emulator_link.h"
#include "link/serial_port.h"

namespace qmx {

namespace {
constexpr uint32_t kCodeTag = 0xFF000000u;  // host address space of CODE
constexpr uint32_t kWritePiece = EmulatorLink::kMaxWriteCount;  // one code write transaction
constexpr uint32_t kReadPiece = EmulatorLink::kMaxReadCount;    // one code read transaction
}  // namespace

int EmulatorProgrammer::deviceResponds() {
    return c_.port.isOpen() && !c_.linkLost ? 0 : 1;
}

// The whole device, as a chip erase does: code left over from an earlier, longer image must
// not survive beyond the new one.
int EmulatorProgrammer::eraseDevice() {
    std::vector<uint8_t> erased(kWritePiece, kErased);
    for (uint32_t address = 0; address < kCodeSize; address += kWritePiece)
        if (c_.memory.writeMemory(kCodeTag | address, erased.data(), kWritePiece) != 0) return 1;
    return 0;
}

bool EmulatorProgrammer::outsideCodeSpace(uint32_t first, uint32_t count, uint32_t& failAddress) {
    // The sum is taken in 64 bits so a huge count cannot wrap past the check. For example, first
    // 0xFF00 with count 0x200 ends at 0x10100, so failAddress becomes 0x10000; a block starting at
    // 0x12000 reports 0x12000.
    if (uint64_t{first} + count <= kCodeSize) return false;
    failAddress = std::max(first, kCodeSize);
    failureReason_ = "beyond the 64 KiB code space";
    return true;
}

int EmulatorProgrammer::programBlock(uint32_t first, uintptr_t second, uint32_t count, uint32_t& failAddress) {
    failAddress = 0;
    failureReason_ = nullptr;
    // `second` carries the source buffer's address as an integer. A count of 0 succeeds with
    // nothing written, even with no buffer.
    const auto* data = reinterpret_cast<const uint8_t*>(second);
    if (count != 0 && !data) return 1;
    if (outsideCodeSpace(first, count, failAddress)) return 1;
    for (uint32_t done = 0; done < count;) {
        const uint32_t address = first + done;
        const uint32_t n = std::min(count - done, kWritePiece);
        if (c_.memory.writeMemory(kCodeTag | address, data + done, n) != 0) {
            failAddress = address;
            return 1;
        }
        done += n;
    }
    return 0;
}

int EmulatorProgrammer::verifyBlock(uint32_t first, uintptr_t second, uint32_t count, uint32_t& failAddress) {
    failAddress = 0;
    failureReason_ = nullptr;
    const auto* data = reinterpret_cast<const uint8_t*>(second);
    if (count != 0 && !data) return 1;
    if (outsideCodeSpace(first, count, failAddress)) return 1;
    uint8_t buffer[kReadPiece];
    for (uint32_t done = 0; done < count;) {
        const uint32_t address = first + done;
        const uint32_t n = std::min(count - done, kReadPiece);
        if (c_.link.ReadCode(kCodeTag | address, buffer, n) != 0) {
            failAddress = address;
            return 1;
        }
        for (uint32_t i = 0; i < n; ++i) {
            if (buffer[i] != data[done + i]) {
                failAddress = address + i;
                return 1;
            }
        }
        done += n;
    }
    return 0;
}

}  // namespace qmx
