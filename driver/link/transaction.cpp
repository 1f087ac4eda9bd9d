/*
 * Names each outcome for display, maps it to the link's recovery step, and counts the resends of
 * one request across reconnections.
 */
#include "link/transaction.h"

namespace qmx {

const char* outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Ok: return "ok";
        case Outcome::SendFailed: return "send failed";
        case Outcome::NoReply: return "no reply";
        case Outcome::BadFrame: return "bad frame";
        case Outcome::Negative: return "negative reply";
        case Outcome::Refused: return "refused";
        case Outcome::LinkLost: return "link lost";
    }
    return "?";
}

Recovery recoveryFor(Outcome outcome, int resends) {
    switch (outcome) {
        case Outcome::Ok: return Recovery::Done;
        case Outcome::Refused:
        case Outcome::LinkLost: return Recovery::GiveUp;
        // With kMaxResends at 3, resend counts 0, 1 and 2 reconnect, and 3 gives up.
        case Outcome::Negative: return resends < kMaxResends ? Recovery::Reconnect : Recovery::GiveUp;
        case Outcome::SendFailed:
        case Outcome::NoReply:
        case Outcome::BadFrame: return Recovery::Reconnect;
    }
    return Recovery::GiveUp;
}

bool resendAfterReconnection(int handshakeFailures, int& resends) {
    // A clean first handshake adds one resend; any handshake failure resets the count to 0.
    // Example: 3 resends plus a clean reconnection makes 4, over 3, so false.
    resends = handshakeFailures == 0 ? resends + 1 : 0;
    return resends <= kMaxResends;
}

}  // namespace qmx
