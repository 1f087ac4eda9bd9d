// Frame builders of the emulator's protocol tests: the project's one set (support/frames.h)
// under the short names these tests use, and a few hand-assembled 8051 instructions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "support/frames.h"

namespace qmx::emu::test {

using namespace qmx::frames;

// The emulator tests' short names for the shared frames.
inline uint8_t checksumOf(const Bytes& b) { return ck(b); }
inline Bytes readReq(uint8_t space, uint16_t address, uint8_t count) { return readRequestFrame(space, address, count); }
inline Bytes writeReq(uint8_t space, uint16_t address, const Bytes& data) {
    return writeRequestFrame(space, address, data);
}
inline Bytes ack(uint8_t status, uint8_t r1 = 0, uint8_t r2 = 0, uint8_t r3 = 0, uint8_t r4 = 0) {
    return ackReply(status, r1, r2, r3, r4);
}
inline Bytes goReq(uint16_t pc) { return goRequest(pc); }
inline Bytes setBpReq(uint16_t a) { return setBreakpointRequest(a); }
inline Bytes kPcReplyFor(uint16_t pc) { return pcReply(pc); }
const Bytes kIdentify = kIdentifyRequest;
const Bytes kGoodbye = kGoodbyeRequest;
const Bytes kReadPc = kReadPcRequest;
const Bytes kReadRegisters = kReadRegistersRequest;
const Bytes kClearBps = kClearBreakpointsRequest;
const Bytes kStep = kStepRequest;
const Bytes kIdentReply{0x06, 'V', '2', '.', '1', '0', 0x04};

// Hand-assembled 8051 instructions.
const Bytes kNop{0x00};
inline Bytes movA(uint8_t v) { return {0x74, v}; }
inline Bytes movSbuf(uint8_t v) { return {0x75, 0x99, v}; }
const Bytes kSjmpSelf{0x80, 0xFE};
const Bytes kEnterIdle{0x43, 0x87, 0x01};  // ORL PCON,#1

}  // namespace qmx::emu::test
