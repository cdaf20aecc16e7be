#!/usr/bin/env bash
# The history view in a real window: the development server serves (with --history, every commit
# reachable from the head, not only the head's files) a repository of four commits
# (the first adds a source file, its header and notes, the second moves the notes into a folder,
# the third changes a few lines of the source file, the fourth adds to the notes). The window
# opens it, "История" under the commit line shows the commit list, a click picks the commit that
# changed the source file and another its one changed file. The picture (kept as
# build/history_window.png, copied to docs/ for the README) must hold the diff's added and removed
# lines with their changed parts marked, every click must change the window, the window must stay
# alive, and the history must be read from what the open kept: the server sees the open's
# requests and nothing after them.
set -euo pipefail
self=$(readlink -f "$0")

bin="${VANTREL_BINARY_DIR:?}/desktop-app/vantrel_desktop"
server_bin="${VANTREL_BINARY_DIR}/testkit/vantrel_devserver"
closer="${VANTREL_BINARY_DIR}/testkit/send_window_close"
source "$(dirname "$self")/lib/real_window.sh"

make_repository() {
  local dir=$1
  mkdir -p "$dir/include" "$dir/src"
  cat >"$dir/include/utf8.h" <<'CODE'
#pragma once
#include <cstddef>
#include <string_view>

namespace filter {

std::size_t char_length(unsigned char b);
bool is_ascii(std::string_view text);
std::size_t char_count(std::string_view text);

}  // namespace filter
CODE
  cat >"$dir/src/utf8.cc" <<'CODE'
// UTF-8 helpers of the path filter.
#include "utf8.h"

namespace filter {

// Bytes of the character that starts with byte `b` (1 for a stray continuation byte).
std::size_t char_length(unsigned char b) {
  if (b < 0xC0) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  return 4;
}

// Whether `text` holds ASCII characters only.
bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Characters in `text`, a cut-off last one counted whole.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); at += char_length(static_cast<unsigned char>(text[at]))) ++n;
  return n;
}

}  // namespace filter
CODE
  printf '# Notes\n\nThe filter compares bytes; UTF-8 is only needed to step over whole characters.\n' >"$dir/NOTES.md"
  git -C "$dir" init -q
  commit_all "$dir" "2024-03-04T10:15:00+01:00" -m "UTF-8 helpers for the path filter"
  mkdir "$dir/docs"
  git -C "$dir" mv NOTES.md docs/notes.md
  commit_all "$dir" "2024-03-05T09:40:00+01:00" -m "Move the notes under docs/"
  # is_ascii without a branch per byte, and char_count's shortcut for ASCII text.
  perl -0pi -e '
    s/  for \(char c : text\)\n    if \(static_cast<unsigned char>\(c\) >= 0x80\) return false;\n  return true;/  unsigned char any = 0;\n  for (char c : text) any |= static_cast<unsigned char>(c);\n  return any < 0x80;/;
    s/(std::size_t char_count\(std::string_view text\) \{\n)/$1  if (is_ascii(text)) return text.size();\n/;
  ' "$dir/src/utf8.cc"
  [ "$(git -C "$dir" diff --numstat)" = "$(printf '4\t3\tsrc/utf8.cc')" ] || fail "the source change did not apply"
  commit_all "$dir" "2024-03-06T16:20:00+01:00" -am "is_ascii without a branch per byte; char_count's ASCII shortcut"
  printf '\nA match in the file name ranks before one in its folders.\n' >>"$dir/docs/notes.md"
  commit_all "$dir" "2024-03-07T11:05:00+01:00" -am "Notes: how matches are ranked"
}

# Takes the picture `$1` and fails unless it differs from the picture `$2`.
picture_after() {
  import -window "$window" "$1"
  kill -0 "$pid" 2>/dev/null || fail "the window closed: $3"
  [ "$(pixels_changed "$2" "$1")" != "0" ] || fail "the window did not change: $3"
}

if [ "${1:-}" = "--inside-display" ]; then
  make_repository "$PWD/repo"
  start_server --history demo="$PWD/repo"
  open_first_repository
  import -window "$window" files.png
  # "История": the second toggle on the row under the commit line.
  xdotool mousemove --window "$window" 336 92 click 1
  sleep 1
  picture_after history.png files.png "the history did not replace the files"
  # The second row of the commit list (newest first), the commit that changed src/utf8.cc: the
  # list's heading sits under the toggles and their separator, its rows start at y 145, a row
  # every 19 pixels.
  xdotool mousemove --window "$window" 320 "${VANTREL_HISTORY_COMMIT_Y:-164}" click 1
  sleep 1
  picture_after commit.png history.png "picking a commit"
  # Its one changed file, the first row under the commit's id, its one-line message, author,
  # committer, "Родитель:" with the parent's button and a separator.
  xdotool mousemove --window "$window" 600 "${VANTREL_HISTORY_FILE_Y:-249}" click 1
  sleep 1
  picture_after screen.png commit.png "picking the commit's file"
  cp screen.png "${VANTREL_BINARY_DIR}/history_window.png"
  close_window

  # The diff's colours: added and removed lines, and the changed part of a changed line.
  for colour in '#205028' '#602222' '#2E8A40' '#A03434'; do
    n=$(pixels_of screen.png "$colour")
    [ "$n" -gt 100 ] || fail "the picture holds $n pixels of the diff colour $colour"
  done
  expect_only_the_open_requests
  echo "PASS: the history showed the commit's changed file and its diff, read from the open alone"
  exit 0
fi

run_inside_display "$self"
