# Sourced by the real-window tests: their failure report and the start of the application window.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Starts "$bin" in the background with the environment assignments given before "--" and the
# arguments after it, output to app.out and app.err, and waits up to 30 s for its window.
# Sets `pid` and `window`; fails when the application exits first or no window appears.
start_window() {
  local -a assignments=()
  while [ "$1" != "--" ]; do
    assignments+=("$1")
    shift
  done
  shift
  if [ "${VANTREL_SANITIZE:-0}" = "1" ]; then
    # The GL driver's own allocations would be reported as leaks from an unnamed module.
    assignments+=(ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0")
  fi
  env "${assignments[@]}" "$bin" "$@" >app.out 2>app.err &
  pid=$!
  window=""
  for _ in $(seq 1 150); do
    window=$(xdotool search --name '^Vantrel Desktop$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && return 0
    kill -0 "$pid" 2>/dev/null || { cat app.err >&2; fail "the application exited before its window appeared"; }
    sleep 0.2
  done
  kill "$pid" 2>/dev/null || true
  fail "no window titled 'Vantrel Desktop' appeared"
}

# The number of pixels that differ between two pictures.
pixels_changed() {
  local d
  d=$(compare -metric AE "$1" "$2" null: 2>&1 || true)
  echo "${d%% *}"
}

# Takes the window's picture into $1 once it has stopped changing (three pictures 0.3 s apart are
# equal), or as it is after 15 s: on a loaded machine an operation may land later than a fixed
# pause allows.
settled_picture() {
  local same=0
  import -window "$window" "$1"
  for _ in $(seq 1 50); do
    sleep 0.3
    import -window "$window" settling.png
    if [ "$(pixels_changed "$1" settling.png)" = "0" ]; then
      same=$((same + 1))
      [ "$same" -ge 2 ] && return 0
    else
      same=0
      mv settling.png "$1"
    fi
  done
}

# Takes pictures into $2 until one differs from $1; fails after 15 s.
changed_picture() {
  for _ in $(seq 1 50); do
    import -window "$window" "$2"
    [ "$(pixels_changed "$1" "$2")" != "0" ] && return 0
    sleep 0.3
  done
  return 1
}
