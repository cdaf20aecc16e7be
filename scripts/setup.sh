#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and packages with. Only what is missing
# is installed, so a second run costs a few dpkg queries. Run as root, or as a user who may use
# sudo: the script names the missing packages and asks sudo once for the whole installation.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libssl-dev libcurl4-openssl-dev libsimdjson-dev
  libimgui-dev libglfw3-dev libfreetype-dev fonts-dejavu-core libx11-dev libkf5syntaxhighlighting-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  # The history's line diff: git's own diff algorithm on two buffers, so hunks and counts equal
  # git's.
  libgit2-dev
  # The font lookup for characters the embedded faces lack; fonts with the control pictures and
  # with CJK, which the atlas tests take from the system.
  libfontconfig-dev fonts-freefont-ttf fonts-wqy-zenhei
  xvfb xauth xdotool x11-apps x11-utils imagemagick
  clang-16 libclang-rt-16-dev
  ca-certificates
  # The repository search: its regular-expression engines (PCRE2, and RE2 and Vectorscan measured
  # beside it by the search benchmark), and the command-line search tool its counts and times
  # are checked against.
  libpcre2-dev libre2-dev libvectorscan-dev ripgrep
  # The window icon is rendered from its SVG source; the package is built with dpkg's tools
  # (dependencies from the program) and checked with the desktop and AppStream validators
  # and lintian.
  librsvg2-bin dpkg-dev desktop-file-utils appstream lintian man-db
  # hardening-check: the packaged program carries Debian's hardening (PIE, stack protector,
  # FORTIFY, full RELRO, control-flow protection).
  devscripts
  # The reader: the Markdown parser, the raster image decoder (header-only) and the SVG rasteriser;
  # beside them, the other packaged Markdown parser and SVG rasteriser, which benchmarks measure
  # them against.
  libmd4c-dev libstb-dev librsvg2-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev libqt5svg5-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
((${#missing[@]})) || exit 0

echo "setup: these packages are missing and will be installed: ${missing[*]}"
install=(env DEBIAN_FRONTEND=noninteractive sh -c
  'apt-get update -qq && apt-get install -y -qq --no-install-recommends "$@"' setup "${missing[@]}")
if [ "$(id -u)" -eq 0 ]; then
  "${install[@]}"
elif command -v sudo >/dev/null 2>&1; then
  echo "setup: installing them needs root; asking sudo"
  sudo "${install[@]}"
else
  echo "setup: installing them needs root and sudo is not installed; run this script as root once" >&2
  exit 1
fi
