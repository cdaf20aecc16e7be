#!/usr/bin/env bash
# The whole product in a real window: the development server plays the gateway and the agent,
# xdotool clicks "connect", then the repository and its README.md where the layout puts them, and
# the server's request log must show the session, the list, the key, the bundle and the objects,
# in order.
# The repository holds two source files of this project in two folders and a README.md, which the
# test opens, so the picture (kept as build/demo_window.png, copied to docs/ for the README) shows
# the folder tree beside the rendered Markdown.
set -euo pipefail
self=$(readlink -f "$0")

bin="${VANTREL_BINARY_DIR:?}/desktop-app/vantrel_desktop"
server_bin="${VANTREL_BINARY_DIR}/testkit/vantrel_devserver"
closer="${VANTREL_BINARY_DIR}/testkit/send_window_close"
source "$(dirname "$self")/lib/real_window.sh"

# A repository of two files of this project in folders of their own and a README beside them
# with a heading, a paragraph, a list, a table and a fenced code block.
make_repository() {
  local dir=$1 src="${VANTREL_SOURCE_DIR:?}/desktop-app"
  mkdir -p "$dir/include" "$dir/src"
  cp "$src/src/ui/path_filter.cc" "$dir/src/filter.cc"
  cp "$src/include/vantrel_desktop/ui/path_filter.h" "$dir/include/filter.h"
  cat >"$dir/README.md" <<'MARKDOWN'
# Path filter

Finds files by a few letters of their path, the way the file list's filter field does: the
letters must appear **in order**, though not necessarily side by side, and the best matches
come first.

- case is ignored, for ASCII and Cyrillic letters alike
- letters side by side rank before letters spread out
- a match in the file name ranks before one in its folders

| Query | Path | Found |
|---|---|---|
| `flt` | `src/filter.cc` | yes |
| `inf` | `include/filter.h` | yes |
| `zz` | `src/filter.cc` | no |

```cpp
PathFilter filter(paths);
const std::size_t shown = filter.select("flt");
for (std::size_t k = 0; k < shown; ++k)
  std::cout << paths[filter.at(k)] << '\n';
```
MARKDOWN
  git -C "$dir" init -q
  commit_all "$dir" "2024-03-04T10:15:00+01:00" -m "Path filter for the file list"
}

if [ "${1:-}" = "--inside-display" ]; then
  make_repository "$PWD/repo"
  start_server demo="$PWD/repo"
  open_first_repository
  # README.md, the tree's fifth row: below the commit line, the "Файлы"/"История" toggles, the
  # search button, the panel heading and the filter field the tree starts at y 195, a row every
  # 19 pixels; the first-level folders are open, folders before files.
  xdotool mousemove --window "$window" 290 "${VANTREL_DEMO_FILE_Y:-271}" click 1
  sleep 1
  import -window "$window" screen.png
  kill -0 "$pid" 2>/dev/null || fail "the window closed when README.md was clicked"
  # The rendered Markdown, not the source text: the code block and the code spans have a
  # background of their own (about 50,000 pixels here, none in a file's source text).
  code=$(pixels_of screen.png '#30333A')
  [ "$code" -gt 20000 ] || fail "no rendered Markdown after the click on README.md ($code code pixels)"
  cp screen.png "${VANTREL_BINARY_DIR}/demo_window.png"
  close_window
  expect_only_the_open_requests
  echo "PASS: session, list, key, bundle and objects were asked for in that order"
  exit 0
fi

run_inside_display "$self"
