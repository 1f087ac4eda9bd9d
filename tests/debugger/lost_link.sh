#!/usr/bin/env bash
# An emulator that disappears mid-session: qmx-emu serves the session on its own pty and is
# killed, once while qmx-debug waits at its prompt and once while the target runs. Each loss
# is reported once, within about a second; the prompt stays with its breakpoints and symbols,
# and "target reconnect" opens the session again on a new qmx-emu at the same path. In batch
# mode a lost link ends qmx-debug with status 1.
#   lost_link.sh QMX_EMU QMX_DEBUG
set -uo pipefail
emu=$1 tool=$2
. "$(dirname "$0")/qmx_emu_on_path.sh"
now() { date +%s.%N; }

# ---- At the prompt and while running ----
start_emu first bond
feed() {
  echo "set mem x:0x0100 0x42"
  echo "x/1 x:0x0100"
  echo "break main"
  sleep 1
  now >"$dir/kill1"; kill -9 "$(cat "$dir/first.pid")"
  sleep 1.5
  echo "info target"
  echo "x/1 x:0x0100"
  start_emu second bond
  echo "target reconnect"
  echo "load examples/hello.ihx"
  echo "info breakpoints"
  echo "continue"
  echo "delete 1"
  echo "continue"
  sleep 2
  now >"$dir/kill2"; kill -9 "$(cat "$dir/second.pid")"
  sleep 3
  echo "echo still at the prompt"
  start_emu third bond
  echo "target reconnect"
  echo "info target"
  echo "quit"
}
mkfifo "$dir/in"
feed >"$dir/in" 2>"$dir/feed.err" &
pids+=($!)
timeout -k 5 60 "$tool" --port "$dir/com" examples/hello.ihx <"$dir/in" 2>&1 |
  while IFS= read -r line; do printf '%s %s\n' "$(now)" "$line"; done >"$dir/out"
code=${PIPESTATUS[0]}
cut -d' ' -f2- "$dir/out"
fail() { echo "FAILED: $*"; cat "$dir/feed.err"; exit 1; }
[ "$code" = 0 ] || fail "exit status $code, expected 0"
grep -q " x:0x0100:  42" "$dir/out" || fail "the read before the loss is missing"
[ "$(grep -c "The emulator link is lost: .* hung up" "$dir/out")" = 2 ] || fail "not reported exactly once per loss"
for n in 1 2; do
  killed=$(cat "$dir/kill$n")
  seen=$(grep "The emulator link is lost" "$dir/out" | sed -n "${n}p" | cut -d' ' -f1)
  awk -v a="$killed" -v b="$seen" 'BEGIN { exit !(b - a < 1.5) }' || fail "loss $n seen $(echo "$seen - $killed" | bc)s after the kill"
done
grep -q "^[0-9.]* Status:    disconnected" "$dir/out" || fail "info target does not say disconnected"
grep -q "The target is disconnected: \"target reconnect\"" "$dir/out" || fail "a command ran without a target"
[ "$(grep -c "Breakpoints set again: 1.$" "$dir/out")" = 1 ] || fail "the breakpoint was not set again"
grep -q "Breakpoint 1, main () at hello.c:30" "$dir/out" || fail "the re-armed breakpoint did not stop the target"
grep -q "target> Hello from the 8051 #1" "$dir/out" || fail "the target did not run before the second loss"
grep -q " still at the prompt" "$dir/out" || fail "the prompt did not survive the loss while running"
[ "$(grep -c "^[0-9.]* Status: Connected" "$dir/out")" = 3 ] || fail "the reconnections did not connect"

# ---- Batch mode: a lost link ends it with status 1 ----
start_emu fourth bond
( sleep 1.5; kill -9 "$(cat "$dir/fourth.pid")" ) &
pids+=($!)
timeout -k 5 30 "$tool" --batch --port "$dir/com" -ex "continue" -ex "echo not reached" examples/hello.ihx >"$dir/batch" 2>&1
code=$?
cat "$dir/batch"
[ "$code" = 1 ] || fail "batch exit status $code, expected 1"
grep -q "The emulator link is lost" "$dir/batch" || fail "no lost-link report in batch mode"
! grep -q "^not reached" "$dir/batch" || fail "a batch command ran after the link was lost"
echo "lost links reported and survived"
