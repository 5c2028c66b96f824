#!/usr/bin/env bash
# The designer's loop in the desktop application: how long from a save of the level to the first
# preview frame of its new build. Under a virtual X server, kestrin-gui opens a workspace of a level
# (the public e1m1 from the shared maps folder beside the repository by default), compiles it (F7, which
# shows the preview), and Build, Watch Scene File is switched on with its keys, as a user would. Then the
# level is saved RUNS times the way an editor saves it, a temporary file renamed over the level, each
# time with its first brush moved up or back down by 8 units. The program writes when each save settled,
# when its recompile ended and when the preview drew the new build (KESTRIN_GUI_WATCH_TIMES); the script
# prints their medians from the rename, the recompile's own time and the machine's core count.
# Usage: bench/watch-gui.sh [BUILD_DIR] [RUNS] [LEVEL] (defaults: build, 20, e1m1 of the shared maps).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
runs=${2:-20}
map=${3:-$(cd ../shared/maps/id1 2>/dev/null && pwd)/e1m1.map}
[ -f "$map" ] || { echo "watch-gui.sh: $map not found" >&2; exit 1; }
for program in kestrin kestrin-gui; do
  [ -x "$build/$program" ] || { echo "watch-gui.sh: $build/$program is not built" >&2; exit 1; }
done
for tool in xvfb-run xdotool python3; do
  command -v "$tool" >/dev/null || { echo "watch-gui.sh: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
level=$work/$(basename "$map")
cp "$map" "$level"
"$build/kestrin" workspace "$level" -o "$work/level.kwp" >/dev/null
# The two saves: the level as it is, and with its first brush moved up.
python3 - "$map" "$work/moved.map" <<'MOVE'
import re, sys
text = open(sys.argv[1]).read().split('\n')
depth, done, out = 0, False, []
for line in text:
    s = line.strip()
    if s == '{':
        depth += 1
    elif s == '}':
        done = done or depth == 2
        depth -= 1
    if depth == 2 and not done and s.startswith('('):
        line = re.sub(r'\(\s*(\S+)\s+(\S+)\s+(\S+)\s*\)',
                      lambda m: '( %s %s %g )' % (m.group(1), m.group(2), float(m.group(3)) + 8), line, count=3)
    out.append(line)
open(sys.argv[2], 'w').write('\n'.join(out))
MOVE
cp "$map" "$work/original.map"

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime"
export KESTRIN_GUI_WATCH_TIMES=1
xvfb-run -a -s "-screen 0 1600x1000x24" bash -s "$build" "$runs" "$work" "$level" <<'INNER'
set -euo pipefail
build=$1 runs=$2 work=$3 level=$4
log=$work/gui.log
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Waits (up to a minute) until the log holds count lines of the step.
await() {
  for ((w = 0; w < 600; w++)); do
    [ "$(grep -c "recompile $1 " "$log")" -ge "$2" ] && return 0
    sleep 0.1
  done
  echo "watch-gui.sh: no '$1' line $2 in time" >&2
  return 1
}
"$build/kestrin-gui" "$work/level.kwp" >"$log" 2>"$work/gui.err" &
gui=$!
trap 'kill $gui 2>/dev/null || true' EXIT
window=$(xdotool search --sync --onlyvisible --name "^Kestrin v.* - level.kwp$" | head -1)
xdotool windowfocus --sync "$window"
xdotool key F7
xdotool key alt+b w
# One save first, not counted: its recompile follows the F7 compile and the first frames.
save() {
  cp "$work/$1.map" "$level.tmp"
  date +%s.%N >>"$work/saves"
  mv "$level.tmp" "$level"
}
: >"$work/saves"
save moved
await frame 1
: >"$work/saves"
for ((i = 0; i < runs; i++)); do
  if ((i % 2 == 0)); then save original; else save moved; fi
  await frame $((i + 2))
done
# One row per save: the rename, then when it settled, was recompiled and first drawn.
for step in saved compiled frame; do
  grep "recompile $step " "$log" | tail -n "$runs" | awk '{ print $4 }' >"$work/$step.times"
done
paste "$work/saves" "$work/saved.times" "$work/compiled.times" "$work/frame.times" >"$work/rows"
column() { awk "{ printf \"%.6f\\n\", $1 }" "$work/rows" | median; }
printf '%s, %d saves (temporary + rename), %s cores; median seconds:\n' "$(basename "$level")" "$runs" "$(nproc)"
printf '  rename -> settled (the save is seen whole)      %.3f\n' "$(column '$2 - $1')"
printf '  rename -> recompiled                            %.3f\n' "$(column '$3 - $1')"
printf '  rename -> first preview frame of the new build  %.3f\n' "$(column '$4 - $1')"
printf '  the recompile alone (settled -> recompiled)     %.3f\n' "$(column '$3 - $2')"
printf '  recompiled -> first frame                       %.3f\n' "$(column '$4 - $3')"
INNER
