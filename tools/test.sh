#!/usr/bin/env bash
# Fresh machine to green tests: installs dependencies, builds with warnings as errors, runs CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
build=${KESTRIN_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_WERROR=ON
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
