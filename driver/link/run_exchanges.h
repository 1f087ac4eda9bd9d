// Executing target code: one instruction at a time (StepTarget) or freely until the target
// stops (GoTarget), the break request that ends either early (RequestBreak), and the
// translation of the emulator's run status into lines for the host's output.
//
//   step   0C F4                          -> ACK 06 x pcHi pcLo mark status 04
//   go     08 00 01 05 pcHi pcLo 00 00 00 ck -> ACK, then the run: the driver polls with 0x11,
//          the emulator answers each poll with one byte of the target's text, or with 0x00 or
//          0xFF once the target has stopped. A break sends 0x1B instead of a poll.
//
// Both hold the link for their whole exchange; the host's stop arrives on another thread and
// only sets `breakRequest`, which the reply loops read on every pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qmx {

class Driver;

constexpr std::array<uint8_t, 2> kStepCommand{0x0C, 0xF4};

// The go command that starts the target at bits 15..0 of `pc`.
std::array<uint8_t, 10> goCommand(uint32_t pc);

// Collects the text the target sends while it runs, one line at a time. A line ends with a
// carriage return followed by a line feed and keeps both. A line that does not fit the buffer
// is handed out in pieces as the buffer fills, so nothing is lost and nothing is written past it.
// The driver keeps one for the whole session: a line the target had begun when it stopped is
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

// Prints what a step reply's bytes 4 (the reset mark) and 5 (the run status) report, in the
// variant's words; resets the target state after an internal reset (QmxBond).
void reportRunStatus(Driver& d, uint8_t resetMark, uint8_t runStatus);

// Executes one instruction. 1 when the step reply arrived (currentPc holds the new PC), 0 when
// the link was lost or given up.
int StepTarget(Driver& d);

// Runs the target from `currentPc` until it stops, printing its text lines meanwhile. Returns
// when the target has stopped, when the user declined to run (QmxBond's interrupt check) or
// when the link gave up; the caller reads the PC afterwards.
void GoTarget(Driver& d);

// Asks a running step or go to stop the target. Takes no lock; returns 0.
int RequestBreak(Driver& d);

}  // namespace qmx
