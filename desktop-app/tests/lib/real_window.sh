# Sourced by the real-window tests: their failure report, the start of the application window and,
# for the tests that open a repository, the development server and the steps up to the open.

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

# Pixels of the given colour in a picture.
pixels_of() {
  convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -format '%[fx:round(mean*w*h)]' info:
}

# Commits everything in the repository $1 as the demo author, with the date $2 for author and
# committer (fixed dates give the same ids, so the same pictures, on every run) and git's other
# arguments after it.
commit_all() {
  local dir=$1 date=$2
  shift 2
  git -C "$dir" add -A
  GIT_AUTHOR_DATE="$date" GIT_COMMITTER_DATE="$date" \
    git -C "$dir" -c user.name="Demo Author" -c user.email=demo@example.com commit -q "$@"
}

# Starts the development server ($server_bin) with the given arguments, logging its requests to
# requests.log, and waits up to 30 s for its addresses. Sets `gateway` and `drive`; the server is
# ended when the script exits.
start_server() {
  "$server_bin" --ready-file ready --log requests.log "$@" 2>server.err &
  server=$!
  trap 'kill $server 2>/dev/null || true' EXIT
  for _ in $(seq 1 300); do [ -f ready ] && break; sleep 0.1; done
  [ -f ready ] || fail "the development server did not start"
  gateway=$(sed -n 's/^gateway=//p' ready)
  drive=$(sed -n 's/^drive=//p' ready)
}

# Waits (up to 30 s) until the server has logged a request for the given path; fails after.
wait_for_request() {
  for _ in $(seq 1 300); do
    grep -q " $1\$" requests.log 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no request for $1"
}

# Starts the window against the server, clicks "connect" and then the first repository entry, and
# waits until the open has landed and its frame is drawn (picture opened.png).
open_first_repository() {
  start_window VANTREL_URL="$gateway" ORVO_DRIVE_URL="$drive" ORVO_HOME="$PWD/home" --
  sleep 1
  # The top bar's connect button sits at the right end of the 960-wide window's first row.
  xdotool mousemove --window "$window" 860 12 click 1
  wait_for_request /v1/repos
  settled_picture listed.png  # the list has landed and is drawn: the entry is there to click
  # The first repository entry: below the panel's heading and separator, at the left.
  xdotool mousemove --window "$window" 60 "${VANTREL_DEMO_ENTRY_Y:-74}" click 1
  wait_for_request /v1/repos/demo/objects
  settled_picture opened.png  # the open has landed and its frame is drawn
}

# Asks the window to close ($closer) and waits up to 20 s for it, then ends it.
close_window() {
  "$closer" "$window" || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  kill "$pid" 2>/dev/null || true
}

# Fails unless the server saw exactly the open's requests (session, list, key, bundle, objects),
# in that order, and nothing after them.
expect_only_the_open_requests() {
  cat requests.log
  local got want
  got=$(awk '{print $3}' requests.log | grep -v '^/healthz$' | sed 's/[0-9a-f]\{40\}/ID/' | tr '\n' ' ')
  want="/agent/session /v1/repos /agent/keys/demo /v1/repos/demo/epochs/0 /v1/repos/demo/objects "
  [ "$got" = "$want" ] || fail "requests were: $got; expected: $want"
}

# Runs the script $1 again with --inside-display under a virtual display, in a scratch folder.
run_inside_display() {
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  cd "$scratch"
  xvfb-run -a -s "-screen 0 1280x800x24" bash "$1" --inside-display
}
