#!/usr/bin/env bash
# Runs a node test script; without node at all the test is skipped (status 77), as the
# machine cannot run it. Missing npm packages are a failure: scripts/setup.sh installs them.
command -v node >/dev/null 2>&1 || { echo "node is not installed: skipped"; exit 77; }
exec node "$@"
