#!/usr/bin/env bash
# Installs what building and testing need on a Debian 12 machine, and nothing that is there
# already: compilers (native and MinGW i686), CMake and Ninja, GoogleTest and Benchmark,
# Wine (32-bit), SDCC and its simulator s51, srecord, libedit, CLI11, socat, Xvfb, and clang
# with its libFuzzer runtime for the fuzz targets; python3 for SDCC's regression suite
# (scripts/sdcc-regression.sh); lcov (genhtml, for the coverage qmx-emu --run writes) and
# valgrind (callgrind_annotate, for its profiles); nlohmann-json for qmx-dap, Node.js with npm
# (when there is no node yet) and the npm packages of qmx-dap's tests, into tests/dap/node_modules;
# for the editor test (tests/editor): Chromium, ripgrep (in place of the one code-server would
# download), and make with the Kerberos headers for code-server's native modules.
set -euo pipefail

packages=(g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev
          g++-mingw-w64-i686 binutils-mingw-w64-i686
          sdcc sdcc-ucsim srecord libedit-dev libcli11-dev socat xvfb
          wine wine32:i386 clang libclang-rt-14-dev python3 lcov valgrind nlohmann-json3-dev
          chromium ripgrep make libkrb5-dev)
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
    dpkg --print-foreign-architectures | grep -qx i386 || "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
fi

# qmx-dap's end-to-end tests use the Debug Adapter Protocol's test client, pinned by the lock
# file; installed once here so that the tests themselves never reach the network.
dap_tests="$(dirname "$0")/../tests/dap"
if [ ! -d "$dap_tests/node_modules/@vscode/debugadapter-testsupport" ]; then
  (cd "$dap_tests" && npm ci --no-audit --no-fund)
fi
