#!/usr/bin/env bash
# Sets up, builds and runs every test: once normally, once under AddressSanitizer and
# UndefinedBehaviorSanitizer; then the tests of the operations beside the window once more under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)

echo "== normal build"
# No debug information in either build: it costs build time on a small machine and no test
# needs it (sanitizer reports still name the functions).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== sanitizer build (ASan + UBSan)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DVANTREL_SANITIZE=ON -DVANTREL_WERROR=ON \
      -DVANTREL_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
# The soak test's 300 cycles run in the normal build; here fewer, as the sanitizer slows them.
VANTREL_SOAK_CYCLES=60 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== thread sanitizer build (operations beside the window)"
# Only the application's test program and the servers its tests start; only the tests that start,
# cancel or overlap operations, and the soak test with fewer cycles.
tsan_start=$(date +%s)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DVANTREL_TSAN=ON \
      -DVANTREL_WERROR=ON -DVANTREL_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target vantrel_desktop_app_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 VANTREL_SOAK_CYCLES=40 \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -R '^(Worker|OperationsBesideWindow|Rows/CancelAt|ConnectTest|States/ConnectFailure|OpenEndToEnd|AppRequests|Soak)\.'
echo "thread sanitizer build and tests: $(( $(date +%s) - tsan_start )) s"

bash scripts/package.sh build

echo "== fuzzing (libFuzzer, each target for a bounded time)"
bash scripts/fuzz.sh
