#!/usr/bin/env bash
# Builds the release preset and runs the benchmarks: the core's instruction rate (bare, in a
# qmx-emu free run, and in qmx-emu --run's headless run, free and with coverage and profile
# recorded) against s51, then the drivers' link throughput against the paced emulator. Each
# prints its table; the core benchmark ends with its ratios (the headless runs' as time over the
# bare core's).
#
#   scripts/bench.sh [core|link|all] [Google Benchmark options...]
set -euo pipefail
cd "$(dirname "$0")/.."

which="${1:-all}"
case "$which" in
  core|link|all) [[ $# -gt 0 ]] && shift ;;
  *) which=all ;;
esac

targets=()
[[ $which == core || $which == all ]] && targets+=(bench_core_speed)
[[ $which == link || $which == all ]] && targets+=(bench_link_throughput)

cmake --preset release >/dev/null
cmake --build --preset release --target "${targets[@]}"

for t in "${targets[@]}"; do
  echo "== $t"
  "build/release/bench/$t" "$@"
done
