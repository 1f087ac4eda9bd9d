#!/usr/bin/env bash
# Installs what building and testing need on a Debian 12 machine, and nothing that is there
# already: compilers (native and MinGW i686), CMake and Ninja, GoogleTest and Benchmark,
# Wine (32-bit), SDCC and its simulator s51, srecord, libedit, CLI11, socat, Xvfb, and clang
# with its libFuzzer runtime for the fuzz targets; python3 for SDCC's regression suite
# (scripts/sdcc-regression.sh).
set -euo pipefail

packages=(g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev
          g++-mingw-w64-i686 binutils-mingw-w64-i686
          sdcc sdcc-ucsim srecord libedit-dev libcli11-dev socat xvfb
          wine wine32:i386 clang libclang-rt-14-dev python3)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  dpkg --print-foreign-architectures | grep -qx i386 || "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
