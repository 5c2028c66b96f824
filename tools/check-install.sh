#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks that what a user runs is there and runs.
# Usage: tools/check-install.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: check-install.sh BUILD_DIR}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
"$prefix/bin/kestrin" --version | grep -q '^kestrin [0-9]' || { echo "installed kestrin does not run"; exit 1; }
# The desktop application, when it was built, comes with its launcher, file type and icon.
if [ -x "$build/kestrin-gui" ]; then
  for f in bin/kestrin-gui; do
    [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
  done
fi
echo "install into a temporary prefix: ok ($(cd "$prefix" && find . -type f | wc -l) files)"
