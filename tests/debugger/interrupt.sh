#!/usr/bin/env bash
# Ctrl-C while the target runs: examples/hello ends in an endless loop at 0x00D4; once its
# last line has arrived, SIGINT must stop the target (through the driver's stop) and the batch
# session goes on with the next command and ends cleanly.
#   interrupt.sh QMX_DEBUG VARIANT
# Exits 77 (skipped) while the driver does not run the target yet.
set -uo pipefail
tool=$1 variant=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

timeout -k 5 45 "$tool" --variant "$variant" --batch -ex continue -ex "print \$pc" -ex "echo after the stop" \
  examples/hello.ihx >"$dir/out" 2>&1 &
pid=$!
for _ in $(seq 200); do grep -q "Hello from the 8051 #3" "$dir/out" && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
if ! kill -0 "$pid" 2>/dev/null && ! grep -q "^target> " "$dir/out"; then
  cat "$dir/out"
  echo "SKIPPED: the driver does not run the target yet"
  exit 77
fi
sleep 0.2
kill -INT "$pid"
wait "$pid"
code=$?
cat "$dir/out"
[ "$code" = 0 ] || { echo "exit status $code, expected 0"; exit 1; }
for line in "target> Hello from the 8051 #3" "Program stopped (Ctrl-C)." "=> c:0x00D4:  80 FE      SJMP 0x00D4" \
            "after the stop" "Session closed."; do
  grep -qF "$line" "$dir/out" || { echo "missing: $line"; exit 1; }
done
