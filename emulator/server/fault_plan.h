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
    // When set, only requests with this first byte (0x04 reads, 0x02 writes, 0x0C steps, ...)
    // and their replies are counted, so that a fault can aim at one kind of exchange.
    uint8_t countOnlyLead = 0;

    // When set, only go frames (0x08 frames other than the register read 08 01 ...) and their
    // ACKs are counted. Both filters apply when both are set.
    bool countOnlyGo = false;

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

    // The first `refuseHandshakes` handshake attempts are refused (the handshake is answered
    // from attempt refuseHandshakes + 1 on). Silent mode gives no answer
    // to their probes (one attempt = one probe pair); wrong mode answers every probe with 0x00
    // (one attempt = two pairs, whose answers are never complementary).
    enum class RefuseMode { Silent, Wrong };
    unsigned refuseHandshakes = 0;
    RefuseMode refuseMode = RefuseMode::Silent;

    // Steps are swallowed: neither carried out nor answered.
    bool neverAnswerStep = false;

    // Go frames are swallowed the same way: the target does not start and no ACK comes.
    bool neverAnswerGo = false;

    // At request `powerCycleAtRequest` the emulator dies: it answers nothing for
    // `powerCycleMs` ms, then comes back as after power-on (target reset, breakpoints and
    // configuration cleared, code and XDATA kept). The pty stays.
    std::optional<uint64_t> powerCycleAtRequest;
    uint32_t powerCycleMs = 0;

    // Power cycles (above) also lose code and XDATA, as an emulator without battery-backed
    // memory does: both read 00 afterwards.
    bool powerCycleWipesMemory = false;

    // Power cycles (above) bring the emulator back as a board whose code memory is flash
    // holding its program and whose RAM is lost: code memory returns to what it held when the
    // plan was armed (for qmx-emu, the --load program), so code written since then is gone;
    // XDATA and internal RAM read 00 afterwards, the SFRs hold their reset values. Arm the plan
    // after the program is in place. For code it takes precedence over powerCycleWipesMemory.
    bool powerCycleRestoresProgram = false;

    // The listed replies are sent twice in a row.
    std::set<uint64_t> duplicateReplies;

    // The listed replies are held back and sent `lateMs` milliseconds later (past the driver's
    // window), whatever happened meanwhile.
    std::set<uint64_t> lateReplies;
    uint32_t lateMs = 0;

    // The listed replies are preceded by a few bytes of line noise.
    std::set<uint64_t> garbageBeforeReplies;

    // Every reply goes out one byte every `trickleMs` milliseconds (0: at once).
    uint32_t trickleMs = 0;

    // The listed replies break off halfway: their first half is sent, then the emulator is
    // gone for `cutMs` milliseconds as if the line had been cut (bytes arriving meanwhile are
    // lost).
    std::set<uint64_t> cutReplies;
    uint32_t cutMs = 0;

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
