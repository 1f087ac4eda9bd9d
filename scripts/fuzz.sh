#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang, libFuzzer, address and undefined-behaviour
# sanitizers) and runs each for SECONDS (default 60), one after the other. Inputs the fuzzer
# finds interesting collect in build/fuzz/fuzz/found/<target>/ (kept between runs, the seeds
# in fuzz/corpus/ are only read); a crash or hang leaves its input in
# build/fuzz/fuzz/artifacts/ and stops the script. Reproduce one with
#   build/fuzz/fuzz/<target> <file>
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

out=build/fuzz/fuzz
mkdir -p "$out/artifacts"
for target in fuzz_option_string fuzz_ihex fuzz_emulator fuzz_driver_replies fuzz_debugger_values; do
  echo "== $target ($seconds s)"
  mkdir -p "$out/found/$target"
  "$out/$target" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$target-" "$out/found/$target" "fuzz/corpus/$target"
done
