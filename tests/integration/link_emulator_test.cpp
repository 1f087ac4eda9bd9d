// The emulator link of the real driver libraries, loaded by hostkit, against qmx-emu on a
// pseudo-terminal: connection, configuration bytes, recovery from injected faults, the
// communication-error dialog and the goodbye.
#include <gtest/gtest.h>

#ifdef QMX_HAVE_EMULATOR

#include <algorithm>
#include <memory>
#include <string>

#include "emulator_session.h"

namespace qmx::test {
namespace {

class LinkEmulatorTest : public EmulatorSessionTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startEmulator());
        ASSERT_NO_FATAL_FAILURE(attachHost(bond() ? "-S2 -B115200 -E5 -F6 -G7" : "-S2 -B115200 -E9", 2));
    }

    bool printed(const std::string& text) const {
        const auto lines = host->outputLines();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

};

TEST_P(LinkEmulatorTest, SessionConnectsAndConfiguresTheEmulator) {
    ASSERT_EQ(host->openSession(), 0u);
    EXPECT_EQ(host->linkLostNotices(), 0);
    EXPECT_TRUE(printed(std::string("\r\nConnect to QMX Debugger DLL ") + emu::kVersionText + "\r\n"));
    EXPECT_EQ(host->statusText(), "Connected! Com2 115200  ");
    EXPECT_EQ(server->lineRate(), 115200u);
    const std::vector<uint8_t> config = server->withEmulator([](emu::Emulator& e) { return e.info().config(); });
    if (bond()) {
        ASSERT_EQ(config.size(), 20u);
        EXPECT_EQ(config[0], 5);
        EXPECT_EQ(config[1], 6);
        EXPECT_EQ(config[16], 7);
    } else {
        ASSERT_EQ(config.size(), 1u);
        EXPECT_EQ(config[0], 9);
    }

    host->endSession();
    EXPECT_EQ(host->linkLostNotices(), 1);  // the session's end tells the host once
}

TEST_P(LinkEmulatorTest, FailedExchangesReconnectSilently) {
    ASSERT_EQ(host->openSession(), 0u);
    host->clearRecords();
    const unsigned resetsBefore = server->linkResets();
    // The reset's PC write is refused once, then its reply is lost once: two reconnections,
    // each with its connection line, and the write finally lands.
    server->withEmulator([](emu::Emulator& e) {
        e.cpu().setPc(0x1234);
        emu::FaultPlan plan;
        plan.nakRequests = {1};
        // Replies 2 and 3 answer the reconnection's identification and configuration write;
        // reply 4 is the resent PC write's ACK.
        plan.dropReplies = {4};
        e.setFaultPlan(plan);
    });
    EXPECT_EQ(host->driver().AG_Init(QMX_INIT_RESET_TARGET, nullptr), 0u);
    EXPECT_EQ(host->linkLostNotices(), 0);
    EXPECT_GT(server->linkResets(), resetsBefore);
    EXPECT_EQ(server->withEmulator([](emu::Emulator& e) { return e.cpu().pc(); }), 0u);
    EXPECT_TRUE(host->dialogsShown().empty());
}

TEST_P(LinkEmulatorTest, RefusedHandshakesAskTheUserAndTryAgainSucceeds) {
    server->withEmulator([](emu::Emulator& e) {
        emu::FaultPlan plan;
        plan.refuseHandshakes = 12;
        e.setFaultPlan(plan);
    });
    host->scriptDialog([](QmxDialog& d) { d.click(d.self, 5040); });  // "Try Again"
    EXPECT_EQ(host->openSession(), 0u);
    EXPECT_EQ(host->dialogsShown(), std::vector<int>{5003});
    EXPECT_EQ(host->linkLostNotices(), 0);
}

TEST_P(LinkEmulatorTest, StopDebugAfterTheEmulatorWentAwayEndsTheSession) {
    ASSERT_EQ(host->openSession(), 0u);
    server->withEmulator([](emu::Emulator& e) {
        emu::FaultPlan plan;
        plan.silentFromRequest = 1;
        plan.silentMs = 60000;
        e.setFaultPlan(plan);
    });
    host->scriptDialog([](QmxDialog& d) { d.click(d.self, 5042); });  // "Stop Debug"
    EXPECT_EQ(host->driver().AG_Init(QMX_INIT_RESET_TARGET, nullptr), 0u);
    EXPECT_EQ(host->dialogsShown(), std::vector<int>{5003});
    EXPECT_EQ(host->linkLostNotices(), 1);
    uint8_t buffer[2] = {};
    AddressRecord record{};
    record.address = 0x01000000;
    EXPECT_EQ(host->driver().AG_MemAcc(QMX_MEM_READ, buffer, &record, 2), 1u);  // refused from now on
}

INSTANTIATE_TEST_SUITE_P(Drivers, LinkEmulatorTest, ::testing::ValuesIn(kDriverLibraries), libraryName);

}  // namespace
}  // namespace qmx::test

#endif  // QMX_HAVE_EMULATOR
