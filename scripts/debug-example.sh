#!/usr/bin/env bash
# The Quick start's first command: installs what is missing, builds the debugger and both
# drivers (default preset) if needed, and runs a batch debugging session of examples/hello on
# the virtual emulator: load, breakpoint, run to it, registers, memory, steps, the program's
# output, quit. Extra arguments go to qmx-debug (for example --variant std).
# QMX_BUILD_DIR names another configured build tree to use instead of build/linux.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
build=${QMX_BUILD_DIR:-build/linux}
if [ -z "${QMX_BUILD_DIR:-}" ] && [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset default >/dev/null
fi
cmake --build "$build" --target qmx-debug QmxBond QmxStd -j 2 >/dev/null
exec "$build/debugger/qmx-debug" --batch -x examples/hello.qmx "$@" examples/hello.ihx
