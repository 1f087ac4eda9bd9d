// The programmer hooks of a download, done by the emulator: its code memory is the target's
// flash. Erasing fills the whole 64 KiB of CODE with 0xFF, programming writes each block
// through the emulator's code write, verifying reads it back from the emulator (never from
// the cache) and compares. A block that does not lie wholly inside the 64 KiB fails before
// any of it is written or read: the emulator takes 16-bit addresses and would put the bytes
// beyond 0xFFFF over the start of the program.
#pragma once

#include "services/flash_download.h"

namespace qmx {

class Driver;

class EmulatorProgrammer : public ProgrammerHooks {
public:
    explicit EmulatorProgrammer(Driver& driver) : driver_(driver) {}

    // Fails when no session has the link open or the link was given up.
    int deviceResponds() override;
    int eraseDevice() override;
    int programBlock(uint32_t first, uintptr_t second, uint32_t count, uint32_t& failAddress) override;
    int verifyBlock(uint32_t first, uintptr_t second, uint32_t count, uint32_t& failAddress) override;
    const char* failureReason() const override { return failureReason_; }

    static constexpr uint32_t kCodeSize = 0x10000;
    static constexpr uint8_t kErased = 0xFF;

private:
    // True, with `failAddress` at its first byte past the code space, when a block of `count`
    // bytes at `first` does not fit in the code space.
    bool outsideCodeSpace(uint32_t first, uint32_t count, uint32_t& failAddress);

    Driver& driver_;
    const char* failureReason_ = nullptr;
};

}  // namespace qmx
