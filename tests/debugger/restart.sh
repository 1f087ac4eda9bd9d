#!/usr/bin/env bash
# An emulator that comes back without the program: qmx-emu is replaced by a fresh one (empty
# code memory) at the same path and the session reconnects. qmx-debug compares the loaded
# program with the emulator's code memory after the reconnection and says it is gone; an
# emulator that kept it (a second reconnection after loading again) gets no such word.
#   restart.sh QMX_EMU QMX_DEBUG
set -uo pipefail
emu=$1 tool=$2
. "$(dirname "$0")/qmx_emu_on_path.sh"

start_emu first std
feed() {
  echo "x/1 c:0x0000"
  sleep 1
  kill -9 "$(cat "$dir/first.pid")"
  sleep 1.5
  start_emu second std
  echo "target reconnect"
  echo "echo -- loaded again"
  echo "load examples/hello.ihx"
  echo "target reconnect"
  echo "echo -- done"
  echo "quit"
}
mkfifo "$dir/in"
feed >"$dir/in" 2>"$dir/feed.err" &
pids+=($!)
timeout -k 5 60 "$tool" --variant std --port "$dir/com" examples/hello.ihx <"$dir/in" >"$dir/out" 2>&1
cat "$dir/out"
fail() { echo "FAILED: $*"; cat "$dir/feed.err"; exit 1; }
message="The emulator's code memory no longer holds hello.ihx: load it again"
[ "$(grep -c "$message" "$dir/out")" = 1 ] || fail "the lost program is not reported exactly once"
sed -n '/-- loaded again/,$p' "$dir/out" | grep -q "$message" && fail "reported after loading again"
grep -q -- "-- done" "$dir/out" || fail "the session did not go on"
echo "PASSED"
