/*
 * Out-of-line parts of the trace recorder: table setup, call edges beyond a site's first callee,
 * and closing the frames still open at the run's end.
 */
#include "execution_trace.h"

namespace qmx::emu {

ExecutionTrace::ExecutionTrace(const CodeMap& map)
    : map_(map), cells_(0x10000), entries_(map.functions().size(), 0), firstEdge_(0x10000, kNoEdge) {
    frames_.reserve(256);
}

ExecutionTrace::CallEdge& ExecutionTrace::otherEdge(uint16_t site, uint32_t callee) {
    if (firstEdge_[site] == kNoEdge) {
        firstEdge_[site] = uint32_t(edges_.size());
        edges_.push_back({site, callee, 0, 0});
        return edges_.back();
    }
    // Site in the high half, callee in the low: site 0x0120 with callee 3 gives key
    // 0x0000012000000003.
    const uint64_t key = uint64_t(site) << 32 | callee;
    auto it = otherEdges_.find(key);
    if (it == otherEdges_.end()) {
        it = otherEdges_.emplace(key, uint32_t(edges_.size())).first;
        edges_.push_back({site, callee, 0, 0});
    }
    return edges_[it->second];
}

void ExecutionTrace::finish(uint64_t cycles) {
    while (!frames_.empty()) {
        // Frames close innermost first, so the interrupt cycles closed inside are known to the
        // outer frames.
        close(frames_.back(), cycles);
        frames_.pop_back();
    }
    cycles_ = cycles;
}

}  // namespace qmx::emu
