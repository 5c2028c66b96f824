#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks that what a user runs is there and runs.
# Usage: tools/check-install.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: check-install.sh BUILD_DIR}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
"$prefix/bin/kestrin" --version | grep -q '^kestrin [0-9]' || { echo "installed kestrin does not run"; exit 1; }
echo "install into a temporary prefix: ok ($(cd "$prefix" && find . -type f | wc -l) files)"
