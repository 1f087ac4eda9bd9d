#!/usr/bin/env bash
# The long soak: scripts/soak.sh SEEDS OPS runs OPS random host operations (with about 1 % of
# the exchanges hit by a wire fault) for each of SEEDS seeds on both variants, and prints each
# run's operations, faults, failures, mismatches and hangs, then the totals. Exit status 1 when
# any run found a mismatch or a hang. Builds qmx-soak in the default preset first.
set -euo pipefail
cd "$(dirname "$0")/.."
seeds=${1:-4}
ops=${2:-5000}
percent=${SOAK_FAULT_PERCENT:-1}
cmake --preset default >/dev/null
cmake --build --preset default --target qmx-soak >/dev/null
soak=build/linux/tests/soak/qmx-soak
status=0
total_ops=0 total_faults=0 total_failures=0 total_mismatches=0 total_hangs=0
for variant in bond std; do
    for ((seed = 1; seed <= seeds; seed++)); do
        line=$("$soak" --variant "$variant" --seed "$seed" --ops "$ops" --fault-percent "$percent") || status=1
        echo "$line"
        read -r o f fl m h <<<"$(sed -E 's/.*operations ([0-9]+), faults ([0-9]+), failures ([0-9]+), mismatches ([0-9]+), hangs ([0-9]+).*/\1 \2 \3 \4 \5/' <<<"$line")"
        total_ops=$((total_ops + o)) total_faults=$((total_faults + f)) total_failures=$((total_failures + fl))
        total_mismatches=$((total_mismatches + m)) total_hangs=$((total_hangs + h))
    done
done
echo "total: operations ${total_ops}, faults ${total_faults}, failures ${total_failures}, mismatches ${total_mismatches}, hangs ${total_hangs}"
exit $status
