// The download sequence behind AG_Init 0x0313/0x0314: progress, byte counts, texts, and what
// the Flash-function switches leave out.
#include <gtest/gtest.h>

#include <vector>

#include "host/driver.h"
#include "support/absent_port.h"
#include "support/link_rig.h"
#include "support/recording_host.h"
#include "support/virtual_clock.h"
#include "variants/variant.h"

namespace qmx {
namespace {

// The host side: hands out blocks and records every progress update.
struct FlashHost {
    std::vector<FlashParamBlock> blocks;
    std::vector<std::pair<uint32_t, uint32_t>> progress;  // (job, position)
    static FlashHost* self;
    static void* callback(uint32_t code, void* argument) {
        if (code == QMX_CB_PROGRESS) {
            auto* p = static_cast<ProgressRecord*>(argument);
            self->progress.emplace_back(p->job, p->position);
            return nullptr;
        }
        if (code != QMX_CB_FLASH_BLOCK) return nullptr;
        if (!argument) return self->blocks.empty() ? nullptr : &self->blocks[0];
        auto* previous = static_cast<FlashParamBlock*>(argument);
        const size_t next = static_cast<size_t>(previous - self->blocks.data()) + 1;
        return next < self->blocks.size() ? &self->blocks[next] : nullptr;
    }
};
FlashHost* FlashHost::self = nullptr;

class FailingHooks : public ProgrammerHooks {
public:
    int programBlock(uint32_t, uintptr_t, uint32_t, uint32_t& failAddress) override {
        failAddress = 0xBEEF;
        return 7;
    }
};

class FlashDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        FlashHost::self = &flashHost;
        driver.AG_Init(QMX_INIT_HOST_WINDOW, &window);
        driver.AG_Init(QMX_INIT_CALLBACK, reinterpret_cast<void*>(&FlashHost::callback));
        driver.settings.optionBits = kFlashErase | kFlashProgram | kFlashVerify;
    }
    std::vector<uint32_t> outputCodes() const {
        std::vector<uint32_t> codes;
        for (const auto& m : host.messages)
            if (!m.posted) codes.push_back(static_cast<uint32_t>(m.wParam));
        return codes;
    }

    test::VirtualClock clock;
    test::RecordingHost host;
    Driver driver{bondVariant(), std::make_unique<test::AbsentPort>(), clock, host};
    FlashHost flashHost;
    int window = 0;
    // Hooks that accept everything: the walk itself, apart from the device.
    ProgrammerHooks accepting;
    FlashDownload download{FlashContext{driver, driver.settings, driver.flags.flashInProgress}, accepting};
    uint32_t startAndErase() {
        driver.flags.flashInProgress = true;  // as AG_Init 0x0313 does
        return download.eraseStep();
    }
};

TEST_F(FlashDownloadTest, ProgramsAndVerifiesWithProgressAndCounts) {
    flashHost.blocks = {{0, 1000, 0, 1024}, {0, 24, 0, 1024}, {0, 0, 0, 1024}};
    EXPECT_EQ(startAndErase(), 0u);
    EXPECT_TRUE(driver.flags.flashInProgress);
    EXPECT_EQ(download.programAndVerify(), 0u);
    EXPECT_FALSE(driver.flags.flashInProgress);
    EXPECT_EQ(host.outputTexts(), (std::vector<std::string>{"Flash Erase Done.\n",
                                                            "Flash Write Done: 1024 bytes programmed.\n",
                                                            "Flash Verify Done: 1024 bytes verified.\n"}));
    EXPECT_EQ(outputCodes(), (std::vector<uint32_t>{6, 6, 6}));  // download output while flash mode is on
    const std::vector<std::pair<uint32_t, uint32_t>> expected{
        {1, 0}, {3, 97}, {3, 100}, {3, 100}, {2, 100},   // program pass
        {1, 0}, {3, 97}, {3, 100}, {3, 100}, {2, 100}};  // verify pass; closed at the end of the request
    EXPECT_EQ(flashHost.progress, expected);
}

TEST_F(FlashDownloadTest, SwitchesLeaveStepsOut) {
    flashHost.blocks = {{0, 0, 0, 0}};  // an empty image
    driver.settings.optionBits = kFlashVerify;
    EXPECT_EQ(startAndErase(), 0u);  // erase off: nothing printed
    EXPECT_EQ(download.programAndVerify(), 0u);
    EXPECT_EQ(host.outputTexts(), (std::vector<std::string>{"Flash Verify Done: 0 bytes verified.\n"}));
}

TEST_F(FlashDownloadTest, NullBlockAndZeroTotalEndTheWalkSafely) {
    flashHost.blocks = {{0, 10, 0, 0}};  // total 0, then a null next block
    driver.settings.optionBits = kFlashProgram;
    EXPECT_EQ(download.programAndVerify(), 0u);
    EXPECT_EQ(host.outputTexts(), (std::vector<std::string>{"Flash Write Done: 10 bytes programmed.\n"}));
}

TEST_F(FlashDownloadTest, FailingHookReportsTheAddressAndLeavesFlashMode) {
    FailingHooks failing;
    FlashDownload download(FlashContext{driver, driver.settings, driver.flags.flashInProgress}, failing);
    flashHost.blocks = {{0, 16, 0, 16}};
    driver.flags.flashInProgress = true;
    EXPECT_EQ(download.programAndVerify(), 7u);
    EXPECT_FALSE(driver.flags.flashInProgress);
    EXPECT_EQ(host.outputTexts(), (std::vector<std::string>{"*** Error: Flash Write Failed at BEEF\n"}));
    EXPECT_EQ(flashHost.progress.back().first, 2u);
}

// The driver's own hooks need the emulator: with no session the download fails at once and
// says so, instead of reporting bytes that never reached the device.
TEST_F(FlashDownloadTest, DownloadWithTheLinkDownFails) {
    std::vector<uint8_t> image(16, 0x5A);
    flashHost.blocks = {{0x100, 16, reinterpret_cast<uintptr_t>(image.data()), 16}};
    EXPECT_EQ(driver.AG_Init(QMX_INIT_FLASH_PREPARE, nullptr), 1u);
    EXPECT_TRUE(driver.flags.flashInProgress);
    EXPECT_EQ(driver.AG_Init(QMX_INIT_FLASH_RUN, nullptr), 1u);
    EXPECT_FALSE(driver.flags.flashInProgress);
    EXPECT_EQ(host.outputTexts(),
              (std::vector<std::string>{"*** Error: Programming failed. Device in programming socket does not response.\n",
                                        "*** Error: Flash Write Failed at 0100\n"}));
}

// The emulator's hooks over the scripted device: what goes on the wire for a download.
class EmulatorProgrammerTest : public ::testing::Test {
protected:
    void SetUp() override {
        FlashHost::self = &flashHost;
        rig.up();
        rig.driver->AG_Init(QMX_INIT_HOST_WINDOW, &window);
        rig.driver->AG_Init(QMX_INIT_CALLBACK, reinterpret_cast<void*>(&FlashHost::callback));
    }
    static test::Bytes image(std::size_t count) {
        test::Bytes bytes(count);
        for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(0x31 + i * 7);
        return bytes;
    }
    test::Bytes slice(const test::Bytes& bytes, std::size_t from, std::size_t count) {
        return test::Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
    }

    test::LinkRig rig{bondVariant()};
    FlashHost flashHost;
    int window = 0;
};

// A read frame carries at most 255 bytes: verify reads a 300-byte block back as 255 + 45, and
// no read goes out with the count 0 that 256 would become.
TEST_F(EmulatorProgrammerTest, VerifyReadsBackInPiecesAReadFrameCanCarry) {
    const test::Bytes bytes = image(300);
    flashHost.blocks = {{0x0100, 300, reinterpret_cast<uintptr_t>(bytes.data()), 300}, {0, 0, 0, 300}};
    rig.driver->settings.optionBits = kFlashVerify;
    rig.port->expect(test::readRequestFrame(0x05, 0x0100, 255), test::dataReply(slice(bytes, 0, 255)));
    rig.port->expect(test::readRequestFrame(0x05, 0x01FF, 45), test::dataReply(slice(bytes, 255, 45)));
    EXPECT_EQ(rig.driver->AG_Init(QMX_INIT_FLASH_RUN, nullptr), 0u);
    EXPECT_EQ(rig.host.outputTexts(), (std::vector<std::string>{"Flash Verify Done: 300 bytes verified.\n"}));
    for (const test::Bytes& w : rig.port->writes())
        EXPECT_FALSE(w.size() == 6 && w[0] == 0x04 && w[4] == 0) << "a read of count 0: " << test::hex(w);
    EXPECT_EQ(rig.port->stepsLeft(), 0u);
    EXPECT_TRUE(rig.port->mismatches().empty());
}

// Flash Download Setup: the clicks change the settings at once; Cancel leaves the host's text.
TEST_F(FlashDownloadTest, SetupDialogCancelKeepsTheClicksButNotTheText) {
    char text[64] = "-S1 -B9600 -O1792";
    CapabilityRecord record{};
    record.optionString = text;
    host.dialogScript.push_back([](DialogModel& d) {
        EXPECT_EQ(d.dialogTemplate().id, 5002);
        EXPECT_STREQ(d.dialogTemplate().caption, "Flash Download Setup");
        EXPECT_TRUE(d.checked(5003) && d.checked(5004) && d.checked(5005));
        d.click(5004);
        d.click(DialogModel::kIdCancelButton);
    });
    EXPECT_EQ(driver.DllUv3Cap(110, &record), 0);
    EXPECT_STREQ(text, "-S1 -B9600 -O1792");
    EXPECT_EQ(driver.settings.optionBits, kFlashErase | kFlashVerify);
    EXPECT_TRUE(host.boxes.empty());
}

}  // namespace
}  // namespace qmx
