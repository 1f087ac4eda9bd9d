#!/usr/bin/env bash
# Builds a preset (release unless --preset says otherwise) and runs the benchmarks: the core's
# instruction rate (bare, in a qmx-emu free run, and in qmx-emu --run, as a child process and
# in-process free and with coverage and profile recorded) against s51, then the drivers' link
# throughput against the paced emulator, then qmx-debug at the source level on the paced
# emulator (line steps, backtrace, next, finish, and load at every rate the drivers offer).
# Each prints its table; the core benchmark ends with its ratios (the headless runs' as time
# over the bare core's).
#
#   scripts/bench.sh [--preset NAME] [core|link|source|all] [Google Benchmark options...]
#
# The source group's loads take several minutes; --benchmark_filter='backtrace|next|finish'
# leaves them out.
#
# --preset default measures the build the Quick start and scripts/test.sh make.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=release
if [[ ${1:-} == --preset ]]; then
  preset="${2:?--preset needs a name}"
  shift 2
fi

which="${1:-all}"
case "$which" in
  core|link|source|all) [[ $# -gt 0 ]] && shift ;;
  *) which=all ;;
esac

targets=()
[[ $which == core || $which == all ]] && targets+=(bench_core_speed)
[[ $which == link || $which == all ]] && targets+=(bench_link_throughput)
[[ $which == source || $which == all ]] && targets+=(bench_line_step bench_source_level)

# The configure step ends by naming the build tree.
dir=$(cmake --preset "$preset" | sed -n 's/^-- Build files have been written to: //p')
cmake --build --preset "$preset" --target "${targets[@]}"

for t in "${targets[@]}"; do
  echo "== $t ($preset)"
  "$dir/bench/$t" "$@"
done
