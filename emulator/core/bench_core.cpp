// Instruction throughput of the core: a loop of register, arithmetic, XDATA and branch
// instructions with timer 0 running, as a free run of the emulator would execute it.
#include <benchmark/benchmark.h>

#include "cpu8051.h"

#include <cstdint>

static void BM_CoreInstructions(benchmark::State& state) {
    qmx::emu::Cpu8051 cpu;
    const uint8_t program[] = {
        0x78, 0x00,        // 0000 MOV R0,#0
        0x79, 0x00,        // 0002 MOV R1,#0
        0xE8,              // 0004 MOV A,R0
        0x29,              // 0005 ADD A,R1
        0xF8,              // 0006 MOV R0,A
        0x08,              // 0007 INC R0
        0xA3,              // 0008 INC DPTR
        0xF0,              // 0009 MOVX @DPTR,A
        0xD9, 0xF8,        // 000A DJNZ R1,0004
        0x80, 0xF6,        // 000C SJMP 0004
    };
    for (unsigned i = 0; i < sizeof program; ++i) cpu.setCode(uint16_t(i), program[i]);
    cpu.setDirect(0x89, 0x02);  // TMOD: timer 0 mode 2
    cpu.setDirect(0x88, 0x10);  // TCON: TR0
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(cpu.step());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
    state.SetLabel("items/s = instructions per second");
}
BENCHMARK(BM_CoreInstructions);

BENCHMARK_MAIN();
