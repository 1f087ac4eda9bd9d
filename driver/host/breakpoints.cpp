// Breakpoint marks: the host keeps its breakpoints in a list of its own and asks the driver to
// keep the marks in the per-byte attribute words in step with it. Nothing here talks to the
// emulator, so the host may call these at any time, also while the target runs.
#include "host/breakpoints.h"

#include "host/driver.h"

namespace qmx {

namespace {

void setMark(uint16_t& word, bool enabled) {
    word = static_cast<uint16_t>(enabled ? ((word & ~kMarkDisabled) | kMarkEnabled)
                                         : ((word & ~kMarkEnabled) | kMarkDisabled));
}

void clearMarks(uint16_t& word) { word = static_cast<uint16_t>(word & ~(kMarkEnabled | kMarkDisabled)); }

}  // namespace

BreakpointNode* Driver::firstBreakpoint() const {
    BreakpointNode** head = context.breakpointList;
    return head ? *head : nullptr;
}

bool Driver::isAddressBreakpoint(uint32_t address) const {
    for (BreakpointNode* n = firstBreakpoint(); n; n = n->next)
        if (isAddressBreakpointNode(*n) && n->address == address) return true;
    return false;
}

uint32_t Driver::countAddressBreakpoints() const {
    uint32_t count = 0;
    for (BreakpointNode* n = firstBreakpoint(); n; n = n->next) count += isAddressBreakpointNode(*n);
    return count;
}

int Driver::breakpointReached(uint32_t pc) {
    for (BreakpointNode* n = firstBreakpoint(); n; n = n->next) {
        if (!isAddressBreakpointNode(*n) || n->address != pc) continue;
        if (n->remainingCount > 1) {
            --n->remainingCount;
            return kBreakContinue;
        }
        if (n->command) {
            callHost(QMX_CB_COMMAND, const_cast<char*>(n->command));
            return kBreakContinue;
        }
        return kBreakStop;
    }
    return kBreakNone;
}

uint32_t Driver::AG_BpInfo(uint32_t code, void* pointer) {
    if (flags.linkLost) return 0;
    code &= 0xFFFF;
    uint32_t result = 0;
    if (code == 5) {
        // Every address breakpoint becomes a disabled mark (the host disables them all).
        for (BreakpointNode* n = firstBreakpoint(); n; n = n->next) {
            if (!isAddressBreakpointNode(*n)) continue;
            ++result;
            uint16_t* word = attributeWordOf(n->address);
            if (word && (*word & kMarkEnabled)) setMark(*word, false);
        }
    } else if (code == 6) {
        // Every execution breakpoint's mark goes, enabled or not (the host kills them all).
        for (BreakpointNode* n = firstBreakpoint(); n; n = n->next) {
            if (breakpointKind(*n) != QMX_BP_EXECUTION) continue;
            ++result;
            if (uint16_t* word = attributeWordOf(n->address)) clearMarks(*word);
        }
    } else {
        uint16_t* word = pointer ? attributeWordOf(*static_cast<const uint32_t*>(pointer)) : nullptr;
        if (!word) return kNoAttributeWord;
        switch (code) {
            case 1:
            case 7: result = *word & kMarkBits; break;
            case 8:
                if (*word & kMarkDisabled) setMark(*word, true);
                break;
            case 9:
                if (*word & kMarkEnabled) setMark(*word, false);
                break;
            case 10: clearMarks(*word); break;
            case 11: setMark(*word, true); break;
            default: break;  // 2, 3, 4 and every other code: nothing to do
        }
    }
    reportIfLinkLost();
    return result;
}

BreakpointNode* Driver::AG_BreakFunc(uint32_t code, uint32_t /*count*/, AddressRecord* record, BreakpointNode* node) {
    if (flags.linkLost) return nullptr;
    code &= 0xFFFF;
    if (code == 5) {
        // Access breakpoints are refused when the host creates them.
        if (!node || breakpointKind(*node) == QMX_BP_ACCESS) return nullptr;
    } else {
        uint16_t* word = record ? attributeWordOf(record->address) : nullptr;
        if (!word) return nullptr;
        switch (code) {
            case 1:
            case 4:
                if (node) setMark(*word, isEnabled(*node));
                break;
            case 2: clearMarks(*word); break;
            default: break;  // 3 and every other code: nothing to do
        }
    }
    reportIfLinkLost();
    return node;
}

}  // namespace qmx
