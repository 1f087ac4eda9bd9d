# Sourced by the debugger's lost-link scripts: qmx-emu started, stopped and started again on one
# pty path. Expects $emu (qmx-emu), $dir (a private folder) and the array pids to be set.

start_emu() {  # start_emu NAME VARIANT: qmx-emu on $dir/com, its pid in $dir/NAME.pid
  rm -f "$dir/com"
  "$emu" --variant "$2" --link "$dir/com" >"$dir/$1.out" 2>"$dir/$1.err" &
  echo $! >"$dir/$1.pid"
  pids+=($!)
  disown
  for _ in $(seq 200); do [ -e "$dir/com" ] && return 0; sleep 0.05; done
  { echo "qmx-emu did not come up"; cat "$dir/$1.err"; } >&2
  exit 1
}
