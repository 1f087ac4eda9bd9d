// A LinkRig whose link is up and whose session has mapped the default memory ranges, with the
// emulator's side of the memory and register commands as script steps.
#pragma once

#include <cstring>

#include "link/register_copy.h"
#include "link_rig.h"

namespace qmx::test {


inline Bytes pattern(std::size_t count, uint8_t seed) {
    Bytes b(count);
    for (std::size_t i = 0; i < count; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

class HostAccessRig : public LinkRig {
public:
    explicit HostAccessRig(const Variant& variant) : LinkRig(variant) {
        driver->context.window = &window;
        driver->mapDefaultRanges();
        up();
    }

    Driver& d() { return *driver; }
    bool isBond() const { return variant.id == VariantId::Bond; }

    void expectRead(uint8_t space, uint32_t address, const Bytes& data) {
        port->expect(readRequestFrame(space, address, data.size()), dataReply(data));
    }
    void expectWrite(uint8_t space, uint32_t address, const Bytes& data, uint8_t status = 0) {
        port->expect(writeRequestFrame(space, address, data), ackReply(status));
    }

    // ReadPc, the cycle-counter read (5 bytes of `counter`; none when it is empty, for a counter
    // read since the target last executed) and ReadRegisters.
    void expectRegisterRead(const RegisterCopy& r, const Bytes& counter = {0, 0, 0, 0, 0}) {
        const uint16_t pc = static_cast<uint16_t>(r.pc);
        port->expect(kReadPcRequest, pcReply(pc));
        if (!counter.empty()) expectRead(0x07, 0x20, counter);
        Bytes reply{0x02, r.acc, r.b};
        reply.insert(reply.end(), r.r, r.r + 8);
        for (uint8_t v : {r.dph, r.dpl, static_cast<uint8_t>(pc >> 8), static_cast<uint8_t>(pc), r.psw}) reply.push_back(v);
        const uint8_t checksum = ck(Bytes(reply.begin(), reply.end())) - r.sp;  // sum without the ignored bytes
        for (uint8_t v : {0xAA, 0xBB, 0xCC, 0xDD}) reply.push_back(v);
        reply.push_back(r.sp);
        reply.push_back(checksum);
        port->expect(kReadRegistersRequest, reply);
    }

    // WritePc, six SFR writes and R0-R7 into the selected bank, each acknowledged.
    void expectRegisterWrite(const RegisterCopy& r) {
        expectWritePc(r.pc);
        const uint8_t sfrs[][2] = {{0x81, r.sp}, {0xD0, r.psw}, {0xF0, r.b}, {0xE0, r.acc}, {0x82, r.dpl}, {0x83, r.dph}};
        for (const auto& s : sfrs) expectWrite(0x04, s[0], {s[1]});
        expectWrite(variant.dataLowSpace, r.psw & 0x18, Bytes(r.r, r.r + 8));
    }
    void expectWritePc(uint32_t pc) {
        port->expect(writePcRequest(static_cast<uint16_t>(pc)), ackReply());
    }

    // Everything scripted was asked for, nothing else.
    void expectScriptDone() {
        EXPECT_EQ(port->stepsLeft(), 0u);
        EXPECT_TRUE(port->mismatches().empty()) << (port->mismatches().empty() ? "" : port->mismatches().front());
    }

    int window = 0;
};

}  // namespace qmx::test
