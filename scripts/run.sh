#!/usr/bin/env bash
# Installs what is missing, builds the application and opens its window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target vantrel_desktop

exec ./build/desktop-app/vantrel_desktop
