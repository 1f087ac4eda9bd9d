#include <benchmark/benchmark.h>
#include "cpu8051.h"
static void BM_Step(benchmark::State& st) {
    qmx::emu::Cpu8051 cpu;
    for (auto _ : st) benchmark::DoNotOptimize(cpu.step());
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_Step);
BENCHMARK_MAIN();
