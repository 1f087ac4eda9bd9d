#!/usr/bin/env bash
# Runs SDCC's mcs51 regression suite on the virtual core (`qmx-emu --run`) and on s51 side by
# side, and compares what each test program prints through its UART.
#
# SDCC's suite is GPL: this script fetches SDCC's source package with the system's package tools
# (apt-get source, with deb-src entries made from the system's own archives in a private apt
# configuration, so the system's apt setup is left alone) into a work directory outside the
# project, and builds and runs the tests there. Nothing of it enters the project.
#
#   scripts/sdcc-regression.sh [-m "MODEL..."] [-t GLOB] [-n MAX_TESTS] [-j JOBS] [-w WORKDIR] [-c]
#
#   -m  memory models (default: small medium large huge small-stack-auto large-stack-auto)
#   -t  only the test sources matching GLOB (default: *), e.g. -t 'bug*'
#   -n  at most this many test sources per model (each gives one or more programs)
#   -j  parallel jobs (default: the number of processors)
#   -w  work directory (default: build/sdcc-regression)
#   -c  qmx-emu also records coverage and profile (PROG.info, PROG.callgrind): the outputs
#       must not change, and each profile's totals must be the run's cycle count
#
# Each test program is compiled with the installed sdcc and its libraries for the model, then
# run by s51 (stopped, as SDCC's own suite does, by a breakpoint on the XDATA read in _exitEmu)
# and by qmx-emu --run --until _exitEmu. Outputs are compared byte for byte; the script prints a
# line per model and the first differences, and exits 1 if any program's output differs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

models="small medium large huge small-stack-auto large-stack-auto"
glob='*'
max=0
jobs=$(nproc)
work=$root/build/sdcc-regression
traced=0
while getopts "m:t:n:j:w:ch" opt; do
  case $opt in
    m) models=$OPTARG ;;
    t) glob=$OPTARG ;;
    n) max=$OPTARG ;;
    j) jobs=$OPTARG ;;
    w) work=$(realpath -m "$OPTARG") ;;
    c) traced=1 ;;
    *) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done

for tool in sdcc s51 python3 apt-get; do
  command -v "$tool" >/dev/null || { echo "sdcc-regression: $tool not found (scripts/setup.sh installs it)" >&2; exit 2; }
done

emu=$root/build/release/emulator/server/qmx-emu
echo "== building qmx-emu (release preset)"
cmake --preset release >/dev/null
cmake --build --preset release --target qmx-emu >/dev/null

# --- SDCC's source, matching the installed compiler's package -----------------------------------
src=$work/src
if [[ ! -d $src/support/regression || ! -d $src/device/lib ]]; then
  echo "== fetching SDCC's source package"
  apt=$work/apt
  rm -rf "$apt" && mkdir -p "$apt/lists/partial" "$apt/sources.list.d" "$apt/download"
  # deb-src twins of the system's deb entries (one-line and deb822 formats).
  if [[ -f /etc/apt/sources.list ]]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list > "$apt/sources.list"
  else
    : > "$apt/sources.list"
  fi
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" > "$apt/sources.list.d/$(basename "$f")"
  done
  aptopts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
           -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o Debug::NoLocking=1
           -o APT::Sandbox::User=root -q)
  mkdir -p "$apt/cache/archives/partial"
  apt-get "${aptopts[@]}" update >/dev/null
  version=$(dpkg-query -W -f='${Version}' sdcc 2>/dev/null || true)
  (cd "$apt/download" && apt-get "${aptopts[@]}" source --download-only "sdcc${version:+=$version}" >/dev/null)
  orig=$(ls "$apt"/download/sdcc_*.orig.tar.* | head -n1)
  rm -rf "$work/extract" && mkdir -p "$work/extract"
  # The suite, and the library sources some of its tests include.
  tar -xf "$orig" -C "$work/extract" --wildcards '*/support/regression/*' '*/device/lib/*.c'
  rm -rf "$src" && mv "$work/extract"/sdcc-* "$src" && rm -rf "$work/extract"
fi
reg=$src/support/regression

# --- one test program: build, run on both, compare ----------------------------------------------
# Arguments: port directory, case source. Writes CASE.result: SAME, DIFF, BUILD (did not build).
run_case() {
  local port=$1 c=$2 base=${2%.c}
  local flags
  read -r -a flags < "$port/flags"
  if ! sdcc "${flags[@]}" -c "$c" -o "$base.rel" >"$base.build" 2>&1 ||
     ! (cd "$port" && sdcc "${flags[@]}" mcs51.lib libsdcc.lib liblong.lib libint.lib libfloat.lib liblonglong.lib \
          testfwk.rel support.rel fwk.lib "$base.rel" -o "$base.ihx") >>"$base.build" 2>&1; then
    echo BUILD > "$base.result"
    return
  fi
  timeout 80 s51 -t32 -S "in=/dev/null,out=$base.s51" "$base.ihx" < "$reg/ports/mcs51-common/uCsim.cmd" \
    > "$base.sim" 2>&1 || echo "--- FAIL: s51 timeout" >> "$base.s51"
  local at
  at=$(awk '$3 == "__exitEmu" { print $2; exit }' "$base.map")
  local record=()
  [[ $traced == 1 ]] && record=(--coverage "$base.info" --profile "$base.callgrind")
  # Status 0: _exitEmu reached; 4: the program stopped by itself before it, as a test that ends
  # in its own endless loop does (bug663539); anything else is a limit, an error or the timeout.
  local status=0
  timeout 80 "$emu" --run "$base.ihx" --until "0x$at" --max-instructions 4000000000 "${record[@]}" \
    > "$base.qmx" 2> "$base.qmxlog" || status=$?
  [[ $status == 0 || $status == 4 ]] || echo "--- FAIL: qmx-emu did not reach _exitEmu" >> "$base.qmx"
  if [[ $traced == 1 ]]; then
    # The profile accounts for every cycle of the run.
    local cycles total
    cycles=$(sed -n 's/.* cycles=\([0-9]*\)$/\1/p' "$base.qmxlog" | tail -n1)
    total=$(sed -n 's/^totals: //p' "$base.callgrind" 2>/dev/null)
    [[ -n $cycles && $cycles == "$total" ]] || echo "--- FAIL: profile totals $total, run $cycles cycles" >> "$base.qmx"
  fi
  if cmp -s "$base.s51" "$base.qmx"; then echo SAME > "$base.result"; else echo DIFF > "$base.result"; fi
}
export -f run_case
export emu reg traced

# The result files of a port that say $1, and their number.
results() { grep -rlx "$1" "$2/cases" --include='*.result' || true; }
count() { results "$1" "$2" | wc -l; }

status=0
for model in $models; do
  case $model in
    small|medium|large|huge) mflags="--model-$model" ;;
    small-stack-auto) mflags="--model-small --stack-auto" ;;
    large-stack-auto) mflags="--model-large --stack-auto" ;;
    *) echo "sdcc-regression: unknown model $model" >&2; exit 2 ;;
  esac
  port=$work/$model
  rm -rf "$port" && mkdir -p "$port/cases"
  echo "--fverbose-asm -DNO_VARARGS --debug --less-pedantic $mflags -I$reg/fwk/include -I$reg/tests -I$src" > "$port/flags"
  read -r -a flags < "$port/flags"
  for f in "$reg/fwk/lib/testfwk.c" "$reg/ports/mcs51-common/support.c" "$reg/fwk/lib/statics.c" \
           "$reg/fwk/lib/extern1.c" "$reg/fwk/lib/extern2.c" "$reg/ports/mcs51-common/T2_isr.c"; do
    (cd "$port" && sdcc "${flags[@]}" -c "$f" -o ./ >/dev/null 2>&1)
  done
  cat "$reg/fwk/lib/fwk.lib" "$reg/ports/mcs51-common/fwk.lib" > "$port/fwk.lib"

  n=0
  for t in "$reg"/tests/$glob.c; do
    [[ -f $t ]] || continue
    name=$(basename "$t" .c)
    python3 "$reg/generate-cases.py" "$t" "$port/cases/$name/" >/dev/null 2>&1 || true
    n=$((n + 1))
    [[ $max -gt 0 && $n -ge $max ]] && break
  done
  find "$port/cases" -name '*.c' -print0 | xargs -0 -r -n 1 -P "$jobs" bash -c 'run_case "$0" "$1"' "$port"

  same=$(count SAME "$port")
  diff=$(count DIFF "$port")
  build=$(count BUILD "$port")
  failing=0
  for r in $(results SAME "$port"); do
    grep -q -- '^--- FAIL' "${r%.result}.s51" && failing=$((failing + 1))
  done
  printf '%-18s %4d test sources  %5d programs: %5d identical  %3d different  %3d did not build  (%d identical with failing tests on both)\n' \
    "$model" "$n" $((same + diff + build)) "$same" "$diff" "$build" "$failing"
  if [[ $diff -gt 0 ]]; then
    status=1
    for r in $(results DIFF "$port" | head -n 5); do
      b=${r%.result}
      echo "  differs: ${b#$work/}"
      diff "$b.s51" "$b.qmx" | head -n 6 | sed 's/^/    /'
    done
  fi
done
exit $status
