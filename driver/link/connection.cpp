// Bringing the link up and down: ConnectLink, ProbePort, the port search and DisconnectLink.
#include <cstdio>
#include <cstring>

#include "host/driver.h"
#include "link/emulator_link.h"
#include "platform/host_messaging.h"
#include "ui/comm_error_dialog.h"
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
    const std::array<uint8_t, 2> pair{kProbeByte, d_.variant.handshakeSecondProbe};
    uint8_t answers[2] = {};
    for (uint8_t& answer : answers) {
        link.LinkSend(pair);
        if (!link.receiveByte(answer, d_.variant.handshakeAnswerMs) || !isProbeAnswer(answer)) return false;
    }
    // An emulator answers the two probes with complementary bytes (00 then FF or FF then 00).
    return static_cast<uint8_t>(answers[0] + answers[1]) == 0xFF;
}

bool EmulatorLink::askTryAgain() {
    CommErrorDialog dialog;
    d_.host.runDialog(d_.context.window, dialog);
    return dialog.choice() == CommErrorDialog::kTryAgain;
}

int EmulatorLink::ConnectLink() {
    LinkSession link = session();
    SerialPort& port = d_.serialPort;
    port.Close();
    d_.flags.linkLost = true;
    lastHandshakeFailures_ = 0;
    if (!port.Open(d_.settings.port, d_.settings.baudRate)) {
        d_.messageBox("Open com failed!", "Emulator Notification!", kMbIconWarning);
        port.Close();
        return 1;
    }
    rtsPulse(link);
    int failed = 0;
    for (;;) {
        if (failed >= kAttemptsBeforeDialog) {
            rtsPulse(link);
            if (!askTryAgain()) {
                d_.cache.invalidateAfterRun();
                d_.flags.linkLost = true;
                d_.menu.CloseDriverDialogs();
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
    d_.cache.invalidateAll();
    d_.flags.linkLost = false;
    link.drain(kConnectDrainBytes, kConnectDrainMs);

    link.LinkSend(kIdentifyCommand);
    uint8_t reply[kIdentifyReplyBytes] = {};
    if (link.LinkReceive(reply, kIdentifyReplyBytes, kIdentifyReplyMs) < kIdentifyReplyBytes) {
        // No emulator that can be talked to: the connection failed like any other.
        d_.flags.linkLost = true;
        port.Close();
        return 1;
    }
    std::memcpy(emulatorVersion_, reply + 2, 4);
    emulatorVersion_[4] = '\0';

    d_.HostPrintf("\r\nConnect to QMX Debugger DLL %s%s", emulatorVersion_, "\r\n");
    std::snprintf(statusText_, sizeof statusText_, "Connected! Com%d %d  ", static_cast<int>(d_.settings.port),
                  static_cast<int>(d_.settings.baudRate));
    d_.callHost(QMX_CB_STATUS_TEXT, statusText_);

    // The configuration bytes go as an ordinary write transaction. The link stays held by
    // this thread meanwhile; if that write has to reconnect, the nested connection leaves
    // the configuration to this outer write, which resends it (no recursion without end).
    if (!writingConfiguration_) writeConfiguration();
    return 0;
}

void EmulatorLink::writeConfiguration() {
    writingConfiguration_ = true;
    // Its outcome does not change the connection's: a write that is not acknowledged has
    // been through the write's own recovery already.
    writeBlock(kSpaceInfo, d_.settings.configBlock, kInfoConfig, static_cast<uint32_t>(d_.variant.configBlockSize));
    writingConfiguration_ = false;
}

int EmulatorLink::ProbePort(int portNumber) {
    SerialPort& port = d_.serialPort;
    LinkSession link = session();  // uncontended: the search runs only while the link is down
    if (!port.isOpen()) {
        if (!port.Open(portNumber, kProbeBaudRate)) {
            port.Close();
            return 1;
        }
        link.drain(kProbeDrainBytes, d_.variant.probePortAnswerMs);
    }
    rtsPulse(link);
    bool found = false;
    for (int i = 0; i < kProbeTries && !found; ++i) {
        link.LinkSend(kPlainProbePair);
        uint8_t answer = 0;
        found = link.receiveByte(answer, d_.variant.probePortAnswerMs) && isProbeAnswer(answer);
    }
    link.drain(kProbeAfterDrainBytes, d_.variant.probePortAnswerMs);
    return found ? 0 : 1;
}

int EmulatorLink::SearchPorts() {
    if (d_.serialPort.isOpen()) return 0;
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
    SerialPort& port = d_.serialPort;
    if (!port.isOpen()) return;
    LinkSession link = session();
    link.LinkSend(kPlainProbePair);
    uint8_t answer = 0;
    if (link.receiveByte(answer, d_.variant.disconnectAnswerMs)) link.LinkSend(kGoodbyeCommand);
    d_.flags.linkLost = true;
    port.Close();
}

}  // namespace qmx
