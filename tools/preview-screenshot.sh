#!/usr/bin/env bash
# Remakes docs/preview-e1m1.png: the preview of the public level e1m1 (from the shared maps folder beside the
# repository), compiled with the default options, seen from its player start down the first hall, drawn
# under Xvfb with Mesa's software renderer.
#
# Usage: tools/preview-screenshot.sh [BUILD_DIR] (default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
map="$root/../shared/maps/id1/e1m1.map"
[ -x "$build/kestrin-preview" ] || { echo "preview-screenshot: $build/kestrin-preview not found" >&2; exit 1; }
[ -f "$map" ] || { echo "preview-screenshot: $map not found" >&2; exit 1; }
mkdir -p "$root/docs"
LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$build/kestrin-preview" "$map" --up z --look 0,1,0 --size 480x270 --screenshot "$root/docs/preview-e1m1.png"
