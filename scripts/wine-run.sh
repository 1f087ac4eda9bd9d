#!/usr/bin/env bash
# Runs a Windows program under Wine in a private 32-bit prefix.
#   wine-run.sh --prepare PREFIX        create the prefix (once, before the Wine tests)
#   wine-run.sh PREFIX PROGRAM.exe ARGS run a program; Linux paths in ARGS are passed through
#                                       Wine's Z: drive.
set -euo pipefail
export WINEDEBUG=-all WINEARCH=win32
unset DISPLAY
if [ "${1:-}" = "--prepare" ]; then
  export WINEPREFIX="$2"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    rm -rf "$WINEPREFIX"
    # No Mono or Gecko: the tests need neither, and their installers would ask.
    WINEDLLOVERRIDES="mscoree,mshtml=" timeout 500 wineboot --init >/dev/null 2>&1 ||
      { echo "wineboot failed" >&2; exit 1; }
    timeout 120 wineserver -w || true
  fi
  echo "Wine prefix ready: $WINEPREFIX"
  exit 0
fi
export WINEPREFIX="$1"; shift
program="$1"; shift
args=()
for a in "$@"; do
  if [ -e "$a" ]; then args+=("Z:${a//\//\\}"); else args+=("$a"); fi
done
# Windows (the driver's dialogs, the test host's window) need a display: a private virtual
# X server when Xvfb is installed, else Wine's display-less driver.
run=(timeout 240 wine "$program" "${args[@]}")
status=0
if command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1024x768x24" bash -c '"$@"; s=$?; timeout 60 wineserver -w; exit $s' wine-run "${run[@]}" || status=$?
else
  "${run[@]}" || status=$?
  timeout 60 wineserver -w || true
fi
exit $status
