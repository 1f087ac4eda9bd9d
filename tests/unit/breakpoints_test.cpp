// Breakpoint marks in the attribute words, the decision at a stop, and loading the address
// breakpoints into a scripted emulator.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "support/host_access_rig.h"

namespace qmx {
namespace {

using test::Bytes;
using test::HostAccessRig;

// Each test runs once per variant on a rig-built Driver whose context points at this fixture's
// list head and static callback.
class BreakpointsTest : public ::testing::TestWithParam<const Variant*> {
protected:
    BreakpointsTest() {
        d.context.breakpointList = &head;
        d.context.callback = &BreakpointsTest::callback;
        // The command log is static so the plain function-pointer callback can reach it. Clearing
        // it here keeps one test's commands out of the next.
        commands().clear();
    }

    // A node of the host's list, appended at its end.
    BreakpointNode& add(uint32_t address, uint32_t kind = QMX_BP_EXECUTION, bool enabled = true, int32_t count = 1,
                        const char* command = nullptr) {
        // A deque leaves earlier nodes in place when one is added, so the next pointers already in
        // the list stay valid.
        nodes.emplace_back();
        BreakpointNode& n = nodes.back();
        n.flags = kind | (enabled ? QMX_BP_ENABLED : 0u);
        n.address = address;
        n.remainingCount = count;
        n.command = command;
        // Follows the next links to the final null pointer and hangs the node there, so the list
        // keeps the order of add calls.
        BreakpointNode** link = &head;
        while (*link) link = &(*link)->next;
        *link = &n;
        return n;
    }
    // Dereferences the attribute-word pointer without a check, so use it only for addresses known
    // to have a word.
    uint16_t& word(uint32_t address) { return *d.attributeWordOf(address); }
    uint32_t info(uint32_t code, uint32_t address) { return d.AG_BpInfo(code, &address); }
    BreakpointNode* func(uint32_t code, BreakpointNode* node, uint32_t address) {
        AddressRecord record{};
        record.address = address;
        return d.AG_BreakFunc(code, 0, &record, node);
    }

    static std::vector<std::string>& commands() {
        static std::vector<std::string> c;
        return c;
    }
    static void* callback(uint32_t code, void* argument) {
        if (code == QMX_CB_COMMAND) commands().push_back(static_cast<const char*>(argument));
        return nullptr;
    }

    HostAccessRig rig{*GetParam()};
    Driver& d = rig.d();
    BreakpointNode* head = nullptr;
    std::deque<BreakpointNode> nodes;  // stable addresses
};

TEST_P(BreakpointsTest, MarksFollowTheHostsCalls) {
    const uint32_t a = 0xFF000100;
    word(a) = 0x0007;  // access rights only
    EXPECT_EQ(info(1, a), 0u);
    BreakpointNode& n = add(a);
    // func(1) on an enabled node sets mark 0x08. After the host disables the node, func(4) turns
    // the mark into 0x40, func(3) keeps it and func(2) clears it.
    EXPECT_EQ(func(1, &n, a), &n);
    EXPECT_EQ(info(1, a), 0x08u);
    n.flags &= ~QMX_BP_ENABLED;
    EXPECT_EQ(func(4, &n, a), &n);
    EXPECT_EQ(info(7, a), 0x40u);
    EXPECT_EQ(func(3, &n, a), &n);
    EXPECT_EQ(info(1, a), 0x40u);
    EXPECT_EQ(func(2, &n, a), &n);
    EXPECT_EQ(info(1, a), 0u);
    EXPECT_EQ(word(a), 0x0007);  // access rights untouched throughout

    // Bit 4 is reported but never changed.
    word(a) = 0x0010;
    // Code 10 clears the 0x08 and 0x40 marks (see the table below) but leaves 0x10 alone.
    EXPECT_EQ(info(1, a), 0x10u);
    info(10, a);
    EXPECT_EQ(word(a), 0x0010);
}

// Each code of AG_BpInfo on a word holding `before` leaves `after` and answers `result`.
struct InfoCase {
    uint32_t code;
    uint16_t before, after;
    uint32_t result;
};

TEST_P(BreakpointsTest, EveryInfoCodeOnOneWord) {
    const InfoCase cases[] = {
        {1, 0x0048, 0x0048, 0x48}, {7, 0x0006, 0x0006, 0},  {2, 0x0008, 0x0008, 0}, {3, 0x0008, 0x0008, 0},
        {4, 0x0008, 0x0008, 0},    {8, 0x0040, 0x0008, 0},  {8, 0x0000, 0x0000, 0}, {9, 0x0008, 0x0040, 0},
        {9, 0x0000, 0x0000, 0},    {10, 0x0048, 0x0000, 0}, {11, 0x0040, 0x0008, 0}, {11, 0x0000, 0x0008, 0},
        {12, 0x0008, 0x0008, 0},
    };
    const uint32_t a = 0xFF000200;
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.code);
        // 0x8003 is set in every before and after word so any change outside the 0x48 marks shows
        // up. For example, code 9 on 0x800B leaves 0x8043, trading the enabled mark for the
        // disabled one. Code 8 does the reverse and code 10 clears both marks. Code 11 sets 0x08
        // whatever was there, and codes 2, 3, 4 and 12 leave the word alone and answer 0.
        word(a) = static_cast<uint16_t>(0x8003 | c.before);
        EXPECT_EQ(info(c.code, a), c.result);
        EXPECT_EQ(word(a), 0x8003 | c.after);
    }
}

TEST_P(BreakpointsTest, WholeListCodesCountAndMoveMarks) {
    for (uint32_t a : {0xFF000010u, 0xFF000020u, 0xFF000030u}) {
        // func(1) gives each of the three enabled nodes mark 0x08.
        func(1, &add(a), a);
    }
    BreakpointNode& off = add(0xFF000040, QMX_BP_EXECUTION, false);
    func(1, &off, off.address);
    add(0xF0000010, QMX_BP_EXECUTION);  // DATA: no attribute word, still counted
    add(0xFF000050, QMX_BP_CONDITIONAL);
    // Code 5 answers 4 here, the number of enabled execution nodes (the three marked ones plus the
    // DATA one). Afterwards every marked word holds 0x40, including the disabled node's.
    EXPECT_EQ(d.AG_BpInfo(5, nullptr), 4u);
    for (uint32_t a : {0xFF000010u, 0xFF000020u, 0xFF000030u, 0xFF000040u}) EXPECT_EQ(word(a) & 0x48, 0x40) << a;
    EXPECT_EQ(d.countAddressBreakpoints(), 4u);
    // The host disabled them: now code 6 clears every execution node's mark, disabled ones too.
    for (BreakpointNode& n : nodes) n.flags &= ~QMX_BP_ENABLED;
    // After disabling, code 6 answers 5, the number of all execution nodes.
    EXPECT_EQ(d.AG_BpInfo(6, nullptr), 5u);
    for (uint32_t a : {0xFF000010u, 0xFF000020u, 0xFF000030u, 0xFF000040u}) EXPECT_EQ(word(a) & 0x48, 0) << a;
}

TEST_P(BreakpointsTest, AddressesWithoutAWordAndRefusals) {
    BreakpointNode& n = add(0xF0000090);
    // An address with no attribute word answers 0x80000000 from codes 1 and 11, and func(1)
    // refuses it with nullptr.
    EXPECT_EQ(info(1, 0xF0000090), 0x80000000u);
    EXPECT_EQ(info(11, 0xFF9A0000), 0x80000000u);  // a code bank the host never mapped
    EXPECT_EQ(func(1, &n, 0xF0000090), nullptr);
    BreakpointNode& access = add(0xFF000300, QMX_BP_ACCESS);
    BreakpointNode& conditional = add(0xFF000300, QMX_BP_CONDITIONAL);
    // Code 5 refuses an access node but hands back conditional and execution nodes, even at an
    // address with no word.
    EXPECT_EQ(func(5, &access, 0xF0000090), nullptr);
    EXPECT_EQ(func(5, &conditional, 0xF0000090), &conditional);
    EXPECT_EQ(func(5, &n, 0xF0000090), &n);

    // With the link lost, codes answer 0 or nullptr and nothing with code 5 is posted.
    d.flags.linkLost = true;
    EXPECT_EQ(info(1, 0xFF000000), 0u);
    EXPECT_EQ(func(3, &n, 0xFF000000), nullptr);
    EXPECT_EQ(rig.host.postsOf(5), 0);
}

TEST_P(BreakpointsTest, ReachingABreakpointCountsDownAndRunsCommands) {
    // This disabled node shares its address with the counted one, so the decision at 0xFF000100
    // comes from the counted node alone.
    add(0xFF000100, QMX_BP_EXECUTION, false);  // disabled: not a breakpoint here
    BreakpointNode& counted = add(0xFF000100, QMX_BP_EXECUTION, true, 3);
    add(0xFF000200, QMX_BP_EXECUTION, true, 1, "printf(\"hit\")");
    add(0xFF000300, QMX_BP_CONDITIONAL);
    EXPECT_EQ(d.breakpointReached(0xFF000100), kBreakContinue);
    EXPECT_EQ(d.breakpointReached(0xFF000100), kBreakContinue);
    EXPECT_EQ(counted.remainingCount, 1);
    // The first two stops lower remainingCount from 3 to 1 and continue. The third stops, and
    // every later stop here stops too.
    EXPECT_EQ(d.breakpointReached(0xFF000100), kBreakStop);
    EXPECT_EQ(d.breakpointReached(0xFF000100), kBreakStop);  // the count is not restored
    // A node with a command continues, and at each stop it passes the command text to the host
    // callback with QMX_CB_COMMAND, which the fixture logs.
    EXPECT_EQ(d.breakpointReached(0xFF000200), kBreakContinue);
    EXPECT_EQ(d.breakpointReached(0xFF000200), kBreakContinue);
    EXPECT_EQ(commands(), (std::vector<std::string>{"printf(\"hit\")", "printf(\"hit\")"}));
    // A conditional node is not decided here, so it answers kBreakNone like an address with no
    // node.
    EXPECT_EQ(d.breakpointReached(0xFF000300), kBreakNone);
    EXPECT_EQ(d.breakpointReached(0xFF000400), kBreakNone);
    EXPECT_TRUE(d.isAddressBreakpoint(0xFF000100));
    EXPECT_FALSE(d.isAddressBreakpoint(0xFF000300));
    EXPECT_FALSE(d.isAddressBreakpoint(0x00000100));  // the space code is part of the address
}


TEST_P(BreakpointsTest, ArmingLoadsAddressBreakpointsOnceAndDisarmingClears) {
    add(0xFF000100);
    add(0xFF000200, QMX_BP_EXECUTION, false);
    BreakpointNode& runTo = add(0xFF000300);
    // Requests carry only the low 16 bits of the address. The disabled node at 0x0200 is never
    // sent, an ack code of 4 still counts as success, and runToNode becomes the node at the run-to
    // address.
    rig.port->expect(test::setBreakpointRequest(0x0100), test::ackReply(0));
    rig.port->expect(test::setBreakpointRequest(0x0300), test::ackReply(4));  // already set: still fine
    EXPECT_TRUE(d.armBreakpoints(true, 0xFF000300));
    EXPECT_TRUE(d.breakpoints.armed);
    EXPECT_EQ(d.breakpoints.runToNode, &runTo);
    rig.expectScriptDone();
    rig.port->clearRecord();
    EXPECT_TRUE(d.armBreakpoints(true, 0));  // already armed: nothing sent
    EXPECT_TRUE(rig.port->written().empty());

    // Disarming sends one clear request for each of the two loaded breakpoints.
    rig.port->expect(test::kClearBreakpointsRequest, test::ackReply());
    rig.port->expect(test::kClearBreakpointsRequest, test::ackReply());  // once per address breakpoint
    EXPECT_TRUE(d.armBreakpoints(false, 0));
    EXPECT_FALSE(d.breakpoints.armed);
    rig.expectScriptDone();
}

TEST_P(BreakpointsTest, ConditionalOrAccessBreakpointsKeepTheEmulatorEmpty) {
    add(0xFF000100);
    add(0xFF000200, QMX_BP_CONDITIONAL);
    add(0xFF000300, QMX_BP_ACCESS);
    add(0xFF000400, QMX_BP_ACCESS, false);
    // One enabled conditional or access node is enough to load nothing at all. The disabled access
    // node is left out of accessCount.
    EXPECT_TRUE(d.armBreakpoints(true, 0));
    EXPECT_EQ(d.breakpoints.conditionalCount, 1u);
    EXPECT_EQ(d.breakpoints.accessCount, 1u);
    EXPECT_TRUE(rig.port->written().empty());
}

TEST_P(BreakpointsTest, ARefusedBreakpointBeepsReportsAndStopsTheLoading) {
    add(0xFF000100);
    add(0xFF001234);
    add(0xFF000300);
    rig.port->expect(test::setBreakpointRequest(0x0100), test::ackReply());
    // Code 3 ends the loading, so 0xFF000300 is never sent and the two-reply script is used up.
    // The error text shows the full 32-bit address.
    rig.port->expect(test::setBreakpointRequest(0x1234), test::ackReply(3));  // table full
    EXPECT_FALSE(d.armBreakpoints(true, 0));
    rig.expectScriptDone();
    EXPECT_EQ(rig.host.beeps, 1);
    EXPECT_EQ(rig.host.outputTexts(), (std::vector<std::string>{"*** Error: can't setup break at 0xFF001234\n"}));
}

// Test names carry the variant's name.
INSTANTIATE_TEST_SUITE_P(Variants, BreakpointsTest, ::testing::Values(&bondVariant(), &stdVariant()),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
}  // namespace qmx
