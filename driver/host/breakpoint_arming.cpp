// Loading the host's address breakpoints into the emulator around a run. The emulator gets
// them only here; the marks of breakpoints.cpp never reach it.
#include "host/breakpoints.h"
#include "host/driver.h"
#include "platform/host_messaging.h"

namespace qmx {

bool Driver::setBreak(bool arm, BreakpointNode* node) {
    if (!arm) return link.ClearBreakpoints();
    if (!node) return false;
    if (link.SetBreakpoint(node->address)) return true;
    host.beep(0);
    HostPrintf("*** Error: can't setup break at 0x%08X\n", node->address);
    return false;
}

bool Driver::armBreakpoints(bool arm, uint32_t runToAddress) {
    uint32_t conditional = 0;
    uint32_t access = 0;
    for (BreakpointNode* n = firstBreakpoint(); n; n = n->next) {
        if (!isEnabled(*n)) continue;
        conditional += breakpointKind(*n) == QMX_BP_CONDITIONAL;
        access += breakpointKind(*n) == QMX_BP_ACCESS;
    }
    breakpoints.conditionalCount = conditional;
    breakpoints.accessCount = access;

    if (breakpoints.armed == arm) return true;
    breakpoints.armed = arm;
    // A conditional or access breakpoint needs single steps: the emulator gets none.
    if (conditional != 0 || access != 0) return true;

    for (BreakpointNode* n = firstBreakpoint(); n; n = n->next) {
        if (!isAddressBreakpointNode(*n)) continue;
        if (n->address == runToAddress) breakpoints.runToNode = n;
        if (!setBreak(arm, n)) return false;
    }
    return true;
}

bool Driver::loadAddressBreakpoints() {
    for (BreakpointNode* n = firstBreakpoint(); n; n = n->next)
        if (isAddressBreakpointNode(*n) && !setBreak(true, n)) return false;
    return true;
}

bool Driver::reloadArmedBreakpoints() {
    if (!breakpoints.armed || breakpoints.conditionalCount != 0 || breakpoints.accessCount != 0) return true;
    BreakpointNode* runTo = breakpoints.runToNode;
    const bool temporary = runTo && !isAddressBreakpoint(runTo->address);
    if (countAddressBreakpoints() == 0 && !temporary) return true;  // nothing to stop the run
    link.ClearBreakpoints();
    if (!loadAddressBreakpoints()) return false;
    return !temporary || setBreak(true, runTo);
}

}  // namespace qmx
