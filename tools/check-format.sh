#!/usr/bin/env bash
# Fails when any tracked C++ file differs from what clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=$(command -v clang-format || command -v clang-format-14)
bad=0
while IFS= read -r f; do
  if ! diff -q <("$fmt" --style=file "$f") "$f" >/dev/null; then echo "needs clang-format: $f"; bad=1; fi
done < <(git ls-files '*.cpp' '*.h')
exit $bad
