// The serial port algorithm over the scripted device in virtual time.
#include <gtest/gtest.h>

#include "link/serial_port.h"
#include "support/scripted_port_device.h"

namespace qmx::test {
namespace {

class SerialPortTest : public ::testing::Test {
protected:
    VirtualClock clock;
    ScriptedPortDevice device{clock};
    SerialPort port{device, clock};
};

TEST_F(SerialPortTest, OpenRefusesBadPortNumbersAndRatesWithoutADivisionByZero) {
    for (auto [n, rate] : {std::pair{0, 9600}, {9, 9600}, {-1, 9600}, {1, 9}, {1, 0}, {1, -9600}}) {
        EXPECT_EQ(port.Open(n, rate), 0) << n << " " << rate;
        EXPECT_FALSE(port.isOpen());
    }
    EXPECT_EQ(device.count(ScriptedPortDevice::Event::Open), 0);
    EXPECT_EQ(port.Open(8, 10), 1);
    uint8_t b[4];
    EXPECT_EQ(port.Read(b, 4, 5), 0u);  // 5 ms + 4 bytes at 10 baud = 4005 ms, then nothing
}

TEST_F(SerialPortTest, ReadWaitsForTheWholeCountOrItsAllowance) {
    ASSERT_EQ(port.Open(1, 9600), 1);
    uint8_t buffer[7] = {};
    // All seven arrive at 150 ms: taken the moment the last one is there.
    device.deliver({1, 2, 3, 4, 5, 6, 7}, 150);
    uint32_t t0 = clock.now();
    EXPECT_EQ(port.Read(buffer, 7, 200), 7u);
    EXPECT_EQ(clock.now() - t0, 150u);
    // Arriving one by one, 3 ms apart: the read ends with the seventh, not with the first.
    device.deliver({1, 2, 3, 4, 5, 6, 7}, 10, 3);
    t0 = clock.now();
    EXPECT_EQ(port.Read(buffer, 7, 200), 7u);
    EXPECT_EQ(clock.now() - t0, 10u + 6 * 3);
    // Only three arrive: after more than 200 + 7 ms the three are returned.
    device.deliver({9, 8, 7}, 50);
    t0 = clock.now();
    EXPECT_EQ(port.Read(buffer, 7, 200), 3u);
    EXPECT_GT(clock.now() - t0, 207u);
    EXPECT_LE(clock.now() - t0, 212u);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{9, 8, 7}));
    // At 1200 baud each byte adds 8 ms.
    ASSERT_EQ(port.Close(), 1);
    ASSERT_EQ(port.Open(1, 1200), 1);
    t0 = clock.now();
    EXPECT_EQ(port.Read(buffer, 2, 10), 0u);
    EXPECT_GT(clock.now() - t0, 26u);
}

TEST_F(SerialPortTest, ZeroCountsAndClosedPortTouchNothing) {
    uint8_t b[1] = {0};
    EXPECT_EQ(port.Write(b, 1), 0);
    EXPECT_EQ(port.Read(b, 1, 100), 0u);
    ASSERT_EQ(port.Open(1, 9600), 1);
    device.clearRecord();
    EXPECT_EQ(port.Write(b, 0), 0);
    EXPECT_EQ(port.Read(b, 0, 100), 0u);
    EXPECT_TRUE(device.events().empty());
    EXPECT_EQ(port.Open(2, 4800), 1);  // already open: unchanged
    EXPECT_EQ(port.portNumber(), 1);
    EXPECT_EQ(port.Close(), 1);
    EXPECT_EQ(device.count(ScriptedPortDevice::Event::Close), 1);
    EXPECT_EQ(port.Close(), 1);
    EXPECT_EQ(device.count(ScriptedPortDevice::Event::Close), 1);
}

}  // namespace
}  // namespace qmx::test
