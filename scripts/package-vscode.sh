#!/usr/bin/env bash
# Packages the VS Code extension (editors/vscode) as a .vsix with qmx-dap and the two driver
# libraries inside it: builds them in a build tree of its own (build/vscode, the default
# preset's settings; QMX_BUILD_DIR names another tree, an existing one is used as it is
# configured), installs @vscode/vsce from npm into editors/vscode/node_modules (pinned by its
# lock file) and writes
#   BUILD_DIR/qmx-dap-VERSION.vsix     (build/vscode/qmx-dap-1.0.0.vsix by default)
# or the path given as the first argument.
# Install it with: code --install-extension build/vscode/qmx-dap-1.0.0.vsix
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=${QMX_BUILD_DIR:-build/vscode}

command -v npm >/dev/null || { echo "package-vscode.sh: npm is needed (scripts/setup.sh installs it)" >&2; exit 1; }
# Only this tree is configured and built here, never a tree another build may be using.
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target qmx-dap QmxBond QmxStd

ext=editors/vscode
version=$(node -p "require('./$ext/package.json').version")
out=${1:-$build/qmx-dap-$version.vsix}
case $out in /*) ;; *) out=$top/$out ;; esac

rm -rf "$ext/bin"
mkdir -p "$ext/bin"
trap 'rm -rf "$top/$ext/bin"' EXIT
# qmx-dap finds the drivers beside itself.
cp "$build/dap/qmx-dap" "$build/driver/libQmxBond.so" "$build/driver/libQmxStd.so" "$ext/bin/"

cd "$ext"
[ -x node_modules/.bin/vsce ] || npm ci --no-audit --no-fund
node_modules/.bin/vsce package --skip-license --allow-missing-repository --out "$out"
echo "Packaged $out"
