#!/usr/bin/env bash
# Builds the Debian package from a configured build directory and checks it as a user's machine
# would see it: the package holds exactly the product's files, its dependencies were worked out
# from the program, the desktop entry, the AppStream metadata and the manual page validate,
# lintian reports no error or warning, hardening-check finds every protection in the program,
# and the program unpacked from the package passes the window smoke test.
#
#   bash scripts/package.sh [BUILD_DIR]     (default: build; the package lands in BUILD_DIR/package)
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "package: FAIL: $*" >&2
  exit 1
}

dir=${1:-build}
[ -f "$dir/CPackConfig.cmake" ] || fail "$dir is not a configured build directory (run cmake first)"
dir=$(cd "$dir" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $dir/CMakeCache.txt"

echo "== package: build"
cmake --build "$dir" --target vantrel_desktop vantrel_package_files send_window_close
rm -rf "$dir/package"
(cd "$dir" && cpack -G DEB >"$dir/cpack.log" 2>&1) || { cat "$dir/cpack.log" >&2; fail "cpack failed"; }
shopt -s nullglob
debs=("$dir"/package/vantrel-desktop_*.deb)
shopt -u nullglob
[ "${#debs[@]}" -eq 1 ] || fail "expected one package in $dir/package, found ${#debs[@]}"
deb=${debs[0]}
[ "$(basename "$deb")" = "vantrel-desktop_${version}_$(dpkg --print-architecture).deb" ] ||
  fail "unexpected package file name $(basename "$deb") for version $version"

echo "== package: $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

# The product and nothing else: no test program, development server or benchmark.
expected="./usr/bin/vantrel-desktop
./usr/share/applications/dev.vantrel.Desktop.desktop
./usr/share/doc/vantrel-desktop/changelog.gz
./usr/share/doc/vantrel-desktop/copyright
./usr/share/icons/hicolor/scalable/apps/dev.vantrel.Desktop.svg
./usr/share/man/man1/vantrel-desktop.1.gz
./usr/share/metainfo/dev.vantrel.Desktop.metainfo.xml"
actual=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | LC_ALL=C sort)
diff <(echo "$expected") <(echo "$actual") || fail "the package's files differ from the product's (< expected, > found)"

[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "package version is not the project's $version"
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libc6 libglfw3 libcurl4 libssl3; do
  grep -q "\\b$lib\\b" <<<"$depends" || fail "Depends lacks $lib (dependencies not taken from the program?): $depends"
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb --extract "$deb" "$root"

echo "== package: desktop entry, metadata, manual page"
entry=$root/usr/share/applications/dev.vantrel.Desktop.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the desktop entry"
appstreamcli validate --no-net --explain "$root"/usr/share/metainfo/dev.vantrel.Desktop.metainfo.xml ||
  fail "appstreamcli rejects the metadata"
# The metadata, the desktop entry and the icon as one installed tree (the launchable is found).
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli rejects the installed tree"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
icon_name=$(sed -n 's/^Icon=//p' "$entry")
[ -x "$root/usr/bin/$exec_name" ] || fail "Exec=$exec_name is not a program of the package"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg" ] || fail "Icon=$icon_name has no icon file"
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
  "$root/usr/share/man/man1/vantrel-desktop.1.gz" 2>&1 >/dev/null)
[ -z "$man_warnings" ] || fail "the manual page does not format cleanly: $man_warnings"

echo "== package: lintian"
# Run as root, lintian says it would rather not; that line is not a finding.
lintian --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
  fail "lintian reports errors or warnings"
echo "lintian: no errors or warnings"

echo "== package: hardening-check"
# The Release build's hardening flags reached the packaged program: PIE, stack protector,
# FORTIFY, full RELRO with immediate binding.
# Control-flow protection is compiled into all of the program's own code, but the linker can mark
# the program with it only when every object linked in has it, and this distribution's C start
# files (Scrt1.o, crti.o, crtn.o) and its static ImGui library are built without it: that one
# check is left out rather than the mark forced.
hardening-check --nocfprotection "$root/usr/bin/vantrel-desktop" ||
  fail "hardening-check finds a protection missing from the program"

echo "== package: window smoke test against the unpacked program"
VANTREL_APP_BINARY="$root/usr/bin/vantrel-desktop" VANTREL_BINARY_DIR="$dir" \
  bash "$PWD/desktop-app/tests/window_smoke.sh"

echo "package: $deb passed every check"
