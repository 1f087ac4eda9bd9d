#!/usr/bin/env bash
# Installs code-server (the VS Code editor served to a browser) and playwright-core into
# DIR/node_modules (default build/editor), at the versions tests/editor/package-lock.json pins;
# the editor's own dependencies (code-server's lib/vscode) at those of
# locks/code-server-vscode.npm-shrinkwrap.json (the package's own shrinkwrap there is out of step
# with its package.json, so npm ci refuses it), its extensions' at the package's shrinkwrap.
# Nothing is installed globally and nothing but npm packages is downloaded: the packages are
# installed with --ignore-scripts and what code-server's postinstall would do is done here, with
# Debian's ripgrep in place of the ripgrep binary it would download, and the native modules
# built from source, never fetched prebuilt (g++, make, libkrb5-dev for kerberos;
# scripts/setup.sh installs them).
# Does nothing when DIR already holds this lock file's installation.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:-$(cd "$here/../.." && pwd)/build/editor}

stamp=$dir/node_modules/.qmx-installed
locks() { cat "$here/package-lock.json" "$here/locks/code-server-vscode.npm-shrinkwrap.json"; }
if [ -f "$stamp" ] && locks | cmp -s "$stamp" -; then
  exit 0
fi

fail() { echo "install.sh: $*" >&2; exit 1; }
command -v npm >/dev/null || fail "npm is needed (scripts/setup.sh installs it)"
rg=$(command -v rg) || fail "ripgrep (rg) is needed (scripts/setup.sh installs Debian's ripgrep)"
[ "$(node -p 'process.versions.node.split(".")[0]')" = 20 ] || fail "code-server 4.100 needs Node.js 20, this is $(node --version)"
# Native modules compile against the headers of the installed Node.js; node-gyp would
# download them otherwise.
node_prefix=$(dirname "$(dirname "$(readlink -f "$(command -v node)")")")
if [ -f "$node_prefix/include/node/node.h" ]; then
  export npm_config_nodedir=$node_prefix
fi
node_gyp=$(npm root -g)/npm/node_modules/node-gyp/bin/node-gyp.js
[ -f "$node_gyp" ] || fail "npm's node-gyp is not at $node_gyp"

start=$SECONDS
echo "Installing code-server and playwright-core into $dir"
rm -rf "$dir/node_modules"
mkdir -p "$dir"
cp "$here/package.json" "$here/package-lock.json" "$dir/"
cd "$dir"
npm ci --ignore-scripts --no-audit --no-fund
# (the addons read npm_config_build_from_source from the environment; npm warns that it does
# not know it as a setting of its own)
npm_config_build_from_source=true npm rebuild argon2

vscode=$dir/node_modules/code-server/lib/vscode
cd "$vscode"
cp "$here/locks/code-server-vscode.npm-shrinkwrap.json" npm-shrinkwrap.json
npm ci --omit=dev --ignore-scripts --no-audit --no-fund
mkdir -p node_modules/@vscode/ripgrep/bin
ln -sfn "$rg" node_modules/@vscode/ripgrep/bin/rg
# (@parcel/watcher's addon comes prebuilt in its platform package, an npm package of its own.)
npm_config_build_from_source=true npm rebuild @vscode/deviceid @vscode/spdlog kerberos native-watchdog
# node-pty's own postinstall fetches node-gyp again only to write compile_commands.json:
# its addon is built directly.
(cd node_modules/node-pty && node "$node_gyp" rebuild ${npm_config_nodedir:+--nodedir="$npm_config_nodedir"} \
   >"$dir/node-pty-build.log" 2>&1) || { cat "$dir/node-pty-build.log" >&2; fail "node-pty did not build"; }
# Links code-server's postinstall makes.
ln -sfn node_modules node_modules.asar
ln -sfn code-linux.sh bin/remote-cli/code-server
ln -sfn browser-linux.sh bin/helpers/browser.sh
(cd extensions && npm ci --omit=dev --no-audit --no-fund >/dev/null)

locks >"$stamp"
echo "Installed code-server in $((SECONDS - start)) s"
