#!/usr/bin/env bash
# What qmx-debug shows when the emulator misbehaves in ways the driver recovers from:
# - a step whose reply never comes fails: the driver's error line, then where the target is,
#   and never a breakpoint hit, though the target sits on one;
# - an emulator that restarts with the program preloaded (a board whose code memory is flash)
#   passes the program check after the reconnection, but the memory written in the session is
#   gone, and that is said once.
#   emulator_faults.sh QMX_EMU QMX_DEBUG
set -uo pipefail
emu=$1 tool=$2
. "$(dirname "$0")/qmx_emu_on_path.sh"
fail() { echo "FAILED: $*"; cat "$dir/feed.err" 2>/dev/null; exit 1; }

# ---- A step that is never answered ----
start_emu steps bond --never-answer-step
timeout -k 5 60 "$tool" --variant bond --port "$dir/com" --batch -ex "break main" -ex "run" -ex "stepi" \
  -ex "echo -- after the step" -ex "info breakpoints" examples/hello.ihx >"$dir/steps" 2>&1
cat "$dir/steps"
grep -q "^\*\*\* Error: the emulator did not answer the step within 5 seconds" "$dir/steps" ||
  fail "the failed step is not reported"
grep -q "^The step did not complete; the target is at:" "$dir/steps" || fail "where the target is, is not said"
[ "$(grep -c "^Breakpoint 1, main ()" "$dir/steps")" = 1 ] || fail "the failed step was shown as a breakpoint hit"
kill_emus

# ---- A restart that keeps the program ----
start_emu first std
feed() {
  echo "set mem x:0x0100 0x42"
  echo "set mem i:0x40 0x17"
  echo "x/1 x:0x0100"
  sleep 1
  kill -9 "$(cat "$dir/first.pid")"
  sleep 1.5
  start_emu second std --load examples/hello.ihx
  echo "target reconnect"
  echo "echo -- reconnected"
  echo "target reconnect"
  echo "echo -- done"
  echo "quit"
}
mkfifo "$dir/in"
feed >"$dir/in" 2>"$dir/feed.err" &
pids+=($!)
timeout -k 5 60 "$tool" --variant std --port "$dir/com" examples/hello.ihx <"$dir/in" >"$dir/restart" 2>&1
cat "$dir/restart"
message="The emulator restarted: memory written in this session was lost"
[ "$(grep -c "$message" "$dir/restart")" = 1 ] || fail "the lost memory is not reported exactly once"
sed -n '/-- reconnected/,$p' "$dir/restart" | grep -q "$message" && fail "reported again after the next reconnection"
grep -q "no longer holds" "$dir/restart" && fail "the kept program was taken for lost"
grep -q -- "-- done" "$dir/restart" || fail "the session did not go on"
echo "PASSED"
