# Sourced by the debugger's lost-link scripts: qmx-emu started, stopped and started again on one
# pty path. Expects $emu (qmx-emu); sets up $dir (a private folder, removed at exit) and the
# array pids (background processes killed at exit). Emulators started from a background
# subshell are not in the caller's pids: kill_emus ends every one of them through its pid file.

dir=$(mktemp -d)
pids=()
trap 'kill -9 "${pids[@]}" 2>/dev/null; kill_emus; rm -rf "$dir"' EXIT

start_emu() {  # start_emu NAME VARIANT [OPTION...]: qmx-emu on $dir/com, its pid in $dir/NAME.pid
  rm -f "$dir/com"
  "$emu" --variant "$2" --link "$dir/com" "${@:3}" >"$dir/$1.out" 2>"$dir/$1.err" &
  echo $! >"$dir/$1.pid"
  pids+=($!)
  disown
  for _ in $(seq 200); do [ -e "$dir/com" ] && return 0; sleep 0.05; done
  { echo "qmx-emu did not come up"; cat "$dir/$1.err"; } >&2
  exit 1
}

kill_emus() {  # every qmx-emu started here, whichever shell started it
  local f
  for f in "$dir"/*.pid; do
    [ -e "$f" ] && kill -9 "$(cat "$f")" 2>/dev/null
  done
  return 0
}
