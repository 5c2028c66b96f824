#!/usr/bin/env bash
# The compile core must build from the C++ standard library alone: no Qt, no platform headers.
set -euo pipefail
cd "$(dirname "$0")/.."
pattern='#\s*include\s*[<"](Q[A-Za-z]*|qt[^>"]*|windows\.h|unistd\.h|pthread\.h|sys/[^>"]*|fcntl\.h|dlfcn\.h)[>"]'
if git ls-files core files compiler bsp vis | grep -E '\.(h|cpp)$' | xargs -r grep -nE "$pattern"; then
  echo "platform or Qt header included in the compile core"; exit 1
fi
echo "core headers clean"
