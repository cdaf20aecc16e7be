#!/usr/bin/env bash
# Installs what is missing, builds, and opens the application against the bundled development
# gateway and agent, which serve this project's own repository (or, in a copy without git
# history, a small sample repository) sealed with fresh keys. Set VANTREL_URL and
# ORVO_DRIVE_URL to use real services instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target vantrel_desktop vantrel_devserver

if [[ -n "${VANTREL_URL:-}" && -n "${ORVO_DRIVE_URL:-}" ]]; then
  exec ./build/desktop-app/vantrel_desktop
fi

demo=$PWD/build/demo
rm -rf "$demo"
mkdir -p "$demo/home"
./build/testkit/vantrel_devserver --ready-file "$demo/ready" --log "$demo/requests.log" \
  "vantrel=$PWD" sample= &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 1 600); do
  [[ -f $demo/ready ]] && break
  kill -0 "$server" 2>/dev/null || { echo "run: the development server did not start" >&2; exit 1; }
  sleep 0.1
done
[[ -f $demo/ready ]] || { echo "run: the development server did not start in time" >&2; exit 1; }
gateway=$(sed -n 's/^gateway=//p' "$demo/ready")
drive=$(sed -n 's/^drive=//p' "$demo/ready")
echo "run: gateway $gateway, Orvo Drive $drive; click \"Подключиться через Orvo Drive\", then a repository"

# The agent home (and with it the device key cache) lives in the build tree: the keys are new on
# every run, so nothing from an earlier run may be reused.
VANTREL_URL=$gateway ORVO_DRIVE_URL=$drive ORVO_HOME=$demo/home ./build/desktop-app/vantrel_desktop
