#!/usr/bin/env bash
# The Quick start's first command: installs what is missing, builds the debugger and both
# drivers (default preset) if needed, and runs a batch debugging session of examples/hello on
# the virtual emulator: load, breakpoint, run to it, registers, memory, steps, the program's
# output, quit. Extra arguments go to qmx-debug (for example --variant std).
# QMX_BUILD_DIR names another configured build tree to use instead of build/linux.
# QMX_QUIET_SETUP=1 keeps what the setup installs out of the output unless it fails (the
# Quick start's own test compares the session's text).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${QMX_QUIET_SETUP:-}" ]; then
  setup_output=$(scripts/setup.sh 2>&1) || { printf '%s\n' "$setup_output" >&2; exit 1; }
else
  scripts/setup.sh
fi
build=${QMX_BUILD_DIR:-build/linux}
if [ -z "${QMX_BUILD_DIR:-}" ] && [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset default >/dev/null
fi
cmake --build "$build" --target qmx-debug QmxBond QmxStd -j 2 >/dev/null
exec "$build/debugger/qmx-debug" --batch -x examples/hello.qmx "$@" examples/hello.ihx
