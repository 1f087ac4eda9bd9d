#!/usr/bin/env bash
# An emulator that disappears mid-session: qmx-emu serves the session on its own pty, is killed
# between two commands, and qmx-debug must report the lost link and exit with status 1 on its
# own, long before the input runs out.
#   lost_link.sh QMX_EMU QMX_DEBUG
set -uo pipefail
emu=$1 tool=$2
dir=$(mktemp -d)
feed_pid=
trap 'kill -9 $emu_pid $feed_pid 2>/dev/null; rm -rf "$dir"' EXIT

"$emu" --variant bond --link "$dir/com" >"$dir/emu.out" 2>"$dir/emu.err" &
emu_pid=$!
disown
for _ in $(seq 100); do [ -e "$dir/com" ] && break; sleep 0.05; done
[ -e "$dir/com" ] || { echo "qmx-emu did not come up"; cat "$dir/emu.err"; exit 1; }

feed() {
  echo "set mem x:0x0100 0x42"
  echo "x/1 x:0x0100"
  sleep 1
  kill -9 "$emu_pid"
  sleep 0.3
  echo "x/1 x:0x0100"
  echo "echo not reached"
  sleep 60  # the input stays open: qmx-debug must leave by itself
}
start=$(date +%s)
mkfifo "$dir/in"
feed >"$dir/in" 2>/dev/null &
feed_pid=$!
disown
timeout -k 5 45 "$tool" --port "$dir/com" <"$dir/in" >"$dir/out" 2>&1
code=$?
elapsed=$(( $(date +%s) - start ))
cat "$dir/out"
[ "$code" = 1 ] || { echo "exit status $code, expected 1"; exit 1; }
grep -q "^x:0x0100:  42" "$dir/out" || { echo "the read before the loss is missing"; exit 1; }
grep -q "The emulator link is lost" "$dir/out" || { echo "no lost-link report"; exit 1; }
! grep -q "^not reached" "$dir/out" || { echo "a command ran after the link was lost"; exit 1; }
[ "$elapsed" -lt 40 ] || { echo "took ${elapsed}s"; exit 1; }
echo "lost link reported after ${elapsed}s"
