// The driver's side of the host's breakpoints: whether the address breakpoints are loaded into
// the emulator, how many conditional and access breakpoints the last walk found, and the node
// that stands for the run-to address of the current run.
#pragma once

#include <atomic>
#include <cstdint>

#include "qmx/host_interface.h"

namespace qmx {

// Attribute-word marks of execution breakpoints.
constexpr uint16_t kMarkEnabled = 0x0008;
constexpr uint16_t kMarkReported = 0x0010;  // reported with the marks, never changed here
constexpr uint16_t kMarkDisabled = 0x0040;
constexpr uint16_t kMarkBits = kMarkEnabled | kMarkReported | kMarkDisabled;

// AG_BpInfo's answer for an address that has no attribute word.
constexpr uint32_t kNoAttributeWord = 0x80000000u;

// What breakpointReached() decides about a stop.
enum BreakDecision : int {
    kBreakContinue = 0,  // a count or a command says: keep running
    kBreakStop = 1,      // stop here
    kBreakNone = 2,      // no address breakpoint at this address
};

struct BreakpointState {
    std::atomic<bool> armed{false};
    std::atomic<uint32_t> conditionalCount{0};
    std::atomic<uint32_t> accessCount{0};
    std::atomic<BreakpointNode*> runToNode{nullptr};
};

inline uint32_t breakpointKind(const BreakpointNode& node) { return node.flags & QMX_BP_KIND_MASK; }
inline bool isEnabled(const BreakpointNode& node) { return (node.flags & QMX_BP_ENABLED) != 0; }
// An enabled execution-address breakpoint.
inline bool isAddressBreakpointNode(const BreakpointNode& node) {
    return breakpointKind(node) == QMX_BP_EXECUTION && isEnabled(node);
}

}  // namespace qmx
