// Faults the virtual emulator can inject, so that every recovery path of the driver can be
// driven on purpose.
//
// Requests and replies are counted from 1 from the moment the plan is armed (program start for
// command-line options). A "request" is any framed command (identification, goodbye, read,
// write, register read, breakpoint, step, go); a "reply" is any framed answer (identification
// reply, data reply, register reply, ACK). The single-byte probe and poll answers count as
// neither.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace qmx::emu {

struct FaultPlan {
    // The listed replies are not sent at all.
    std::set<uint64_t> dropReplies;

    // The listed replies are sent with one byte inverted (all bits flipped): byte
    // `corruptByte`, or the last byte (checksum or ACK trailer) when it is negative or beyond
    // the reply.
    std::set<uint64_t> corruptReplies;
    int corruptByte = -1;

    // The listed requests are not carried out and are answered with an ACK whose status is
    // kStatusInjected.
    std::set<uint64_t> nakRequests;

    // From request `silentFromRequest` on (that request included) nothing is answered for
    // `silentMs` milliseconds; bytes arriving meanwhile are discarded.
    std::optional<uint64_t> silentFromRequest;
    uint32_t silentMs = 0;

    // The first `refuseHandshakes` handshake attempts are refused. Silent mode gives no answer
    // to their probes (one attempt = one probe pair); wrong mode answers every probe with 0x00
    // (one attempt = two pairs, whose answers are never complementary).
    enum class RefuseMode { Silent, Wrong };
    unsigned refuseHandshakes = 0;
    RefuseMode refuseMode = RefuseMode::Silent;

    // Steps are swallowed: neither carried out nor answered.
    bool neverAnswerStep = false;

    // At request `powerCycleAtRequest` the emulator dies: it answers nothing for
    // `powerCycleMs` ms, then comes back as after power-on (target reset, breakpoints and
    // configuration cleared, code and XDATA kept). The pty stays.
    std::optional<uint64_t> powerCycleAtRequest;
    uint32_t powerCycleMs = 0;

    // Run status byte reported by the next step reply (a go in progress stops at once and
    // leaves it for the following step).
    std::optional<uint8_t> runStatus;

    // QmxBond: the next step goes through an internal reset (the core is reset, the step
    // reply carries 7 in byte 4).
    bool internalReset = false;
};

// Parses "N", "N:M" option values for the command line. Returns false on malformed text.
bool parseFaultNumber(const std::string& text, uint64_t& value);
bool parseFaultPair(const std::string& text, uint64_t& first, std::optional<uint64_t>& second);

}  // namespace qmx::emu
