// A Driver wired to a scripted port device, a virtual clock and a recording host, with
// helpers that script the emulator's side of a connection.
#pragma once

#include <memory>

#include "host/driver.h"
#include "recording_host.h"
#include "scripted_port_device.h"
#include "variants/variant.h"
#include "virtual_clock.h"

namespace qmx::test {

class LinkRig {
public:
    explicit LinkRig(const Variant& variant) : variant(variant) {
        auto device = std::make_unique<ScriptedPortDevice>(clock);
        port = device.get();
        driver = std::make_unique<Driver>(variant, std::move(device), clock, host);
        driver->settings.port = 1;
        driver->settings.baudRate = 9600;
    }

    EmulatorLink& link() { return driver->link; }

    // The link as a connection leaves it, without the connection's traffic.
    void up() {
        driver->serialPort.Open(driver->settings.port, driver->settings.baudRate);
        driver->flags.linkLost = false;
        port->clearRecord();
    }

    Bytes probePair() const { return {0x11, variant.handshakeSecondProbe}; }
    static Bytes identifyReply() { return {0x10, 0x00, '2', '.', '1', '0', 0x00}; }
    Bytes configWrite() const {
        Bytes frame{0x02, 0x07, 0x00, 0x00, static_cast<uint8_t>(variant.configBlockSize)};
        for (int i = 0; i < variant.configBlockSize; ++i) frame.push_back(driver->settings.configBlock[i]);
        return withCk(frame);
    }
    // The emulator's part of a successful (re)connection: handshake, identification and the
    // acknowledged configuration write.
    void expectConnect() {
        expectHandshake();
        port->expect({0x10, 0x02, 0xEE}, identifyReply());
        port->expect(configWrite(), ackReply());
    }
    void expectHandshake(uint8_t first = 0x00, uint8_t second = 0xFF) {
        port->expect(probePair(), {first});
        port->expect(probePair(), {second});
    }

    const Variant& variant;
    VirtualClock clock;
    RecordingHost host;
    ScriptedPortDevice* port = nullptr;
    std::unique_ptr<Driver> driver;
};

}  // namespace qmx::test
