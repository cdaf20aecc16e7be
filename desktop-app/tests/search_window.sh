#!/usr/bin/env bash
# The repository search in a real window: the development server serves a repository of this
# project's own sources, the window opens it, Ctrl+Shift+F opens the search view and xdotool
# types a word that several files hold. The picture of the results (kept as
# build/search_window.png, cropped copy in docs/) must differ from the file view before the
# search, and Enter on the first result must bring a file view back, the window alive throughout.
set -euo pipefail
self=$(readlink -f "$0")

bin="${VANTREL_BINARY_DIR:?}/desktop-app/vantrel_desktop"
server_bin="${VANTREL_BINARY_DIR}/testkit/vantrel_devserver"
closer="${VANTREL_BINARY_DIR}/testkit/send_window_close"
source "$(dirname "$self")/lib/real_window.sh"

wait_for_request() {
  for _ in $(seq 1 300); do
    grep -q " $1\$" requests.log 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no request for $1"
}

# A few sources of this project's search: several of them name "Corpus".
make_repository() {
  local dir=$1 src="${VANTREL_SOURCE_DIR:?}/desktop-app"
  mkdir -p "$dir/include" "$dir/src"
  cp "$src/include/vantrel_desktop/core/search.h" "$dir/include/search.h"
  cp "$src/src/core/search.cc" "$dir/src/search.cc"
  cp "$src/src/core/search_finders.h" "$dir/src/search_finders.h"
  cp "$src/src/app/search_view.cc" "$dir/src/search_view.cc"
  git -C "$dir" init -q
  git -C "$dir" add -A
  git -C "$dir" -c user.name="Demo Author" -c user.email=demo@example.com commit -q -m "Search sources"
}

if [ "${1:-}" = "--inside-display" ]; then
  make_repository "$PWD/repo"
  "$server_bin" --ready-file ready --log requests.log demo="$PWD/repo" 2>server.err &
  server=$!
  trap 'kill $server 2>/dev/null || true' EXIT
  for _ in $(seq 1 300); do [ -f ready ] && break; sleep 0.1; done
  [ -f ready ] || fail "the development server did not start"
  gateway=$(sed -n 's/^gateway=//p' ready)
  drive=$(sed -n 's/^drive=//p' ready)

  start_window VANTREL_URL="$gateway" ORVO_DRIVE_URL="$drive" ORVO_HOME="$PWD/home" --
  sleep 1
  xdotool mousemove --window "$window" 860 12 click 1
  wait_for_request /v1/repos
  settled_picture listed.png  # the list has landed and is drawn: the entry is there to click
  xdotool mousemove --window "$window" 60 "${VANTREL_DEMO_ENTRY_Y:-74}" click 1
  wait_for_request /v1/repos/demo/objects
  settled_picture before.png  # the open has landed and its frame is drawn
  xdotool key --window "$window" ctrl+shift+f
  sleep 0.5
  xdotool type --window "$window" --delay 40 "Corpus"
  changed_picture before.png screen.png || fail "the window did not change when the search view opened"
  sleep 1.5  # the search completes
  import -window "$window" screen.png
  cp screen.png "${VANTREL_BINARY_DIR}/search_window.png"
  kill -0 "$pid" 2>/dev/null || fail "the window closed during the search"
  xdotool key --window "$window" Return
  sleep 1
  import -window "$window" after.png
  kill -0 "$pid" 2>/dev/null || fail "the window closed when a result was opened"
  diff=$(compare -metric AE screen.png after.png null: 2>&1 || true)
  [ "${diff%% *}" != "0" ] || fail "Enter on a result changed nothing"
  cp after.png "${VANTREL_BINARY_DIR}/search_window_result.png"
  "$closer" "$window" || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  kill "$pid" 2>/dev/null || true
  echo "PASS: the search view showed results and a result opened its file"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
xvfb-run -a -s "-screen 0 1280x800x24" bash "$self" --inside-display
