// The programmer hooks of a download, done by the emulator: its code memory is the target's
// flash. Erasing fills the whole 64 KiB of CODE with 0xFF, programming writes each block
// through the emulator's code write, verifying reads it back from the emulator (never from
// the cache) and compares. A block that does not lie wholly inside the 64 KiB fails before
// any of it is written or read: the emulator takes 16-bit addresses and would put the bytes
// beyond 0xFFFF over the start of the program.
#pragma once

#include <atomic>

#include "services/flash_download.h"

namespace qmx {

class EmulatorLink;
class SerialPort;

// The host's write path for memory: the routing into the emulator's write commands, with the
// cache kept in step with what was written.
class MemoryWriter {
public:
    // 0, or the tagged start address of the piece that failed.
    virtual uint32_t writeMemory(uint32_t address, const uint8_t* buffer, uint32_t count) = 0;

protected:
    ~MemoryWriter() = default;
};

// What the programmer is given by the driver that owns it.
struct ProgrammerContext {
    EmulatorLink& link;                // verify reads the emulator itself, never the cache
    const SerialPort& port;            // with `linkLost`: whether a session has the link
    const std::atomic<bool>& linkLost;
    MemoryWriter& memory;              // erasing and programming write code through the host's path
};

class EmulatorProgrammer : public ProgrammerHooks {
public:
    explicit EmulatorProgrammer(const ProgrammerContext& context) : c_(context) {}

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

    ProgrammerContext c_;
    const char* failureReason_ = nullptr;
};

}  // namespace qmx
