// What the host sees of emulator faults, through the real libraries and qmx-emu on a pty:
// a corrupted reply and an emulator that dies and comes back are recovered without a word;
// a request the emulator keeps refusing fails instead of freezing the host.
#include <gtest/gtest.h>

#ifdef QMX_HAVE_EMULATOR

#include <memory>
#include <string>

#include "emulator_session.h"

namespace qmx::test {
namespace {

class EmulatorFaultsTest : public EmulatorSessionTest {
protected:
    void SetUp() override {
        openSession("-S1 -B115200", [](emu::Emulator& e) {
            for (int i = 0; i < 8; ++i) e.cpu().setXdata(static_cast<uint16_t>(0x300 + i), static_cast<uint8_t>(0x50 + i));
        });
        host->clearRecords();
    }
    uint32_t readXdata(uint8_t* out, uint32_t& errorAddress) {
        AddressRecord record{};
        record.address = 0x01000300;
        const uint32_t status = host->driver().AG_MemAcc(QMX_MEM_READ, out, &record, 8);
        errorAddress = record.errorAddress;
        return status;
    }
    void plan(const emu::FaultPlan& faults) {
        server->withEmulator([&](emu::Emulator& e) { e.setFaultPlan(faults); });
    }
};

TEST_P(EmulatorFaultsTest, CorruptedReplyIsReadAgainAfterASilentReconnection) {
    emu::FaultPlan faults;
    faults.corruptReplies = {1};
    faults.corruptByte = 3;  // a data byte: the checksum no longer adds up
    plan(faults);
    uint8_t data[8] = {};
    uint32_t errorAddress = 1;
    EXPECT_EQ(readXdata(data, errorAddress), 0u);
    EXPECT_EQ(errorAddress, 0u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(data[i], 0x50 + i);
    EXPECT_EQ(host->linkLostNotices(), 0);
    EXPECT_TRUE(host->dialogsShown().empty());
}

TEST_P(EmulatorFaultsTest, EmulatorThatDiesAndComesBackIsReconnected) {
    emu::FaultPlan faults;
    faults.powerCycleAtRequest = 1;
    faults.powerCycleMs = 150;  // back well within the ten handshake attempts
    plan(faults);
    uint8_t data[8] = {};
    uint32_t errorAddress = 1;
    EXPECT_EQ(readXdata(data, errorAddress), 0u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(data[i], 0x50 + i);  // XDATA survives the power cycle
    EXPECT_EQ(host->linkLostNotices(), 0);
    // The reconnection wrote the configuration again into the emulator that forgot it.
    EXPECT_FALSE(server->withEmulator([](emu::Emulator& e) { return e.info().config(); }).empty());
}

TEST_P(EmulatorFaultsTest, RequestRefusedEveryTimeFailsWithoutHangingOrDroppingTheLink) {
    emu::FaultPlan faults;
    for (uint64_t n = 1; n <= 64; ++n) faults.nakRequests.insert(n);
    plan(faults);
    uint8_t data[8] = {};
    uint32_t errorAddress = 0;
    EXPECT_EQ(readXdata(data, errorAddress), 2u);
    EXPECT_EQ(errorAddress, 0x01000300u);
    EXPECT_EQ(host->linkLostNotices(), 0);
    EXPECT_TRUE(host->dialogsShown().empty());

    plan(emu::FaultPlan{});  // the emulator answers again: the same link serves the next read
    EXPECT_EQ(readXdata(data, errorAddress), 0u);
    EXPECT_EQ(data[7], 0x57);
}

INSTANTIATE_TEST_SUITE_P(Drivers, EmulatorFaultsTest, ::testing::ValuesIn(kDriverLibraries), libraryName);

}  // namespace
}  // namespace qmx::test

#endif  // QMX_HAVE_EMULATOR
