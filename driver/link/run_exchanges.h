// The wire side of executing target code: one instruction at a time (a step) or freely until
// the target stops (a go), and the text the target sends meanwhile.
//
//   step   0C F4                          -> ACK 06 x pcHi pcLo mark status 04
//   go     08 00 01 05 pcHi pcLo 00 00 00 ck -> ACK, then the run: the driver polls with 0x11,
//          the emulator answers each poll with one byte of the target's text, or with 0x00 or
//          0xFF once the target has stopped. A break sends 0x1B instead of a poll.
//
// Both hold the link for their whole exchange; the host's stop arrives on another thread and
// only sets `breakRequest`, which the reply loops read on every pass. EmulatorLink::Step and
// EmulatorLink::Go run them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace qmx {

constexpr std::array<uint8_t, 2> kStepCommand{0x0C, 0xF4};

// How long a step's reply may take before the step is broken off as if the host had asked to
// stop. The slowest single instruction of either core, MUL AB or DIV AB, takes 48 oscillator
// periods: 1.5 ms at a 32 kHz watch crystal, the slowest clock these targets run from. The
// emulator answers a step into idle or power-down mode with its run status as well. Five
// seconds is so far beyond both that a reply not there by then is not coming: the request or
// the reply was lost on the wire, or the target's clock is gone.
constexpr uint32_t kStepReplyWindowMs = 5000;

// The go command that starts the target at bits 15..0 of `pc`.
std::array<uint8_t, 10> goCommand(uint32_t pc);

// Collects the text the target sends while it runs, one line at a time. A line ends with a
// line feed (a carriage return before it is kept too). A line that does not fit the buffer
// is handed out in pieces as the buffer fills, so nothing is lost and nothing is written past it.
// The link keeps one for the whole session: a line the target had begun when it stopped is
// continued by the next run and printed whole.
class LineBuffer {
public:
    static constexpr std::size_t kSize = 1000;

    // Takes one received byte. Returns the text to print now (zero-terminated, valid until the
    // next call), or null while the line goes on.
    const char* take(uint8_t byte);
    std::size_t pending() const { return index_; }
    // Forgets an unfinished line.
    void clear() { index_ = 0; }

private:
    char buffer_[kSize] = {};
    std::size_t index_ = 0;
};

// What a step reply reports besides the new PC (their meaning is the variant's: see the host's
// run-status decoding).
struct StepReport {
    uint32_t pc;         // 0xFF000000 | the PC after the step
    uint8_t resetMark;   // reply byte 4
    uint8_t runStatus;   // reply byte 5
};

// How a go ended.
enum class GoEnd {
    Stopped,             // the target ran and has stopped
    NoStop,              // the target did not stop within the break window: the link was rebuilt
    Unacknowledged,      // the go frame went out, its acknowledgement was lost or damaged and
                         // the target does not run now (the link was rebuilt, or the polls
                         // ended with a stop byte): whether the go was carried out, only the
                         // target's PC can tell
    StoppedBeforeStart,  // a stop was asked for before the go frame went out: nothing was sent
    NotStarted,          // the link was lost or given up: no go was carried out
};

}  // namespace qmx
