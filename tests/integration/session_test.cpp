// What a host sees of a driver session, through the real libraries loaded by hostkit.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>

#include "driver_libraries.h"
#include "hostkit.h"

namespace qmx::test {
namespace {

// Runs every test once for each entry of kDriverLibraries; each test gets its own freshly loaded
// host, so no session state carries over from one test to the next.
class SessionTest : public ::testing::TestWithParam<DriverLibrary> {
protected:
    void SetUp() override {
        host = std::make_unique<hostkit::Host>();
        // A load failure ends the test at once, with the host's error text in the report.
        ASSERT_TRUE(host->load(GetParam().path)) << host->error();
    }
    std::unique_ptr<hostkit::Host> host;
};

TEST_P(SessionTest, FeatureQueriesAnswerZeroBeforeAndAfterSessionStart) {
    // Codes 0x0201 to 0x0207 must answer 0 with no context handed over, and again after an open
    // attempt on a port path that does not exist, whose result is not checked.
    for (uint32_t code = 0x0201; code <= 0x0207; ++code) EXPECT_EQ(host->driver().AG_Init(code, nullptr), 0u);
    host->handOverContext();
    // -S1 selects port 1, which is mapped here to a missing path, so the connection cannot
    // succeed.
    host->mapComPort(1, "/nonexistent/qmx-port");
    host->enumerate("-S1 -B9600");
    host->openSession();
    for (uint32_t code = 0x0201; code <= 0x0207; ++code) EXPECT_EQ(host->driver().AG_Init(code, nullptr), 0u);
}

TEST_P(SessionTest, MenuOffersTwoItemsAndUpdateCallsNothing) {
    MenuEntry* menu = nullptr;
    EXPECT_EQ(host->driver().AG_Init(QMX_INIT_GET_MENU, &menu), 0u);
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> items;
    // The walk stops at the QMX_MENU_END entry; with two items found, that entry is menu[2], and
    // it still carries its own text and dialog record.
    for (MenuEntry* e = menu; e->kind != QMX_MENU_END; ++e) items.push_back(e->text);
    EXPECT_EQ(items, (std::vector<std::string>{"Target Settings", "About QMX"}));
    EXPECT_STREQ(menu[2].text, "Modeless Dialog");
    ASSERT_NE(menu[2].dialog, nullptr);
    EXPECT_EQ(menu[2].dialog->rect[0], -1);

    void (*update)(void) = nullptr;
    EXPECT_EQ(host->driver().AG_Init(QMX_INIT_GET_DIALOG_UPDATE, &update), 0u);
    ASSERT_NE(update, nullptr);
    update();  // nothing before the end marker has a dialog record
}

TEST_P(SessionTest, CapabilityQueriesAndOptionStringRoundTrip) {
    EXPECT_EQ(host->enumerate("-S3 -B9600"), 8051);
    EXPECT_EQ(host->driver().EnumUv351(nullptr, 1), 0);
    EXPECT_EQ(host->driver().DllUv3Cap(2, nullptr), 8051);
    EXPECT_EQ(host->driver().DllUv3Cap(100, nullptr), 1);
    EXPECT_EQ(host->driver().DllUv3Cap(7, nullptr), 0);

    // Session end writes the settings back into the host's record, in the variant's format.
    host->handOverContext();
    host->endSession();
    // Only the options given to enumerate were set and no session was opened, so the fields
    // written back after them are all zero; the bond record has two more of them than the std one.
    const std::string expected = std::string(GetParam().variant) == "bond" ? "-S3 -B9600 -O1792 -E0 -F0 -G0"
                                                                          : "-S3 -B9600 -O1792 -E0";
    EXPECT_EQ(host->storedOptionString(), expected);
}

TEST_P(SessionTest, FailedConnectionReportsLinkLostAndRefusesRequests) {
    host->handOverContext();
    host->mapComPort(1, "/nonexistent/qmx-port");
    host->enumerate("-S1 -B9600");
    // Opening against the missing port returns 1 and reports the lost link exactly once.
    EXPECT_EQ(host->openSession(), 1u);
    EXPECT_EQ(host->linkLostNotices(), 1);
    EXPECT_EQ(host->registerView(), nullptr);  // the register window is only handed over on success
    ASSERT_NE(host->slotTable(), nullptr);      // the slot table is handed over before connecting
    EXPECT_NE(host->slotTable()[0].attributes, nullptr);
    EXPECT_NE(host->slotTable()[256].attributes, nullptr);
    EXPECT_NE(host->slotTable()[513].attributes, nullptr);
    EXPECT_EQ(host->slotTable()[512].attributes, nullptr);

    uint8_t buffer[4] = {};
    AddressRecord record{};
    record.address = 0x01000000;
    // Only the memory access reports the refusal as 1; the go and serial calls return 0.
    EXPECT_EQ(host->driver().AG_MemAcc(QMX_MEM_READ, buffer, &record, 4), 1u);
    EXPECT_EQ(host->driver().AG_GoStep(QMX_GO_GO, 0, nullptr), 0u);
    EXPECT_EQ(host->driver().AG_Serial(1, 1, 2, 3), 0u);
}

TEST_P(SessionTest, RequestsAreRefusedAfterSessionEnd) {
    host->handOverContext();
    // No session was ever opened here, so only the end is exercised; at least one lost-link notice
    // is required rather than exactly one.
    host->endSession();
    EXPECT_GE(host->linkLostNotices(), 1);
    uint8_t buffer[4] = {};
    AddressRecord record{};
    record.address = 0xF0000030;
    EXPECT_EQ(host->driver().AG_MemAcc(QMX_MEM_READ, buffer, &record, 4), 1u);
    EXPECT_EQ(host->driver().AG_MemAtt(1, 0, &record), 1u);
    // The four access calls refuse with 1, while the step and history calls return 0.
    EXPECT_EQ(host->driver().AG_RegAcc(1, 0, buffer), 1u);
    EXPECT_EQ(host->driver().AG_AllReg(1, buffer), 1u);
    EXPECT_EQ(host->driver().AG_GoStep(QMX_GO_STEP, 1, nullptr), 0u);
    EXPECT_EQ(host->driver().AG_HistFunc(3, 0, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, SessionTest, ::testing::ValuesIn(kDriverLibraries), libraryName);

// The shared libraries export exactly the host interface and the POSIX host contract.
TEST(Exports, SharedLibrariesExportExactlyTheHostInterface) {
    // The expected set is the host interface plus one extra entry point, QmxAttachHost.
    std::set<std::string> expected(hostkit::hostInterfaceExportNames().begin(), hostkit::hostInterfaceExportNames().end());
    expected.insert("QmxAttachHost");
    for (const DriverLibrary& lib : kDriverLibraries) {
        SCOPED_TRACE(lib.name);
        // nm must be on the path; -D with --defined-only lists the library's defined dynamic
        // symbols, and the pclose deleter closes each pipe before the next library is read.
        std::string command = std::string("nm -D --defined-only ") + lib.path;
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        ASSERT_TRUE(pipe);
        std::set<std::string> actual;
        char line[512];
        while (fgets(line, sizeof line, pipe.get())) {
            char type[8], name[400];
            unsigned long long value;
            // Lines that do not yield an address, a type and a name are skipped; the widths 7 and
            // 399 leave room for each buffer's terminator.
            if (sscanf(line, "%llx %7s %399s", &value, type, name) == 3) actual.insert(name);
        }
        // Comparing whole sets fails on any extra export as well as on any missing one.
        EXPECT_EQ(actual, expected);
    }
}

}  // namespace
}  // namespace qmx::test
