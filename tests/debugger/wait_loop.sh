#!/usr/bin/env bash
# Ctrl-C while the target waits in a polling loop (examples/echo waits for a byte in getch's
# "while (!RI)"): the stop names the loop's own line, not another line that shares its code.
#   wait_loop.sh QMX_DEBUG VARIANT
set -uo pipefail
tool=$1 variant=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

timeout -k 5 45 "$tool" --variant "$variant" --batch -ex continue -ex "echo after the stop" examples/echo.ihx \
  >"$dir/out" 2>&1 &
pid=$!
for _ in $(seq 200); do grep -q "^Continuing." "$dir/out" && break; sleep 0.05; done
sleep 0.5
kill -INT "$pid"
wait "$pid"
code=$?
cat "$dir/out"
[ "$code" = 0 ] || { echo "exit status $code, expected 0"; exit 1; }
for line in "Program stopped (Ctrl-C)." "in getch () at echo.c:25" "25	    while (!RI)" "after the stop"; do
  grep -qF "$line" "$dir/out" || { echo "missing: $line"; exit 1; }
done
