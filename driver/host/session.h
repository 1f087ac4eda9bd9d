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
    kInitOpenSession = QMX_INIT_OPEN_SESSION,
    kInitFeatureFirst = QMX_INIT_FEATURE_FIRST,
    kInitFeatureLast = QMX_INIT_FEATURE_LAST,
    kInitGetMenu = QMX_INIT_GET_MENU,
    kInitGetDialogUpdate = QMX_INIT_GET_DIALOG_UPDATE,
    kInitActiveDialog = QMX_INIT_ACTIVE_DIALOG,
    kInitHostWindow = QMX_INIT_HOST_WINDOW,
    kInitBreakpointList = QMX_INIT_BREAKPOINT_LIST,
    kInitCurrentPc = QMX_INIT_CURRENT_PC,
    kInitMessage = QMX_INIT_MESSAGE,
    kInitCallback = QMX_INIT_CALLBACK,
    kInitFlashPrepare = QMX_INIT_FLASH_PREPARE,
    kInitFlashRun = QMX_INIT_FLASH_RUN,
    kInitEndSession = QMX_INIT_END_SESSION,
    kInitResetTarget = QMX_INIT_RESET_TARGET,
};

}  // namespace qmx
