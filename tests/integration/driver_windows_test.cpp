// The driver's windows and the flash download through the real libraries, against the
// virtual emulator over a pty: a download that erases, programs and verifies the emulator's
// code memory; Target Settings reconnecting at a new speed; About from the emulator's texts;
// the modeless window's life in the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include "emulator_session.h"

namespace qmx::test {
namespace {

#if QMX_HAVE_EMULATOR

using DriverWindowsTest = EmulatorSessionTest;

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Two segments with a gap between them; the second crosses a 256-byte piece boundary.
std::vector<hostkit::FlashSegment> imageWithGap() {
    return {{0x0000, pattern(300, 0x02)}, {0x10F0, pattern(40, 0x90)}};
}

TEST_P(DriverWindowsTest, DownloadErasesProgramsAndVerifiesTheCodeMemory) {
    openSession("-S1 -B115200 -O1792", [](emu::Emulator& e) {
        for (uint32_t a = 0; a < 0x10000; ++a) e.cpu().setCode(static_cast<uint16_t>(a), 0x5A);  // old code
    });
    host->setFlashImage(imageWithGap());
    host->clearRecords();
    EXPECT_EQ(host->flashErase(), 0u);
    EXPECT_EQ(host->flashProgramAndVerify(), 0u);
    EXPECT_EQ(host->outputLines(), (std::vector<std::string>{"Flash Erase Done.\n",
                                                             "Flash Write Done: 340 bytes programmed.\n",
                                                             "Flash Verify Done: 340 bytes verified.\n"}));
    std::vector<uint8_t> expected(0x10000, 0xFF);  // the whole device was erased
    for (const auto& s : imageWithGap()) std::copy(s.bytes.begin(), s.bytes.end(), expected.begin() + s.address);
    std::vector<uint8_t> actual(0x10000);
    server->withEmulator([&](emu::Emulator& e) {
        for (uint32_t a = 0; a < 0x10000; ++a) actual[a] = e.cpu().code(static_cast<uint16_t>(a));
    });
    EXPECT_TRUE(actual == expected);
    const auto progress = host->progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().label, "Loading...");
    EXPECT_EQ(progress.back().job, 2u);

    // The code cache follows the download: the host reads the programmed bytes back.
    uint8_t code[4] = {};
    AddressRecord record{};
    record.address = 0x10F0;
    host->driver().AG_MemAcc(QMX_MEM_READ_CODE, code, &record, 4);
    const auto second = imageWithGap()[1].bytes;
    EXPECT_EQ(std::vector<uint8_t>(code, code + 4), std::vector<uint8_t>(second.begin(), second.begin() + 4));
}

TEST_P(DriverWindowsTest, VerifyFailsAtTheFirstByteChangedBehindTheDriver) {
    const auto image = imageWithGap();
    openSession("-S1 -B115200 -O1024", [&](emu::Emulator& e) {  // verify only
        for (const auto& s : image)
            for (size_t i = 0; i < s.bytes.size(); ++i) e.cpu().setCode(static_cast<uint16_t>(s.address + i), s.bytes[i]);
        e.cpu().setCode(0x1105, 0x00);  // changed behind the driver's back
    });
    host->setFlashImage(image);
    host->clearRecords();
    EXPECT_EQ(host->flashErase(), 0u);
    EXPECT_EQ(host->flashProgramAndVerify(), 1u);
    EXPECT_EQ(host->outputLines(), (std::vector<std::string>{"*** Error: Flash Verify Failed at 1105\n"}));
}

// Code memory ends at 0xFFFF. A block that reaches beyond it fails, naming the first address
// outside, and none of it is written: the emulator's 16-bit addresses would have put the
// bytes past 0xFFFF over the program at 0x0000.
TEST_P(DriverWindowsTest, BlockBeyondTheCodeSpaceFailsAndWritesNothing) {
    openSession("-S1 -B115200 -O512", [](emu::Emulator& e) {  // program only
        for (uint32_t a = 0; a < 0x10000; ++a) e.cpu().setCode(static_cast<uint16_t>(a), 0x5A);
    });
    struct Case { uint32_t address; size_t count; };
    for (const Case c : {Case{0xFFF0, 32}, Case{0x10000, 16}}) {
        host->setFlashImage({{c.address, pattern(c.count, 0x11)}});
        host->clearRecords();
        EXPECT_NE(host->flashProgramAndVerify(), 0u) << std::hex << c.address;
        EXPECT_EQ(host->outputLines(),
                  std::vector<std::string>{"*** Error: Flash Write Failed at 10000: beyond the 64 KiB code space\n"});
        server->withEmulator([&](emu::Emulator& e) {
            for (uint32_t a : {0xFFF0u, 0xFFFFu, 0x0000u, 0x000Fu})
                EXPECT_EQ(e.cpu().code(static_cast<uint16_t>(a)), 0x5A) << std::hex << c.address << " " << a;
        });
    }
}

TEST_P(DriverWindowsTest, DownloadWithoutTheLinkFails) {
    host = std::make_unique<hostkit::Host>();
    ASSERT_TRUE(host->load(GetParam().path)) << host->error();
    host->enumerate("-S1 -B115200");
    host->handOverContext();
    host->setFlashImage(imageWithGap());
    EXPECT_EQ(host->flashErase(), 1u);
    EXPECT_EQ(host->outputLines(),
              (std::vector<std::string>{"*** Error: Programming failed. Device in programming socket does not response.\n"}));
}

TEST_P(DriverWindowsTest, TargetSettingsReconnectsAtTheNewSpeed) {
    openSession("-S1 -B115200 -O1792 -E0 -F0 -G4");
    EXPECT_EQ(host->statusText(), "Connected! Com1 115200  ");
    host->clearRecords();
    host->scriptDialog([](QmxDialog& d) {
        d.select(d.self, 1010, 4);  // 9600
        d.click(d.self, 1);
    });
    host->answerMessageBoxes({QMX_IDOK});
    ASSERT_TRUE(host->chooseMenu("Target Settings"));
    ASSERT_EQ(host->dialogsShown(), std::vector<int>{5000});
    const auto boxes = host->messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Configuration has been changed, take new values ?");
    EXPECT_EQ(host->statusText(), "Connected! Com1 9600  ");
    EXPECT_EQ(host->linkLostNotices(), 0);
    const auto calls = host->callbacks();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.code == QMX_CB_REFRESH; }),
              bond() ? 1 : 0);
    // The session goes on over the new link, and ends with the new speed in the host's record.
    uint8_t byte = 0;
    AddressRecord record{};
    record.address = 0x0000;
    EXPECT_EQ(host->driver().AG_MemAcc(QMX_MEM_READ_CODE, &byte, &record, 1), 0u);
    EXPECT_EQ(record.errorAddress, 0u);
    host->endSession();
    EXPECT_NE(host->storedOptionString().find("-B9600"), std::string::npos);
    host.reset();
}

// The emulator stops answering reads of its information space while Target Setup opens: the
// dialog shows the configuration the session was opened with (not a 0 taken from the failed
// read of byte 0), and after Cancel the emulator's configuration is what it was, although
// the failing reads rebuilt the link and wrote the configuration again meanwhile.
TEST_P(DriverWindowsTest, TargetSetupKeepsTheConfigurationWhenItCannotBeRead) {
    const uint8_t configured = bond() ? 0x63 : 0x08;  // QmxBond UCFG1; QmxStd auxOptions: 12 MHz
    openSession(bond() ? "-S1 -B115200 -O1792 -E99 -F0 -G4" : "-S1 -B115200 -O1792 -E8");
    const auto configByte0 = [&] { return server->withEmulator([](emu::Emulator& e) { return e.info().config()[0]; }); };
    ASSERT_EQ(configByte0(), configured);
    // Reads only: byte 0 goes unanswered at every attempt; in QmxBond the first attempt at the
    // next byte too, whose reconnection writes the configuration before the read succeeds.
    emu::FaultPlan unanswered;
    unanswered.countOnlyLead = 0x04;
    unanswered.dropReplies = bond() ? std::set<uint64_t>{1, 2, 3, 4, 5} : std::set<uint64_t>{1, 2, 3, 4};
    server->withEmulator([&](emu::Emulator& e) { e.setFaultPlan(unanswered); });

    std::string ucfg1;
    bool clock24 = true, clock12 = false;
    host->onDialog = [&](QmxDialog& d) {
        if (d.dialogTemplate->id != 5000) return;
        if (bond()) ucfg1 = d.text(d.self, 5116);
        clock24 = d.isChecked(d.self, 5034) != 0;
        clock12 = d.isChecked(d.self, 5035) != 0;
        d.click(d.self, 2);  // Cancel
    };
    ASSERT_TRUE(host->chooseMenu("Target Settings"));
    server->withEmulator([](emu::Emulator& e) { e.setFaultPlan(emu::FaultPlan{}); });
    EXPECT_EQ(host->dialogsShown(), std::vector<int>{5000});
    if (bond()) {
        EXPECT_EQ(ucfg1, "0x63");
    } else {
        EXPECT_TRUE(clock12);
        EXPECT_FALSE(clock24);
    }
    EXPECT_EQ(configByte0(), configured);
    EXPECT_EQ(host->linkLostNotices(), 0);
}

TEST_P(DriverWindowsTest, AboutShowsTheEmulatorsTexts) {
    openSession();
    std::map<int, std::string> shown;
    host->scriptDialog([&](QmxDialog& d) {
        for (int id : {5103, 5104, 5105, 5106, 5107}) shown[id] = d.text(d.self, id);
        d.click(d.self, 1);
    });
    ASSERT_TRUE(host->chooseMenu("About QMX"));
    EXPECT_EQ(host->dialogsShown(), std::vector<int>{bond() ? 5014 : 5006});
    EXPECT_EQ(shown[5103], bond() ? "1.02" : "1.00    ");
    EXPECT_EQ(shown[5104].size(), 4u);
    EXPECT_EQ(shown[5107].substr(0, 1), "N");
    EXPECT_EQ(shown[5106].substr(0, 1), "Q");
    EXPECT_FALSE(shown[5105].empty());

    // With the link down the reads do nothing: the texts of the last successful reads stay.
    host->endSession();
    std::map<int, std::string> again;
    host->scriptDialog([&](QmxDialog& d) {
        for (int id : {5104, 5105, 5106, 5107}) again[id] = d.text(d.self, id);
        d.click(d.self, 1);
    });
    ASSERT_TRUE(host->chooseMenu("About QMX"));
    for (int id : {5104, 5105, 5106, 5107}) EXPECT_EQ(again[id], shown[id]) << id;
}

// The emulator falls silent while `action` reads from it: after ten failed handshakes the
// user answers the communication-error dialog with "Stop Debug", and the action's own dialog
// with `button`. The host is told once that the link is lost, so that it ends the session
// instead of sitting in one whose every request is refused.
void stopDebugDuring(hostkit::Host& host, emu::PtyServer& server, int button, const std::function<void()>& action) {
    host.clearRecords();
    std::vector<int> dialogs;
    host.onDialog = [&](QmxDialog& d) {
        dialogs.push_back(d.dialogTemplate->id);
        d.click(d.self, d.dialogTemplate->id == 5003 ? 5042 : button);
    };
    server.withEmulator([](emu::Emulator& e) { e.silenceFor(60000); });
    action();
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.front(), 5003);
    EXPECT_EQ(host.linkLostNotices(), 1);
    uint8_t byte = 0;
    AddressRecord record{};
    EXPECT_EQ(host.driver().AG_MemAcc(QMX_MEM_READ, &byte, &record, 1), QMX_MEM_REFUSED);
}

TEST_P(DriverWindowsTest, StopDebugDuringAboutIsReportedToTheHost) {
    openSession();
    stopDebugDuring(*host, *server, 1, [&] { EXPECT_TRUE(host->chooseMenu("About QMX")); });
}

TEST_P(DriverWindowsTest, StopDebugDuringTargetSettingsIsReportedToTheHost) {
    openSession();
    stopDebugDuring(*host, *server, 2, [&] { EXPECT_TRUE(host->chooseMenu("Target Settings")); });  // Cancel
}

// The same dialog reached through the setup request while a session is open.
TEST_P(DriverWindowsTest, StopDebugDuringTheSetupRequestIsReportedToTheHost) {
    openSession();
    std::string options = "-S1 -B115200";
    stopDebugDuring(*host, *server, 2, [&] { EXPECT_EQ(host->capability(1, options), 0); });
}

TEST_P(DriverWindowsTest, ModelessWindowOpensClosesAndKeepsItsPlace) {
    openSession();
    MenuEntry* entry = host->menuEntries().back();
    ASSERT_STREQ(entry->text, "Modeless Dialog");
    MenuDialogRecord* record = entry->dialog;
    record->kill(record);  // nothing open: nothing happens
    EXPECT_FALSE(host->modelessOpen());

    ASSERT_TRUE(host->chooseMenu("Modeless Dialog"));
    ASSERT_TRUE(host->modelessOpen());
    const void* window = host->modelessWindow().handle;
    EXPECT_EQ(record->window, window);
    EXPECT_EQ(host->modelessWindow().window->dialogTemplate->id, 5001);
    host->activateModeless(true);
    EXPECT_EQ(host->activeDialog(), window);
    host->activateModeless(false);
    EXPECT_EQ(host->activeDialog(), nullptr);

    host->activateModeless(true);
    host->moveModeless(10, 20, 384, 214);
    host->closeModelessBox();
    EXPECT_FALSE(host->modelessOpen());
    EXPECT_EQ(record->window, nullptr);
    EXPECT_EQ(host->activeDialog(), nullptr);
    EXPECT_EQ(std::vector<int32_t>(record->rect, record->rect + 4), (std::vector<int32_t>{10, 20, 384, 214}));

    ASSERT_TRUE(host->chooseMenu("Modeless Dialog"));  // back where it was
    const auto reopened = host->modelessWindow();
    EXPECT_EQ(std::vector<int32_t>(reopened.rect, reopened.rect + 4), (std::vector<int32_t>{10, 20, 384, 214}));
    ASSERT_TRUE(host->chooseMenu("Modeless Dialog"));  // the menu closes it again
    EXPECT_FALSE(host->modelessOpen());

    ASSERT_TRUE(host->chooseMenu("Modeless Dialog"));
    record->reopen = 1;
    record->kill(record);  // the host's kill function
    EXPECT_FALSE(host->modelessOpen());
    EXPECT_EQ(record->reopen, 0u);
    EXPECT_EQ(record->window, nullptr);
}

TEST_P(DriverWindowsTest, FlashSetupRequestAndItsWarning) {
    host = std::make_unique<hostkit::Host>();
    ASSERT_TRUE(host->load(GetParam().path)) << host->error();
    host->scriptDialog([](QmxDialog& d) {
        for (int id : {5003, 5004, 5005}) {
            EXPECT_EQ(d.isChecked(d.self, id), 1);
            d.click(d.self, id);
        }
        d.click(d.self, 1);
    });
    std::string options = "-S2 -B9600";
    EXPECT_EQ(host->capability(110, options), 1);
    EXPECT_EQ(options, bond() ? "-S2 -B9600 -O0 -E0 -F0 -G0" : "-S2 -B9600 -O0 -E0");
    const auto boxes = host->messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Nothing to do. All Download Functions are now disabled.");
    EXPECT_EQ(boxes[0].caption, "Flash Download Warning");
    EXPECT_EQ(boxes[0].style, QMX_MB_OK | QMX_MB_ICONWARNING);
    std::string unchanged = "-S2 -B9600";
    EXPECT_EQ(host->capability(110, unchanged), 0);  // no script: Cancel
    EXPECT_EQ(unchanged, "-S2 -B9600");
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, DriverWindowsTest, ::testing::ValuesIn(kDriverLibraries), libraryName);

#endif

}  // namespace
}  // namespace qmx::test
