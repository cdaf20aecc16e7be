#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-16, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build-fuzz and runs each one for a bounded time on a temporary copy of its seed corpus, so
# the repository stays as it is. Fails when any target crashes, breaks one of its invariants,
# hangs or runs out of memory; the inputs that did it are kept under build-fuzz/findings/.
#
#   bash scripts/fuzz.sh                 # every target, 60 seconds each, one per core at a time
#   FUZZ_SECONDS=600 bash scripts/fuzz.sh fuzz_store fuzz_commit
#   bash scripts/fuzz.sh --seeds         # rewrite fuzz/corpus/ from the fixtures
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

seconds=${FUZZ_SECONDS:-60}
rss_mb=${FUZZ_RSS_MB:-2048}
build=${FUZZ_BUILD:-build-fuzz}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_FUZZ=ON \
      -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build "$build" -j "$(nproc)"

if [ "${1:-}" = "--seeds" ]; then
  rm -rf fuzz/corpus
  "$build/fuzz/make_seeds" fuzz/corpus
  echo "fuzz: seeds written to fuzz/corpus"
  exit 0
fi

if (($#)); then
  targets=("$@")
else
  targets=()
  for src in fuzz/targets/*.cc; do targets+=("$(basename "$src" .cc)"); done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings_dir="$build/findings"
rm -rf "$findings_dir"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The views target draws text: fontconfig keeps what it matched until the process ends.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}

# One target's run; its summary line goes to $work/$t/line and, when it found something, a
# mark to $work/$t/failed. Runs beside the others, one per core.
run_target() {
  local t=$1
  local bin="$build/fuzz/$t"
  local corpus="$work/$t/corpus"
  local artifacts="$work/$t/artifacts"
  mkdir -p "$corpus" "$artifacts"
  [ -d "fuzz/corpus/$t" ] && cp -r "fuzz/corpus/$t/." "$corpus/"
  local dict=()
  case "$t" in
    fuzz_commit | fuzz_tree | fuzz_store) dict=(-dict=fuzz/dict/git.dict) ;;
    fuzz_aead_open | fuzz_unwrap) ;;
    fuzz_views) dict=(-dict=fuzz/dict/views.dict) ;;
    fuzz_http) dict=(-dict=fuzz/dict/http.dict) ;;
    *) dict=(-dict=fuzz/dict/json.dict) ;;
  esac
  local log="$work/$t/log"
  local rc=0
  # The outer timeout only catches a fuzzer that stops answering; -timeout catches one slow input.
  timeout --kill-after=30 $((seconds + 120)) "$bin" -max_total_time="$seconds" -rss_limit_mb="$rss_mb" \
    -timeout=20 -print_final_stats=1 "${dict[@]}" -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || rc=$?
  local execs added found line
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  added=$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -1)
  found=$(find "$artifacts" -type f | wc -l)
  line="$t: ${execs:-?} executions, ${added:-?} new inputs, $found findings"
  if ((rc != 0 || found != 0)); then
    line="$line (exit $rc)"
    touch "$work/$t/failed"
    mkdir -p "$findings_dir/$t"
    cp "$log" "$findings_dir/$t/log"
    [ "$found" -eq 0 ] || cp "$artifacts"/* "$findings_dir/$t/"
    grep -a -E 'invariant failed|ERROR: |SUMMARY: |runtime error' "$log" | head -n 5 | sed 's/^/   /' >>"$work/$t/line.extra" || true
  fi
  echo "$line" >"$work/$t/line"
  echo "$line"
}

for t in "${targets[@]}"; do
  [ -x "$build/fuzz/$t" ] || { echo "fuzz: no target $t" >&2; exit 2; }
done
# As many targets at a time as there are cores: each fuzzer is one process on one core.
parallel=${FUZZ_JOBS:-$(nproc)}
running=0
for t in "${targets[@]}"; do
  echo "== $t (${seconds}s)"
  run_target "$t" &
  running=$((running + 1))
  if ((running >= parallel)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

failed=()
summary=()
for t in "${targets[@]}"; do
  summary+=("$(cat "$work/$t/line" 2>/dev/null || echo "$t: no result (the run did not finish)")")
  [ -f "$work/$t/line.extra" ] && summary+=("$(cat "$work/$t/line.extra")")
  if [ -f "$work/$t/failed" ] || [ ! -f "$work/$t/line" ]; then failed+=("$t"); fi
done

echo "== fuzz summary"
printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]}; inputs and logs under $findings_dir" >&2
  echo "fuzz: reproduce with $build/fuzz/<target> $findings_dir/<target>/<file>" >&2
  exit 1
fi
