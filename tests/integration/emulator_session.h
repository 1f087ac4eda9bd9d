// The integration tests' one session fixture: a driver library loaded by hostkit, with the
// virtual emulator (in this process, on a pty) behind one of its COM ports. openSession() does
// it all; tests that need a step in between (a fault planted in the emulator, a program
// loaded, the session opened by the test itself) call the steps.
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

    // Starts the emulator of the library's variant, after `prepare` has set it up.
    void startEmulator(const std::function<void(emu::Emulator&)>& prepare = nullptr) {
        server = std::make_unique<emu::PtyServer>(std::make_unique<emu::Emulator>(bond() ? emu::Variant::Bond : emu::Variant::Std));
        if (prepare) server->withEmulator([&](emu::Emulator& e) { prepare(e); });
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
    }
    // Loads the library, maps COM`port` to the emulator, hands over the option string and the
    // host context; no session yet.
    void attachHost(const std::string& options, int port = 1) {
        host = std::make_unique<hostkit::Host>();
        ASSERT_TRUE(host->load(GetParam().path)) << host->error();
        host->mapComPort(port, server->slavePath());
        host->enumerate(options);
        host->handOverContext();
    }
    // All of it, and the session opened.
    void openSession(const std::string& options = "-S1 -B115200",
                     const std::function<void(emu::Emulator&)>& prepare = nullptr) {
        ASSERT_NO_FATAL_FAILURE(startEmulator(prepare));
        ASSERT_NO_FATAL_FAILURE(attachHost(options));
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
