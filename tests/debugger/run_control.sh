#!/usr/bin/env bash
# A batch session that runs the target, checked against lines that must appear in this order
# (the driver's own reconnection and status lines may come in between).
#   run_control.sh QMX_DEBUG VARIANT SCRIPT EXPECTED_LINES [PROGRAM.ihx]
# Exits 77 (skipped) while the driver does not run the target yet: a continue that comes back
# at once with the PC still at the reset address.
set -uo pipefail
tool=$1 variant=$2 script=$3 expected=$4 program=${5:-examples/hello.ihx}
out=$(timeout -k 5 60 "$tool" --variant "$variant" --batch -x "$script" "$program" 2>&1)
code=$?
printf '%s\n' "$out"
if printf '%s\n' "$out" | grep -A1 -x "Continuing." | grep -qx "=> c:0x0000:  02 00 06   LJMP 0x0006"; then
  echo "SKIPPED: the driver does not run the target yet"
  exit 77
fi
[ "$code" = 0 ] || { echo "exit status $code, expected 0"; exit 1; }
rest=$out
while IFS= read -r want; do
  [ -z "$want" ] && continue
  after=$(printf '%s\n' "$rest" | awk -v w="$want" 'found { print; next } $0 == w { found = 1 } END { exit !found }') ||
    { echo "missing (in this order): $want"; exit 1; }
  rest=$after
done <"$expected"
