#!/usr/bin/env bash
# Runs qmx-debug and compares what it printed (stdout and stderr together) and its exit status
# with an expected transcript.
#   transcript.sh [--stdin FILE] EXPECTED STATUS QMX_DEBUG ARGS...
# Pty numbers and the build directory vary from run to run and are written as /dev/pts/N and
# BUILD. A reconnection the driver makes on its own under a loaded machine repeats the
# connection line; only the first one is kept. With QMX_UPDATE_TRANSCRIPTS=1 the expected file is (re)written instead.
set -uo pipefail

input=/dev/null
if [ "$1" = "--stdin" ]; then input=$2; shift 2; fi
expected=$1 status=$2 tool=$3
shift 3
build_dir=${QMX_BUILD_DIR:-$(dirname "$tool")/..}
build_dir=$(cd "$build_dir" && pwd -P)

actual=$(timeout -k 5 60 "$tool" "$@" <"$input" 2>&1)
code=$?
actual=$(printf '%s\n' "$actual" | sed -E -e "s#${build_dir}#BUILD#g" -e 's#/dev/pts/[0-9]+#/dev/pts/N#g' \
                                         -e "s#$(pwd -P)/##g")
actual=$(printf '%s\n' "$actual" | awk '/^Connect to QMX Debugger DLL/ { if (seen++) next } { print }')
actual=$(printf '%s\nexit status %s' "$actual" "$code")

if [ "${QMX_UPDATE_TRANSCRIPTS:-}" = 1 ]; then
  printf '%s\n' "$actual" >"$expected"
  exit 0
fi
if ! diff -u "$expected" <(printf '%s\n' "$actual"); then
  echo "qmx-debug transcript differs from $expected (expected exit status $status, got $code)"
  exit 1
fi
[ "$code" = "$status" ] || { echo "exit status $code, expected $status"; exit 1; }
