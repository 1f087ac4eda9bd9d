// The state every entry point shares: what the host handed over, and the session flags.
// Flags are atomics: one thread writes them (a stop request, say) while another polls them.
#pragma once

#include <atomic>
#include <cstdint>

#include "qmx/host_interface.h"

namespace qmx {

struct HostContext {
    std::atomic<void*> window{nullptr};                      // 0x030A
    std::atomic<uint32_t> message{0};                        // 0x0311
    std::atomic<QmxHostCallback> callback{nullptr};          // 0x0312
    std::atomic<BreakpointNode**> breakpointList{nullptr};   // 0x030E
    std::atomic<uint32_t*> currentPc{nullptr};               // 0x030F
    std::atomic<void**> activeDialog{nullptr};               // 0x0309
};

struct SessionFlags {
    std::atomic<bool> linkLost{false};
    std::atomic<bool> targetRunning{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> breakRequest{false};
    std::atomic<bool> registersValid{false};
    std::atomic<bool> flashInProgress{false};
    std::atomic<uint32_t> featureBits{0};   // 7 bits; nothing sets them, so every query answers 0
    std::atomic<uint32_t> currentPc{0};     // 0xFF000000 | PC as last read
    std::atomic<int32_t> historyCount{0};
};

// AG_Init codes.
enum : uint32_t {
    kInitOpenSession = 0x0100,
    kInitFeatureFirst = 0x0201,
    kInitFeatureLast = 0x0207,
    kInitGetMenu = 0x0307,
    kInitGetDialogUpdate = 0x0308,
    kInitActiveDialog = 0x0309,
    kInitHostWindow = 0x030A,
    kInitBreakpointList = 0x030E,
    kInitCurrentPc = 0x030F,
    kInitMessage = 0x0311,
    kInitCallback = 0x0312,
    kInitFlashPrepare = 0x0313,
    kInitFlashRun = 0x0314,
    kInitEndSession = 0x040C,
    kInitResetTarget = 0x040D,
};

}  // namespace qmx
