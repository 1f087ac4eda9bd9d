#!/usr/bin/env bash
# Installs what is missing, builds everything (Linux libraries and tools, the Windows DLLs)
# and runs every test: unit, emulator, integration over pseudo-terminals, the DLLs under
# Wine, and the VS Code extension in code-server; then a short deterministic run of every fuzz
# target. Extra arguments go to the first ctest (for example -R option or -L unit).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
# code-server for the editor test, into build/editor (once; about a minute). Where it cannot be
# installed (it needs Node.js 20) the rest still runs and the editor test fails saying why.
tests/editor/install.sh || echo "test.sh: code-server is not installed; the editor test will fail" >&2
cmake --preset mingw >/dev/null
cmake --build --preset mingw
cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default "$@"
# Fuzz smoke: each libFuzzer target for a fixed number of runs over its seed corpus.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz
