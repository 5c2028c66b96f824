#!/usr/bin/env bash
# Builds the libFuzzer targets with ASan+UBSan and runs each for a bounded time over its seed corpus.
# Usage: tools/fuzz.sh [SECONDS_PER_TARGET]. A crash, leak or sanitizer report fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${KESTRIN_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_FUZZ=ON \
  -DKESTRIN_BUILD_TESTS=OFF -DKESTRIN_BUILD_BENCH=OFF -DKESTRIN_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
shopt -s nullglob
status=0
for exe in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  seeds="tests/fuzz/corpus/$name"
  work=$(mktemp -d)
  cp -r "$seeds"/. "$work"/ 2>/dev/null || true
  echo "-- $name: ${seconds}s from $(ls "$work" | wc -l) seeds"
  if ! ASAN_OPTIONS=detect_leaks=1 "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 \
        -print_final_stats=1 -artifact_prefix="$build/$name-" "$work" >"$build/$name.log" 2>&1; then
    echo "   FAILED (log: $build/$name.log)"; tail -n 40 "$build/$name.log"; status=1
  fi
  grep -E '^#[0-9]+\s+(INITED|DONE)|stat::number_of_executed_units|stat::peak_rss_mb' "$build/$name.log" | sed 's/^/   /' || true
  rm -rf "$work"
done
exit $status
