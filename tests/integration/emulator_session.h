// A test fixture: one driver library loaded by hostkit, with the virtual emulator (in this
// process, on a pty) behind its COM port and a debugging session open.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "driver_libraries.h"
#include "hostkit.h"
#include "pty_server.h"

namespace qmx::test {

class EmulatorSessionTest : public ::testing::TestWithParam<DriverLibrary> {
protected:
    bool bond() const { return std::string(GetParam().variant) == "bond"; }

    // Starts the emulator (after `prepare` has set it up), loads the library, maps COM1 to the
    // emulator, hands over the host context and opens the session.
    void openSession(const std::string& options = "-S1 -B115200",
                     const std::function<void(emu::Emulator&)>& prepare = nullptr) {
        server = std::make_unique<emu::PtyServer>(std::make_unique<emu::Emulator>(bond() ? emu::Variant::Bond : emu::Variant::Std));
        if (prepare) server->withEmulator([&](emu::Emulator& e) { prepare(e); });
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
        host = std::make_unique<hostkit::Host>();
        ASSERT_TRUE(host->load(GetParam().path)) << host->error();
        host->mapComPort(1, server->slavePath());
        host->enumerate(options);
        host->handOverContext();
        ASSERT_EQ(host->openSession(), 0u) << "no session with the emulator";
    }
    void TearDown() override {
        if (host) host->endSession();
        host.reset();
        if (server) server->stop();
    }

    std::unique_ptr<emu::PtyServer> server;
    std::unique_ptr<hostkit::Host> host;
};

}  // namespace qmx::test
