// Placeholder until the raw tty device is built: every open fails.
#include "platform/port_device.h"

namespace qmx {

namespace {
class UnopenablePortDevice : public PortDevice {
public:
    bool open(int, int) override { return false; }
    void close() override {}
    bool isOpen() const override { return false; }
    int write(const uint8_t*, int) override { return 0; }
    int queuedBytes() override { return 0; }
    int read(uint8_t*, int) override { return 0; }
    void setRts(bool) override {}
    void setDtr(bool) override {}
    void purge() override {}
};
}  // namespace

std::unique_ptr<PortDevice> makeSystemPortDevice(HostMessaging&) { return std::make_unique<UnopenablePortDevice>(); }

}  // namespace qmx
