// A hand-assembled 8051 program for the target serial line's tests: it sets up the UART (mode 1,
// timer 1 in mode 2 as its baud clock) and echoes every byte it receives plus one, waiting for
// each echo's frame to go out before it takes the next byte.
#pragma once

#include <cstdint>

#include "wire.h"

namespace qmx::emu::test {

// TH1 and SMOD choose the rate at 11.0592 MHz: 0xFD without SMOD is 9600 baud (a bit every 96
// machine cycles), 0xFF with SMOD 57600 baud (a bit every 16).
inline Bytes echoPlusOneProgram(uint8_t th1, bool smod) {
    return {
        0x75, 0x89, 0x20,                // MOV TMOD,#20h      timer 1: 8-bit reload
        0x75, 0x8D, th1,                 // MOV TH1,#th1
        0x75, 0x8B, th1,                 // MOV TL1,#th1
        0x75, 0x87, uint8_t(smod ? 0x80 : 0x00),  // MOV PCON,#smod
        0x75, 0x88, 0x40,                // MOV TCON,#40h      TR1
        0x75, 0x98, 0x50,                // MOV SCON,#50h      mode 1, REN
        0x30, 0x98, 0xFD,                // 0012: JNB RI,$
        0xC2, 0x98,                      //       CLR RI
        0xE5, 0x99,                      //       MOV A,SBUF
        0x04,                            //       INC A
        0xF5, 0x99,                      //       MOV SBUF,A
        0x30, 0x99, 0xFD,                //       JNB TI,$
        0xC2, 0x99,                      //       CLR TI
        0x80, 0xEF,                      //       SJMP 0012h
    };
}

}  // namespace qmx::emu::test
