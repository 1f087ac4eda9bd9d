// Bringing the link up and down: ConnectLink, ProbePort, the port search and DisconnectLink.
#include <cstring>

#include "link/emulator_link.h"
#include "link/serial_port.h"
#include "variants/variant.h"

namespace qmx {

namespace {

constexpr uint32_t kAfterHandshakeMs = 10;
constexpr unsigned kConnectDrainBytes = 1000;
constexpr unsigned kConnectDrainMs = 1;
constexpr unsigned kIdentifyReplyBytes = 7;
constexpr unsigned kIdentifyReplyMs = 200;
constexpr unsigned kProbeDrainBytes = 100;
constexpr unsigned kProbeAfterDrainBytes = 10;
constexpr int kProbeTries = 3;
constexpr std::array<uint8_t, 2> kPlainProbePair{kProbeByte, kProbeByte};

bool isProbeAnswer(uint8_t byte) { return byte == kProbeAnswerLow || byte == kProbeAnswerHigh; }

}  // namespace

void EmulatorLink::rtsPulse(LinkSession& link) {
    // Wakes the emulator: RTS asserted for about 10 ms, then left de-asserted.
    SerialPort& port = link.port();
    port.SetRts(false);
    link.sleepMs(1);
    port.SetRts(true);
    link.sleepMs(10);
    port.SetRts(false);
}

bool EmulatorLink::handshake(LinkSession& link) {
    const std::array<uint8_t, 2> pair{kProbeByte, c_.variant.handshakeSecondProbe};
    uint8_t answers[2] = {};
    for (uint8_t& answer : answers) {
        link.LinkSend(pair);
        if (!link.receiveByte(answer, c_.variant.handshakeAnswerMs) || !isProbeAnswer(answer)) return false;
    }
    // An emulator answers the two probes with complementary bytes (00 then FF or FF then 00).
    return static_cast<uint8_t>(answers[0] + answers[1]) == 0xFF;
}

int EmulatorLink::ConnectLink() {
    LinkSession link = session();
    SerialPort& port = c_.port;
    port.Close();
    c_.linkLost = true;
    lastHandshakeFailures_ = 0;
    const int portNumber = c_.portNumber;
    const int baudRate = c_.baudRate;
    if (!port.Open(portNumber, baudRate)) {
        c_.events.portOpenFailed();
        port.Close();
        return 1;
    }
    rtsPulse(link);
    int failed = 0;
    for (;;) {
        if (failed >= kAttemptsBeforeDialog) {
            rtsPulse(link);
            if (!c_.events.askTryAgain()) {
                c_.linkLost = true;
                c_.events.linkAbandoned();
                port.Close();
                return 1;
            }
            failed = 0;
        }
        if (handshake(link)) break;
        ++failed;
        ++lastHandshakeFailures_;
    }

    link.sleepMs(kAfterHandshakeMs);
    c_.events.linkRebuilt();
    c_.linkLost = false;
    link.drain(kConnectDrainBytes, kConnectDrainMs);

    // A reply held back from before the reconnection can still arrive now and spoil the first
    // identification; a second one, on an emptied queue, settles it. An emulator that answers
    // with seven bytes that are no version text (a refusal, noise) is still connected; the
    // version text stays what it was.
    Identification identification = identify(link);
    if (identification == Identification::Malformed) identification = identify(link);
    if (identification == Identification::Short) {
        // No emulator that can be talked to: the connection failed like any other.
        c_.linkLost = true;
        port.Close();
        return 1;
    }

    c_.events.connected(emulatorVersion_, portNumber, baudRate);

    // The configuration bytes go as an ordinary write transaction. The link stays held by
    // this thread meanwhile; if that write has to reconnect, the nested connection leaves
    // the configuration to this outer write, which resends it (no recursion without end).
    if (!writingConfiguration_) writeConfiguration();
    return 0;
}

EmulatorLink::Identification EmulatorLink::identify(LinkSession& link) {
    staleBytesDropped_ += c_.port.DiscardInput();
    link.LinkSend(kIdentifyCommand);
    uint8_t reply[kIdentifyReplyBytes] = {};
    if (link.LinkReceive(reply, kIdentifyReplyBytes, kIdentifyReplyMs) < kIdentifyReplyBytes)
        return Identification::Short;
    // The version text is printable and nothing follows the reply: anything else is not the
    // answer to this request (a stale reply in front of it, noise) and shows nothing.
    bool printable = true;
    for (int i = 2; i < 6; ++i) printable = printable && reply[i] >= 0x20 && reply[i] <= 0x7E;
    const unsigned behind = c_.port.DiscardInput();
    staleBytesDropped_ += behind;
    if (!printable || behind > 0) return Identification::Malformed;
    std::memcpy(emulatorVersion_, reply + 2, 4);
    emulatorVersion_[4] = '\0';
    return Identification::Ok;
}

void EmulatorLink::writeConfiguration() {
    writingConfiguration_ = true;
    // Its outcome does not change the connection's: a write that is not acknowledged has
    // been through the write's own recovery already.
    writeSucceeded(kSpaceInfo, c_.configBlock, kInfoConfig, static_cast<uint32_t>(c_.variant.configBlockSize));
    writingConfiguration_ = false;
}

int EmulatorLink::ProbePort(int portNumber) {
    SerialPort& port = c_.port;
    LinkSession link = session();  // uncontended: the search runs only while the link is down
    if (!port.isOpen()) {
        if (!port.Open(portNumber, kProbeBaudRate)) {
            port.Close();
            return 1;
        }
        link.drain(kProbeDrainBytes, c_.variant.probePortAnswerMs);
    }
    rtsPulse(link);
    bool found = false;
    for (int i = 0; i < kProbeTries && !found; ++i) {
        link.LinkSend(kPlainProbePair);
        uint8_t answer = 0;
        found = link.receiveByte(answer, c_.variant.probePortAnswerMs) && isProbeAnswer(answer);
    }
    link.drain(kProbeAfterDrainBytes, c_.variant.probePortAnswerMs);
    return found ? 0 : 1;
}

int EmulatorLink::SearchPorts() {
    if (c_.port.isOpen()) return 0;
    bool expected = false;
    if (!searching_.compare_exchange_strong(expected, true)) return 0;
    int found = 0;
    for (int n = kSearchFirstPort; n <= kSearchLastPort && found == 0; ++n) {
        const int answer = ProbePort(n);
        DisconnectLink();
        if (answer == 0) found = n;
    }
    searching_ = false;
    return found;
}

void EmulatorLink::DisconnectLink() {
    SerialPort& port = c_.port;
    if (!port.isOpen()) return;
    LinkSession link = session();
    link.LinkSend(kPlainProbePair);
    uint8_t answer = 0;
    if (link.receiveByte(answer, c_.variant.disconnectAnswerMs)) link.LinkSend(kGoodbyeCommand);
    c_.linkLost = true;
    port.Close();
}

}  // namespace qmx
