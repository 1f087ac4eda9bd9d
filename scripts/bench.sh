#!/usr/bin/env bash
# Builds the release preset and runs the benchmarks: the core's instruction rate (bare and in a
# qmx-emu free run) against s51, then the drivers' link throughput against the paced emulator.
# Each prints its table; the core benchmark ends with its ratios.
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
