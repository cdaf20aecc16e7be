#!/usr/bin/env bash
# The X server goes away while the window is open: the application ends like every other shell
# failure, with exit status 1 and exactly one "Error: " line on standard error, not with Xlib's
# own report. The test runs its own X server, so that it can end it.
set -euo pipefail

source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/lib/real_window.sh"

bin="${VANTREL_APP_BINARY:-${VANTREL_BINARY_DIR:?}/desktop-app/vantrel_desktop}"
[ -x "$bin" ] || fail "$bin is not built"

scratch=$(mktemp -d)
xvfb=""
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch"

# The server picks a free display itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>display 2>xvfb.err &
xvfb=$!
for _ in $(seq 1 100); do
  [ -s display ] && break
  kill -0 "$xvfb" 2>/dev/null || { cat xvfb.err >&2; fail "Xvfb did not start"; }
  sleep 0.1
done
[ -s display ] || fail "Xvfb reported no display"
export DISPLAY=":$(head -n 1 display)"

start_window --
# Let the application draw a few frames, so that the loss comes in the middle of its loop.
sleep 2
kill -0 "$pid" 2>/dev/null || { cat app.err >&2; fail "the application ended while its X server still ran"; }

kill -KILL "$xvfb"
wait "$xvfb" 2>/dev/null || true
xvfb=""

for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL "$pid"
  fail "the application still ran 10 s after its X server was gone"
fi
set +e
wait "$pid"
status=$?
set -e
pid=""

echo "standard error of the application:" >&2
cat app.err >&2
[ "$status" -eq 1 ] || fail "exit status $status after the X server was lost, expected 1"
[ "$(wc -l <app.err)" -eq 1 ] || fail "expected exactly one line on standard error, got $(wc -l <app.err)"
grep -q '^Error: .' app.err || fail "the line does not begin with 'Error: '"
[ ! -s app.out ] || fail "the application wrote to standard output"
echo "lost X connection test passed"
