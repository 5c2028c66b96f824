#!/usr/bin/env bash
# Fresh machine to a compiled example level: installs dependencies, builds, compiles the bundled
# example workspace with the kestrin command and summarises the compiled file it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
build=${KESTRIN_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)" --target kestrin
"$build/kestrin" compile examples/rooms.kwp
"$build/kestrin" info examples/rooms.bwf
