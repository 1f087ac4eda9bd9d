#!/usr/bin/env bash
# Runs a Win32 test host against the virtual emulator: starts qmx-emu on a pseudo-terminal,
# maps Wine's COM1 to it through the registry (Wine rewrites dosdevices links at start-up),
# and runs the host program under Wine in the given prefix.
#   wine-session.sh PREFIX QMX_EMU VARIANT [EMULATOR OPTIONS... --] HOST.exe ARGS...
set -euo pipefail
prefix="$1" emu="$2" variant="$3"; shift 3
emu_options=()
if printf '%s\n' "$@" | grep -qx -- '--'; then
  while [ "$1" != "--" ]; do emu_options+=("$1"); shift; done
  shift
fi
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
emu_pid=""
cleanup() {
  [ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null && wait "$emu_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$emu" --variant "$variant" --link "$work/com1" "${emu_options[@]}" > "$work/path" 2> "$work/emu.log" &
emu_pid=$!
for _ in $(seq 100); do [ -e "$work/com1" ] && break; sleep 0.05; done
[ -e "$work/com1" ] || { echo "qmx-emu did not start"; cat "$work/emu.log"; exit 1; }

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEARCH=win32
unset DISPLAY
timeout 60 wineserver -k 2>/dev/null || true
timeout 120 wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$work/com1" /f >/dev/null 2>&1
timeout 60 wineserver -w || true
"$here/wine-run.sh" "$prefix" "$@"
