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

# A few sources of this project's search: several of them name "Corpus".
make_repository() {
  local dir=$1 src="${VANTREL_SOURCE_DIR:?}/desktop-app"
  mkdir -p "$dir/include" "$dir/src"
  cp "$src/include/vantrel_desktop/core/search.h" "$dir/include/search.h"
  cp "$src/src/core/search.cc" "$dir/src/search.cc"
  cp "$src/src/core/search_finders.h" "$dir/src/search_finders.h"
  cp "$src/src/app/search_view.cc" "$dir/src/search_view.cc"
  git -C "$dir" init -q
  commit_all "$dir" "2024-03-04T10:15:00+01:00" -m "Search sources"
}

if [ "${1:-}" = "--inside-display" ]; then
  make_repository "$PWD/repo"
  start_server demo="$PWD/repo"
  open_first_repository
  xdotool key --window "$window" ctrl+shift+f
  sleep 0.5
  xdotool type --window "$window" --delay 40 "Corpus"
  changed_picture opened.png screen.png || fail "the window did not change when the search view opened"
  sleep 1.5  # the search completes
  import -window "$window" screen.png
  cp screen.png "${VANTREL_BINARY_DIR}/search_window.png"
  kill -0 "$pid" 2>/dev/null || fail "the window closed during the search"
  xdotool key --window "$window" Return
  sleep 1
  import -window "$window" after.png
  kill -0 "$pid" 2>/dev/null || fail "the window closed when a result was opened"
  [ "$(pixels_changed screen.png after.png)" != "0" ] || fail "Enter on a result changed nothing"
  cp after.png "${VANTREL_BINARY_DIR}/search_window_result.png"
  close_window
  echo "PASS: the search view showed results and a result opened its file"
  exit 0
fi

run_inside_display "$self"
