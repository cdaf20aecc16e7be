#!/usr/bin/env bash
# The real window: opened under Xvfb at 960 x 640 with its title, something drawn in it, closed
# by an ordinary close request with exit status 0 and no imgui.ini left behind; and without any
# display, exit status 1 with one "Error: " line on standard error.
set -euo pipefail

source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/lib/real_window.sh"

# VANTREL_APP_BINARY runs the test against another copy of the program (an installed one).
bin="${VANTREL_APP_BINARY:-${VANTREL_BINARY_DIR:?}/desktop-app/vantrel_desktop}"
closer="${VANTREL_BINARY_DIR}/testkit/send_window_close"

if [ "${1:-}" = "--inside-display" ]; then
  # Runs under xvfb-run, in the scratch directory.
  # Arguments are ignored; passing some shows they change nothing.
  start_window -- --help --gateway=https://elsewhere.invalid
  [ "$(xdotool getwindowname "$window")" = "Vantrel Desktop" ] || fail "unexpected window title"
  # The application icon, largest size included, for the window manager to show.
  # The window is titled when it is made and given its icon just after: wait for it a little.
  # The property goes to a file first: `grep -q` would stop reading at the size line while xprop
  # still writes the pixels, and the broken pipe would fail the pipeline under pipefail.
  for _ in $(seq 1 50); do
    xprop -id "$window" _NET_WM_ICON >icon.txt 2>/dev/null || true
    grep -q 'Icon (128 x 128)' icon.txt && break
    sleep 0.1
  done
  grep -q 'Icon (128 x 128)' icon.txt || { kill "$pid"; fail "the window has no icon"; }
  geometry=$(xdotool getwindowgeometry "$window")
  echo "$geometry"
  grep -q 'Geometry: 960x640' <<<"$geometry" || { kill "$pid"; fail "window is not 960x640: $geometry"; }
  position=$(sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p' <<<"$geometry")
  read -r x y <<<"$position"

  # Let a few frames through, then look at what the window shows.
  sleep 2
  import -window root screen.png
  colours=$(convert screen.png -crop "960x640+${x}+${y}" +repage -format '%k' info:)
  echo "distinct colours in the window: $colours"
  [ "$colours" -ge 16 ] || { kill "$pid"; fail "the window looks blank ($colours colours)"; }
  if [ -n "${VANTREL_SMOKE_SCREENSHOT:-}" ]; then cp screen.png "$VANTREL_SMOKE_SCREENSHOT"; fi

  "$closer" "$window" || { kill "$pid"; fail "could not send the close request"; }
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    fail "the application did not exit after the close request"
  fi
  set +e
  wait "$pid"
  status=$?
  set -e
  cat app.err >&2
  [ "$status" -eq 0 ] || fail "exit status $status after a normal close"
  [ ! -e imgui.ini ] || fail "imgui.ini appeared in the working directory"
  [ ! -s app.out ] || fail "the application wrote to standard output"
  exit 0
fi

[ -x "$bin" ] || fail "$bin is not built"
[ -x "$closer" ] || fail "$closer is not built"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# No display at all: the shell fails, says so in one line, and the exit status is 1.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY "$bin" >none.out 2>none.err
status=$?
set -e
cat none.err >&2
[ "$status" -eq 1 ] || fail "exit status $status without a display, expected 1"
[ "$(wc -l <none.err)" -eq 1 ] || fail "expected exactly one line on standard error"
grep -q '^Error: .' none.err || fail "the line does not begin with 'Error: '"
[ ! -s none.out ] || fail "the application wrote to standard output"
[ ! -e imgui.ini ] || fail "imgui.ini appeared without a window"

xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" --inside-display
echo "window smoke test passed"
