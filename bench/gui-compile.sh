#!/usr/bin/env bash
# The desktop application must not slow a compile down: compiles a level (the public e1m1 from the
# shared maps folder beside the repository) in kestrin-gui under a virtual X server (open, compile
# with F7, export, exit) and with `kestrin compile`, several times each, in turn, and prints both
# whole-process wall times (median) and their ratio, then the compile alone (the GUI from F7 until
# the run has ended, the command line's own run time) and whether the GUI's stays within 1.3 times
# the command line's. The whole GUI process also starts Qt, the X connection and OpenGL and tears
# them down (about 0.1 s whatever the level), so its ratio falls towards the compile's as levels grow.
# Both read the same workspace and write the same file, compared byte for byte.
# Usage: bench/gui-compile.sh [BUILD_DIR] [RUNS] [LEVEL] (defaults: build, 5, e1m1 of the shared maps).
# Exit status 1 when the GUI's compile is slower than the bound or the outputs differ.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
map=${3:-$(cd ../shared/maps/id1 2>/dev/null && pwd)/e1m1.map}
[ -f "$map" ] || { echo "gui-compile.sh: $map not found" >&2; exit 1; }
map=$(cd "$(dirname "$map")" && pwd)/$(basename "$map")
for program in kestrin kestrin-gui; do
  [ -x "$build/$program" ] || { echo "gui-compile.sh: $build/$program is not built" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
# A workspace naming the level, every option at its default.
printf '<Kestrin Workspace v1.0.0>\r\n\r\n##General##\r\n    File              = %s\r\n' "$map" >"$work/level.kwp"

export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work"
xvfb-run -a -s "-screen 0 1600x1000x24" bash -s "$build" "$runs" "$work" "$(basename "$map")" <<'INNER'
set -euo pipefail
build=$1 runs=$2 work=$3 level=$4
now() { date +%s.%N; }
elapsed() { awk -v end="$(now)" -v start="$1" 'BEGIN { printf "%.6f\n", end - start }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
: >"$work/cli.times"
: >"$work/gui.times"
: >"$work/cli.compile"
: >"$work/gui.compile"
# One run of each first, not counted (caches, the X server's first client).
"$build/kestrin" compile "$work/level.kwp" -o "$work/cli.bwf" -q
"$build/kestrin-gui" --compile --export "$work/gui.bwf" --exit "$work/level.kwp" >/dev/null
for ((i = 0; i < runs; i++)); do
  start=$(now)
  "$build/kestrin" compile "$work/level.kwp" -o "$work/cli.bwf" --json >"$work/cli.json"
  elapsed "$start" >>"$work/cli.times"
  start=$(now)
  "$build/kestrin-gui" --compile --export "$work/gui.bwf" --exit "$work/level.kwp" >"$work/gui.out"
  elapsed "$start" >>"$work/gui.times"
  sed -n 's/.*"event":"summary".*"time":\([0-9.e-]*\).*/\1/p' "$work/cli.json" >>"$work/cli.compile"
  sed -n 's/^kestrin-gui: compiled in \([0-9.]*\) s$/\1/p' "$work/gui.out" >>"$work/gui.compile"
done
cli=$(median <"$work/cli.times")
gui=$(median <"$work/gui.times")
ratio=$(awk -v g="$gui" -v c="$cli" 'BEGIN { printf "%.4f", g / c }')
cli_compile=$(median <"$work/cli.compile")
gui_compile=$(median <"$work/gui.compile")
printf '%s, %d runs each (median wall seconds; min-max in brackets)\n' "$level" "$runs"
printf '  kestrin compile   %.3f  [%s]\n' "$cli" "$(sort -g "$work/cli.times" | sed -n '1p;$p' | xargs printf '%.3f-' | sed 's/-$//')"
printf '  kestrin-gui       %.3f  [%s]\n' "$gui" "$(sort -g "$work/gui.times" | sed -n '1p;$p' | xargs printf '%.3f-' | sed 's/-$//')"
printf '  ratio gui/cli     %.2f\n' "$ratio"
compile_ratio=$(awk -v g="$gui_compile" -v c="$cli_compile" 'BEGIN { printf "%.4f", g / c }')
printf 'the compile alone (median seconds): kestrin compile %.3f, kestrin-gui %.3f, ratio %.2f (bound 1.30)\n' \
  "$cli_compile" "$gui_compile" "$compile_ratio"
status=0
if cmp -s "$work/cli.bwf" "$work/gui.bwf"; then
  echo "  outputs identical ($(stat -c %s "$work/gui.bwf") bytes)"
else
  echo "  outputs DIFFER"; status=1
fi
if awk -v r="$compile_ratio" 'BEGIN { exit !(r > 1.3) }'; then echo "  the GUI's compile is slower than the bound"; status=1; fi
exit $status
INNER
