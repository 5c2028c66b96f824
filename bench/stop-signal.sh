#!/bin/bash
# How soon `kestrin compile` ends after Ctrl+C on a large level: a grid of 47 x 47 x 46 cubes of 16
# units (101,614 brushes, about 300,000 leaves and a million portals) is compiled as a user would
# (`kestrin compile cubes.map -q`), SIGINT is sent after each delay, and the time from the signal to
# the end of the process is printed with the peak resident memory. Delays are seconds from the start
# of the process; the stages begin at about the same times on every run, so a list of delays walks
# through them (HSR, ESR, BSP, portals, then the PVS stage from about 12 s).
#
#   bench/stop-signal.sh [BUILD_DIR] [DELAY...]        (default delays: 2 5 8 12 20 40)
#
# The initial PVS rows of this level are gigabytes and fill at some 150 MB a second: a run whose
# resident memory passes MEMORY_MB (default 5800) is killed and reported so.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shift $(($# > 0 ? 1 : 0))
delays=("$@")
[ ${#delays[@]} -eq 0 ] && delays=(2 5 8 12 20 40)
limit=${MEMORY_MB:-5800}
kestrin=$build/kestrin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

awk 'BEGIN {
    print "{\n\"classname\" \"worldspawn\""
    for (i = 0; i < 47; ++i) for (j = 0; j < 47; ++j) for (k = 0; k < 46; ++k) {
        x = 32 * i; y = 32 * j; z = 32 * k; X = x + 16; Y = y + 16; Z = z + 16
        print "{"
        printf "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) cube 0 0 0 1 1\n", x, y, z, x, y + 1, z, x, y, z + 1
        printf "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) cube 0 0 0 1 1\n", x, y, z, x, y, z + 1, x + 1, y, z
        printf "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) cube 0 0 0 1 1\n", x, y, z, x + 1, y, z, x, y + 1, z
        printf "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) cube 0 0 0 1 1\n", X, Y, Z, X, Y + 1, Z, X + 1, Y, Z
        printf "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) cube 0 0 0 1 1\n", X, Y, Z, X + 1, Y, Z, X, Y, Z + 1
        printf "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) cube 0 0 0 1 1\n", X, Y, Z, X, Y, Z + 1, X, Y + 1, Z
        print "}"
    }
    print "}"
}' >"$work/cubes.map"

now() { date +%s.%N; }
rss() { awk '/^VmRSS:/ { print int($2 / 1024) }' "/proc/$1/status" 2>/dev/null || echo 0; }

printf '%8s  %10s  %9s  %s\n' delay answer peak status
for delay in "${delays[@]}"; do
    "$kestrin" compile "$work/cubes.map" -q -o "$work/cubes.bwf" >/dev/null 2>&1 &
    pid=$!
    start=$(now)
    sent=""
    peak=0
    note=""
    while kill -0 "$pid" 2>/dev/null; do
        r=$(rss "$pid")
        [ "${r:-0}" -gt "$peak" ] && peak=$r
        if [ "${r:-0}" -gt "$limit" ]; then
            kill -KILL "$pid"
            note=" (killed: over $limit MB)"
            break
        fi
        if [ -z "$sent" ] && awk -v a="$(now)" -v b="$start" -v d="$delay" 'BEGIN { exit !(a - b >= d) }'; then
            kill -INT "$pid"
            sent=$(now)
        fi
        sleep 0.01
    done
    wait "$pid"
    status=$?
    end=$(now)
    answer=$([ -n "$sent" ] && awk -v a="$end" -v b="$sent" 'BEGIN { printf "%.2f s", a - b }' || echo "-")
    printf '%7ss  %10s  %6s MB  %s%s\n' "$delay" "$answer" "$peak" "$status" "$note"
done
