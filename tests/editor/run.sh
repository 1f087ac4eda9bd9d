#!/usr/bin/env bash
# The VS Code extension in a real editor: installs code-server and playwright-core when they
# are not installed yet (tests/editor/install.sh, into build/editor), packages the extension with
# scripts/package-vscode.sh, installs it into a code-server of this run and runs
# tests/editor/editor.test.js against examples/ in headless Chromium.
#   QMX_BUILD_DIR     the build tree whose qmx-dap and drivers are packaged (package-vscode.sh's
#                     own build/vscode when unset)
#   QMX_EDITOR_DIR    where code-server is installed (build/editor)
# Screenshots: build/editor/screenshots/ (editor-debug-session.png, or editor-failure.png).
# Status 0 passed, 1 failed, 77 skipped (no node on this machine).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)

command -v node >/dev/null 2>&1 || { echo "node is not installed: skipped"; exit 77; }
fail() { echo "editor test: $*" >&2; exit 1; }
chromium=${QMX_CHROMIUM:-/usr/bin/chromium}
[ -x "$chromium" ] || fail "Chromium is not at $chromium (scripts/setup.sh installs Debian's chromium)"

export QMX_EDITOR_DIR=${QMX_EDITOR_DIR:-$top/build/editor}
"$here/install.sh" "$QMX_EDITOR_DIR"

# Everything of this run in one directory: code-server's config, user data and extensions, and
# XDG homes so that nothing is written to the user's own.
run=$QMX_EDITOR_DIR/run
rm -rf "$run" "$QMX_EDITOR_DIR/screenshots"
mkdir -p "$run/user-data/User" "$run/extensions" "$run/home"
export XDG_CONFIG_HOME=$run/home/config XDG_DATA_HOME=$run/home/data XDG_CACHE_HOME=$run/home/cache
cat >"$run/user-data/User/settings.json" <<'JSON'
{
  "security.workspace.trust.enabled": false,
  "workbench.startupEditor": "none",
  "workbench.tips.enabled": false,
  "workbench.enableExperiments": false,
  "telemetry.telemetryLevel": "off",
  "extensions.autoCheckUpdates": false,
  "extensions.autoUpdate": false,
  "update.mode": "none",
  "git.enabled": false,
  "chat.disableAIFeatures": true
}
JSON

vsix=$run/qmx-dap.vsix
"$top/scripts/package-vscode.sh" "$vsix" >"$run/package.log" 2>&1 ||
  { cat "$run/package.log" >&2; fail "scripts/package-vscode.sh failed"; }
cs=$QMX_EDITOR_DIR/node_modules/code-server/out/node/entry.js
node "$cs" --config "$run/config.yaml" --extensions-dir "$run/extensions" --user-data-dir "$run/user-data" \
  --install-extension "$vsix" >"$run/install-extension.log" 2>&1 ||
  { cat "$run/install-extension.log" >&2; fail "code-server could not install $vsix"; }
version=$(node -p "require('$top/editors/vscode/package.json').version")
[ -d "$run/extensions/qmx.qmx-dap-$version" ] || fail "the extension is not in $run/extensions"

export QMX_EDITOR_RUN=$run QMX_EDITOR_SHOTS=$QMX_EDITOR_DIR/screenshots QMX_WORKSPACE=$top/examples QMX_CHROMIUM=$chromium
exec node "$here/editor.test.js"
