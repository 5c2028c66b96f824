#!/usr/bin/env bash
# Frames per second of the 3D preview under Xvfb with Mesa's software renderer, on the bundled example, the
# public level e1m1 (from the shared maps folder beside the repository) and the 16k generated level of
# kestrin-bench, each with PVS culling ("pvs") and without ("all"). Each level is compiled in-process with
# its workspace's options (the defaults for e1m1 and the generated level), exactly as the desktop
# application compiles it, then kestrin-preview flies the same fixed path through it for both modes.
# One line per level and mode: "LEVEL MODE FPS fps POLYGONS polygons" (mean visible polygons per frame).
#
# Usage: bench/preview-fps.sh BUILD_DIR
# Environment: PREVIEW_SIZE (window size, default 640x480), PREVIEW_FRAMES (frames per run, default 300).
set -euo pipefail
build=${1:?usage: bench/preview-fps.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
tool="$build/kestrin-preview"
size=${PREVIEW_SIZE:-640x480}
frames=${PREVIEW_FRAMES:-300}
[ -x "$tool" ] || { echo "preview-fps: $tool not found (build with Qt 6)" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "preview-fps: xvfb-run not found" >&2; exit 1; }

e1m1="$root/../shared/maps/id1/e1m1.map"
levels=(example e1m1 16k)
args_example=("$root/examples/rooms.kwp")
args_e1m1=("$e1m1" --up z)
args_16k=(--generate 16000)

echo "# kestrin-preview ${size}, ${frames} frames per run" >&2
for level in "${levels[@]}"; do
  if [ "$level" = e1m1 ] && [ ! -f "$e1m1" ]; then
    echo "preview-fps: $e1m1 not found, e1m1 skipped" >&2
    continue
  fi
  declare -n level_args="args_$level"
  for mode in pvs all; do
    flags=()
    [ "$mode" = all ] && flags=(--no-pvs)
    LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1600x1000x24" \
      "$tool" "${level_args[@]}" --size "$size" --bench "$frames" --label "$level" "${flags[@]}" 2>/dev/null |
      grep ' fps '
  done
done
