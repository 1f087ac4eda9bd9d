// What a transaction with the emulator can end in, and what the link does about it. The one
// recovery policy of the link lives in recoveryFor(); every command runs through it.
#pragma once

#include <cstdint>

namespace qmx {

class LinkSession;

enum class Outcome {
    Ok,          // a well-formed, positive reply
    SendFailed,  // the request could not be written in full
    NoReply,     // the reply, or one of its bytes, did not arrive in time
    BadFrame,    // bytes arrived but do not form the expected reply (lead, trailer, checksum)
    Negative,    // a well-formed reply with a failure status
    Refused,     // a well-formed reply that the command takes as its final "no" (no retry)
    LinkLost,    // the link was given up: nothing was sent
};

const char* outcomeName(Outcome outcome);

enum class Recovery {
    Done,       // return the command's result
    GiveUp,     // return the command's failure value, the link stays as it is
    Reconnect,  // rebuild the link and send the same request again
};

// Resends of one request after reconnections that found the emulator answering at once. A
// request the emulator keeps refusing (or that keeps failing on a link that comes straight
// back) gets its failure value after this many resends instead of looping for ever. A link
// that is really down (the handshake fails) resets the count: there the communication-error
// dialog lets the user decide.
constexpr int kMaxResends = 3;

// The policy after a failed exchange; `resends` is how often this request was already sent
// again after a clean reconnection. A negative reply proves the link is up, so once the
// resends are used up it fails without another reconnection; a missing or garbled reply
// always reconnects first (see resendAfterReconnection).
Recovery recoveryFor(Outcome outcome, int resends);

// After a successful reconnection: the new resend count, and whether the request is sent
// again (false: it gets its failure value, with the link freshly rebuilt).
// `handshakeFailures` is 0 when the emulator answered the first handshake attempt.
bool resendAfterReconnection(int handshakeFailures, int& resends);

// One exchange of a command: send the request and take the reply, with the link held.
// Commands are small types derived from this; EmulatorLink::transact() runs any of them.
class Exchange {
public:
    virtual ~Exchange() = default;
    // Sends the request and receives and checks the reply. Called again, from the start,
    // for every resend.
    virtual Outcome exchange(LinkSession& link) = 0;
    // Runs after a successful reconnection, before the request is sent again, without the
    // link held.
    virtual void afterReconnect() {}
    // Whether the request is sent again after a successful reconnection (a step whose stop went
    // unanswered, or a go the target would not stop, ends there instead).
    virtual bool resendAfterReconnect() const { return true; }
    // Whether the reply is one whole frame after which the emulator sends nothing unasked: a
    // byte already waiting behind it means the reply was not the one to this request (a
    // duplicate, a late answer), and the exchange fails as a bad frame. Steps and goes, whose
    // breaks draw single-byte answers, say no.
    virtual bool replyEndsTheInput() const { return true; }
};

}  // namespace qmx
