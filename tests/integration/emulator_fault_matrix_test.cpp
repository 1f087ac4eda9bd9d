// Every fault qmx-emu can inject on the wire, against both shipped libraries: the fault is armed
// for the next exchange of each host operation in turn (a data read, a write read back, a code
// read, a step, a go to a breakpoint). Whatever the host is shown must be what the emulator's
// own memory holds, every call must come back within a bound, an operation that could not be
// carried out must say so, and a step or go is never carried out twice.
#include <gtest/gtest.h>

#ifdef QMX_HAVE_EMULATOR

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <iterator>
#include <tuple>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver_libraries.h"
#include "hostkit.h"
#include "pty_server.h"

namespace qmx::test {
namespace {

enum : uint32_t { kStep = 2, kGo = 4 };

// The go runs from where the steps left the PC (near 0) over NOPs to an INC of D:0x30 at
// kCounterAt and stops at the breakpoint behind it: the counter tells how often it ran.
constexpr uint16_t kCounterAt = 0x0010;
constexpr uint16_t kGoStopsAt = 0x0012;
constexpr uint8_t kCounter = 0x30;

struct Fault {
    const char* name;
    std::function<void(emu::FaultPlan&)> arm;
};

// Each fault strikes the first reply (or request) after it is armed.
const Fault kFaults[] = {
    {"none", [](emu::FaultPlan&) {}},
    {"dropped reply", [](emu::FaultPlan& p) { p.dropReplies = {1}; }},
    {"corrupted data byte", [](emu::FaultPlan& p) { p.corruptReplies = {1}; p.corruptByte = 1; }},
    {"corrupted last byte", [](emu::FaultPlan& p) { p.corruptReplies = {1}; }},
    {"negative reply", [](emu::FaultPlan& p) { p.nakRequests = {1}; }},
    {"duplicated reply", [](emu::FaultPlan& p) { p.duplicateReplies = {1}; }},
    {"late reply", [](emu::FaultPlan& p) { p.lateReplies = {1}; p.lateMs = 2500; }},
    {"garbage before reply", [](emu::FaultPlan& p) { p.garbageBeforeReplies = {1}; }},
    {"trickled replies", [](emu::FaultPlan& p) { p.trickleMs = 8; }},
    {"reply cut mid-frame", [](emu::FaultPlan& p) { p.cutReplies = {1}; p.cutMs = 150; }},
    {"silence", [](emu::FaultPlan& p) { p.silentFromRequest = 1; p.silentMs = 300; }},
    {"restart with empty memory", [](emu::FaultPlan& p) {
         p.powerCycleAtRequest = 1;
         p.powerCycleMs = 150;
         p.powerCycleWipesMemory = true;
     }},
    {"handshake answered from attempt 6", [](emu::FaultPlan& p) {
         p.dropReplies = {1};
         p.refuseHandshakes = 5;
     }},
    {"restart that keeps the program", [](emu::FaultPlan& p) {
         p.powerCycleAtRequest = 1;
         p.powerCycleMs = 150;
         p.powerCycleRestoresProgram = true;
     }},
    {"go never answered", [](emu::FaultPlan& p) { p.neverAnswerGo = true; }},
};

bool isRestart(const emu::FaultPlan& p) { return p.powerCycleAtRequest.has_value(); }

constexpr auto kCallBound = std::chrono::seconds(20);

class EmulatorFaultMatrixTest : public ::testing::TestWithParam<std::tuple<DriverLibrary, int>> {
protected:
    const DriverLibrary& library() const { return std::get<0>(GetParam()); }
    const Fault& fault() const { return kFaults[std::get<1>(GetParam())]; }

    void SetUp() override {
        const bool bond = std::string(library().variant) == "bond";
        server = std::make_unique<emu::PtyServer>(std::make_unique<emu::Emulator>(bond ? emu::Variant::Bond : emu::Variant::Std));
        server->withEmulator([](emu::Emulator& e) {
            for (uint16_t a = 0; a < 0x40; ++a) e.cpu().setCode(a, 0x00);  // NOPs to step through
            e.cpu().setCode(kCounterAt, 0x05);  // INC kCounter
            e.cpu().setCode(kCounterAt + 1, kCounter);
            for (uint16_t a = 0x40; a < 0x60; ++a) e.cpu().setCode(a, static_cast<uint8_t>(0xA0 + a));
            for (uint16_t i = 0; i < 16; ++i) e.cpu().setXdata(static_cast<uint16_t>(0x300 + i), static_cast<uint8_t>(0x50 + i));
        });
        if (std::getenv("QMX_TRACE"))
            server->withEmulator([](emu::Emulator& e) {
                e.setTrace([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
            });
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
        host = std::make_unique<hostkit::Host>();
        ASSERT_TRUE(host->load(library().path)) << host->error();
        host->mapComPort(1, server->slavePath());
        host->enumerate("-S1 -B115200");
        host->handOverContext();
        ASSERT_EQ(host->openSession(), 0u) << "no session with the emulator";
        host->driver().AG_Init(QMX_INIT_RESET_TARGET, nullptr);
        host->driver().AG_GoStep(7, 0, nullptr);
        host->clearRecords();
    }
    void TearDown() override {
        if (host) host->endSession();
        host.reset();
        if (server) server->stop();
    }
    // Arms the fault for the first exchange led by `lead` (0x04 read, 0x02 write, 0x0C step).
    void arm(const Fault& fault, uint8_t lead) {
        emu::FaultPlan plan;
        plan.countOnlyLead = lead;
        plan.countOnlyGo = lead == 0x08;
        if (lead == 0x08) plan.countOnlyLead = 0;
        fault.arm(plan);
        server->withEmulator([&](emu::Emulator& e) { e.setFaultPlan(plan); });
    }
    void disarm() {
        server->withEmulator([](emu::Emulator& e) { e.setFaultPlan(emu::FaultPlan{}); });
    }
    // Runs one host call, which must return within the bound.
    template <typename F>
    auto timed(const char* what, F call) {
        const auto start = std::chrono::steady_clock::now();
        auto result = call();
        EXPECT_LT(std::chrono::steady_clock::now() - start, kCallBound) << what << " took too long";
        return result;
    }
    uint32_t access(uint32_t code, uint32_t address, uint8_t* buffer, uint32_t count) {
        AddressRecord record{};
        record.address = address;
        return host->driver().AG_MemAcc(code, buffer, &record, count);
    }
    std::vector<uint8_t> emulatorXdata(uint16_t at, int count) {
        return server->withEmulator([&](emu::Emulator& e) {
            std::vector<uint8_t> out;
            for (int i = 0; i < count; ++i) out.push_back(e.cpu().xdata(static_cast<uint16_t>(at + i)));
            return out;
        });
    }
    std::unique_ptr<emu::PtyServer> server;
    std::unique_ptr<hostkit::Host> host;

    // The read that follows a faulted operation, without a fault: whatever the fault left on
    // the line must not become its answer.
    void checkNextRead() {
        std::vector<uint8_t> got(8, 0xEE);
        EXPECT_EQ(timed("next read", [&] { return access(1, 0x01000308, got.data(), 8); }), 0u);
        EXPECT_EQ(got, emulatorXdata(0x308, 8));
    }

    std::vector<uint8_t> emulatorCode(uint16_t at, int count) {
        return server->withEmulator([&](emu::Emulator& e) {
            std::vector<uint8_t> out;
            for (int i = 0; i < count; ++i) out.push_back(e.cpu().code(static_cast<uint16_t>(at + i)));
            return out;
        });
    }
};

TEST_P(EmulatorFaultMatrixTest, IsRecoveredOrReportedAndNothingFalseIsShown) {
    const Fault& fault = this->fault();
    {
        // A data read.
        arm(fault, 0x04);
        std::vector<uint8_t> got(8, 0xEE);
        const uint32_t read = timed("xdata read", [&] { return access(1, 0x01000300, got.data(), 8); });
        disarm();
        if (read == 0) {
            EXPECT_EQ(got, emulatorXdata(0x300, 8));
        }
        checkNextRead();

        // A write, read back without the fault.
        arm(fault, 0x02);
        uint8_t value[4] = {0xA1, 0xB2, 0xC3, 0xD4};
        const uint32_t wrote = timed("xdata write", [&] { return access(2, 0x01000300, value, 4); });
        disarm();
        if (wrote == 0) {
            EXPECT_EQ(emulatorXdata(0x300, 4), std::vector<uint8_t>(value, value + 4));
        }
        checkNextRead();

        // A code read (the cache is filled from the emulator on the first read).
        host->driver().AG_Init(QMX_INIT_RESET_TARGET, nullptr);
        arm(fault, 0x04);
        got.assign(16, 0xEE);
        const uint32_t code = timed("code read", [&] { return access(4, 0xFF000040, got.data(), 16); });
        disarm();
        if (code == 0) {
            EXPECT_EQ(got, emulatorCode(0x40, 16));
        }
        checkNextRead();

        // A step: carried out at most once, and the PC the host is shown is the emulator's.
        const auto emulatorPc = [&] { return server->withEmulator([](emu::Emulator& e) { return uint32_t(e.cpu().pc()); }); };
        const uint32_t pcBefore = emulatorPc();
        arm(fault, 0x0C);
        timed("step", [&] { return host->driver().AG_GoStep(kStep, 1, nullptr); });
        emu::FaultPlan armed;
        fault.arm(armed);
        disarm();
        if (!isRestart(armed)) {
            EXPECT_LE(emulatorPc(), pcBefore + 1) << "a step was carried out twice";
        }
        EXPECT_EQ(host->currentPc() & 0xFFFF, emulatorPc());
        checkNextRead();

        // A go to a breakpoint: carried out once (never twice), or not at all and said so; the
        // host is shown the emulator's PC. The go's acknowledgement carries no status, so a
        // negative one is no fault of a go.
        if (!armed.nakRequests.empty()) return;
        server->withEmulator([](emu::Emulator& e) { e.cpu().setDirect(kCounter, 0); });
        host->addBreakpoint(0xFF000000u | kGoStopsAt);
        arm(fault, 0x08);
        timed("go", [&] { return host->driver().AG_GoStep(kGo, 0, nullptr); });
        disarm();
        host->clearBreakpoints();
        const uint8_t runs = server->withEmulator([](emu::Emulator& e) { return e.cpu().direct(kCounter); });
        EXPECT_LE(runs, 1) << "a go was carried out twice";
        if (armed.neverAnswerGo) {
            EXPECT_EQ(runs, 0);
            bool told = false;
            for (const std::string& line : host->outputLines())
                told = told || line.rfind("*** Error: the emulator did not acknowledge the go command", 0) == 0;
            EXPECT_TRUE(told) << "a go given up was not reported";
        } else if (!isRestart(armed)) {
            EXPECT_EQ(runs, 1) << "the go was not carried out";
            EXPECT_EQ(emulatorPc(), kGoStopsAt);
        }
        EXPECT_EQ(host->currentPc() & 0xFFFF, emulatorPc());
        checkNextRead();

        // The link serves the next session operation without the fault: nothing was left hanging.
        got.assign(8, 0xEE);
        EXPECT_EQ(access(1, 0x01000300, got.data(), 8), 0u);
        EXPECT_EQ(got, emulatorXdata(0x300, 8));
        EXPECT_EQ(host->linkLostNotices(), 0);
    }
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<DriverLibrary, int>>& info) {
    std::string name = std::string(std::get<0>(info.param).name) + "_";
    for (const char* c = kFaults[std::get<1>(info.param)].name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Faults, EmulatorFaultMatrixTest,
                         ::testing::Combine(::testing::ValuesIn(kDriverLibraries),
                                            ::testing::Range(0, static_cast<int>(std::size(kFaults)))),
                         caseName);

}  // namespace
}  // namespace qmx::test

#endif  // QMX_HAVE_EMULATOR
