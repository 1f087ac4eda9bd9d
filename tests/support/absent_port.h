// A COM device that is never there: every open fails. For tests of what the driver does
// without an emulator.
#pragma once

#include "platform/port_device.h"

namespace qmx::test {

class AbsentPort : public PortDevice {
public:
    bool open(int, int) override { return false; }
    void close() override {}
    bool isOpen() const override { return false; }
    int write(const uint8_t*, int) override { return 0; }
    int queuedBytes() override { return 0; }
    int read(uint8_t*, int) override { return 0; }
    int waitQueued(int, uint32_t) override { return 0; }
    void setRts(bool) override {}
    void setDtr(bool) override {}
    void purge() override {}
};

}  // namespace qmx::test
