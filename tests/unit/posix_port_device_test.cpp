// The POSIX COM device on a real pseudo-terminal pair: the driver opens the slave as "COM1",
// the test plays the far end on the master. Every wait is bounded.
#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "link/serial_port.h"
#include "platform/clock.h"
#include "platform/port_device.h"
#include "support/recording_host.h"
#include "variants/variant.h"

namespace qmx::test {
namespace {

class PtyHost : public RecordingHost {
public:
    std::string path;
    std::string comPortDevice(int n) override { return n == 1 ? path : "/nonexistent/tty" + std::to_string(n); }
};

class PtyPair : public ::testing::Test {
protected:
    void SetUp() override {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        host.path = ::ptsname(master);
        // Keep the slave side alive while the driver closes and reopens it.
        keeper = ::open(host.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(keeper, 0);
        device = makeSystemPortDevice(host);
    }
    void TearDown() override {
        device.reset();
        if (keeper >= 0) ::close(keeper);
        if (master >= 0) ::close(master);
    }

    // Bytes that reach the master within `ms`.
    std::string readMaster(std::size_t want, int ms = 1000) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < want && std::chrono::steady_clock::now() < end) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char b[256];
            const ssize_t n = ::read(master, b, sizeof b);
            if (n > 0) got.append(b, static_cast<std::size_t>(n));
        }
        return got;
    }
    void writeMaster(const std::string& s) { ASSERT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    bool waitQueued(int n, int ms = 1000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (device->queuedBytes() < n) {
            if (std::chrono::steady_clock::now() >= end) return false;
            ::usleep(2000);
        }
        return true;
    }

    PtyHost host;
    int master = -1;
    int keeper = -1;
    std::unique_ptr<PortDevice> device;
};

TEST_F(PtyPair, OpensWritesReadsAndCloses) {
    ASSERT_TRUE(device->open(1, 9600));
    EXPECT_TRUE(device->isOpen());
    const uint8_t out[] = {0x11, 0x1B, 0x00, 0xFF};
    EXPECT_EQ(device->write(out, 4), 4);
    EXPECT_EQ(readMaster(4), std::string("\x11\x1B\x00\xFF", 4));  // raw: nothing translated
    writeMaster(std::string("\x02\x0D\x0A\x11\x13", 5));
    ASSERT_TRUE(waitQueued(5));
    uint8_t in[8] = {};
    EXPECT_EQ(device->read(in, 8), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 5), std::string("\x02\x0D\x0A\x11\x13", 5));
    device->setRts(true);  // refused by a pty; must not matter
    device->setDtr(false);
    device->close();
    EXPECT_FALSE(device->isOpen());
    device->close();  // harmless when closed
}

TEST_F(PtyPair, PortInUseOrMissingFailsToOpen) {
    ASSERT_TRUE(device->open(1, 9600));
    auto second = makeSystemPortDevice(host);
    EXPECT_FALSE(second->open(1, 9600));
    device->close();
    EXPECT_TRUE(second->open(1, 9600));
    second->close();
    EXPECT_FALSE(device->open(2, 9600));  // no such device
    EXPECT_FALSE(device->isOpen());
}

TEST_F(PtyPair, EveryRateOfTheRateTableIsSetExactly) {
    for (int rate : stdVariant().baudRates) {
        ASSERT_TRUE(device->open(1, rate)) << rate;
        termios2 t{};
        ASSERT_EQ(::ioctl(master, TCGETS2, &t), 0);  // a pty master reports its slave's settings
        EXPECT_EQ(t.c_ospeed, static_cast<speed_t>(rate));
        EXPECT_EQ(t.c_ispeed, static_cast<speed_t>(rate));
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
        device->close();
    }
}

TEST_F(PtyPair, QueueLengthAndPurge) {
    ASSERT_TRUE(device->open(1, 115200));
    writeMaster("hello");
    ASSERT_TRUE(waitQueued(5));
    EXPECT_EQ(device->queuedBytes(), 5);
    device->purge();
    EXPECT_EQ(device->queuedBytes(), 0);
}

// A wait for N bytes sleeps on the tty and ends with the N-th byte, or after its time-out.
TEST_F(PtyPair, WaitQueuedEndsWithTheLastAwaitedByteOrItsTimeOut) {
    using namespace std::chrono;
    ASSERT_TRUE(device->open(1, 115200));
    auto start = steady_clock::now();
    EXPECT_EQ(device->waitQueued(3, 50), 0);
    EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - start).count(), 50);

    std::thread farEnd([this] {
        (void)!::write(master, "ab", 2);
        std::this_thread::sleep_for(milliseconds(100));
        (void)!::write(master, "c", 1);
    });
    start = steady_clock::now();
    EXPECT_EQ(device->waitQueued(3, 5000), 3);
    const auto took = duration_cast<milliseconds>(steady_clock::now() - start).count();
    farEnd.join();
    EXPECT_GE(took, 90);
    EXPECT_LT(took, 1000);  // not the time-out
    uint8_t in[4] = {};
    EXPECT_EQ(device->read(in, 4), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 3), "abc");
    // Bytes a wait took from the tty are still purged with the rest.
    writeMaster("de");
    EXPECT_EQ(device->waitQueued(2, 1000), 2);
    device->purge();
    EXPECT_EQ(device->queuedBytes(), 0);
}

// The far end gone (the emulator's process ended, the adapter was unplugged): the tty reports a
// hang-up on every poll. A read still lasts its allowance, asleep rather than spinning.
TEST_F(PtyPair, AReadAfterAHangUpSleepsOutItsAllowance) {
    using namespace std::chrono;
    SerialPort port(*device, systemClock());
    ASSERT_EQ(port.Open(1, 9600), 1);
    ::close(keeper);
    keeper = -1;
    ::close(master);
    master = -1;
    uint8_t b[1];
    const auto start = steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    EXPECT_EQ(port.Read(b, 1, 300), 0u);
    const auto took = duration_cast<milliseconds>(steady_clock::now() - start).count();
    const double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    EXPECT_GE(took, 301);
    EXPECT_LT(cpuMs, 100.0);
}

TEST_F(PtyPair, SerialPortReadReturnsAPartialArrivalAfterItsAllowance) {
    SerialPort port(*device, systemClock());
    ASSERT_EQ(port.Open(1, 9600), 1);
    writeMaster("abc");
    uint8_t buffer[7] = {};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Read(buffer, 7, 200), 3u);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(took.count(), 207);  // 200 ms plus the wire time of 7 bytes at 9600 baud
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
    // Already open: the arguments are ignored.
    EXPECT_EQ(port.Open(2, 1200), 1);
    EXPECT_EQ(port.portNumber(), 1);
    EXPECT_EQ(port.baudRate(), 9600);
    EXPECT_EQ(port.Close(), 1);
    EXPECT_EQ(port.Close(), 1);
}

}  // namespace
}  // namespace qmx::test
