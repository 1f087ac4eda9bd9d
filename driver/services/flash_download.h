// The flash download sequence the host runs through AG_Init: erase (0x0313), then program and
// verify (0x0314), with the host's progress bar and result lines. The device work is done by
// programmer hooks (services/flash_programmer.h writes the emulator's code memory).
#pragma once

#include <atomic>
#include <cstdint>

#include "qmx/host_interface.h"
#include "services/host_channel.h"

namespace qmx {

struct TargetSettings;

// What a download is given by the driver that runs it.
struct FlashContext {
    HostChannel& host;                   // progress bar, image blocks and output lines
    const TargetSettings& settings;      // the flash-function switches (-O bits 8 to 10)
    std::atomic<bool>& flashInProgress;  // flash mode: cleared when a download ends
};

// The device work of each step. Each returns 0 for success; these defaults do nothing.
struct ProgrammerHooks {
    virtual ~ProgrammerHooks() = default;
    virtual int deviceResponds() { return 0; }
    virtual int deviceSupported() { return 0; }
    virtual int eraseDevice() { return 0; }
    // Programs one block: `first` is its target address, `second` the host's address of its
    // `count` bytes. On failure `failAddress` holds the failing target address.
    virtual int programBlock(uint32_t /*first*/, uintptr_t /*second*/, uint32_t /*count*/, uint32_t& failAddress) {
        failAddress = 0;
        return 0;
    }
    // Compares one block with the device; on failure `failAddress` is the first differing address.
    virtual int verifyBlock(uint32_t first, uintptr_t second, uint32_t count, uint32_t& failAddress) {
        return programBlock(first, second, count, failAddress);
    }
    // Why the last programBlock or verifyBlock failed, when the failing address alone does not
    // tell the user; null otherwise.
    virtual const char* failureReason() const { return nullptr; }
};

class FlashDownload {
public:
    FlashDownload(const FlashContext& context, ProgrammerHooks& hooks) : c_(context), hooks_(hooks) {}

    // Request 0x0313 (flash mode already set by the caller): 0 success, 1 failure.
    uint32_t eraseStep();
    // Request 0x0314: program and verify; 0 or the failing hook's result. Leaves flash mode.
    uint32_t programAndVerify();

    const ProgressRecord& progress() const { return progress_; }

private:
    enum class Pass { Program, Verify };
    // One walk over the host's image; 0 or the hook's failure.
    int walkImage(Pass pass);
    // printf into one output line.
    void print(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    void reportError(const char* text);
    void openProgress(const char* label);
    void setProgress(uint32_t percent);
    void closeProgress();

    FlashContext c_;
    ProgrammerHooks& hooks_;
    ProgressRecord progress_{};
};

}  // namespace qmx
