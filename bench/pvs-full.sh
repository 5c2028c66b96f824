#!/bin/bash
# Full-PVS figures of the public levels and the 16k generated level: for each, the wall and cpu time
# of every PVS pass, the cores it kept busy, the full flow's counters and the leaves seen over all
# rows (kestrin-bench --pvs-detail), for the exact flow and beside it the flow with stack pruning
# (--pvs-prune).
#
#   [PVS_LIMIT=SECONDS] bench/pvs-full.sh [BUILD_DIR] [THREADS] [--no-default]
#
# Levels are compiled as `kestrin compile` does by default (HSR on, the outside filled: exterior
# removal), and unless --no-default is given once more with the outside kept (`--no-fill`). The
# exact flow of a level with its outside grows beyond any wait (the void around the level sees
# itself along ever more chains of portals), and so does that of the open 16k generated level, so
# those runs are stopped after PVS_LIMIT seconds (default 60) and say how many entries they finished.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
threads=${2:-$(nproc)}
withDefault=1
[ "${3:-}" = "--no-default" ] && withDefault=0
limit=${PVS_LIMIT:-60}
bench=$build/kestrin-bench
maps=$here/../shared/maps/id1

run() { # label, kestrin-bench arguments
    local label=$1
    shift
    echo "== $label"
    "$bench" --threads "$threads" --full-pvs --pvs-detail "$@" 2>&1 |
        grep -E '^  pvs |^  full flow:|^  pvs rows:|^  pvs:.*leaves|killed|FAILED'
}

both() { # label, kestrin-bench arguments: the exact flow, then the pruned one
    local label=$1
    shift
    run "$label" "$@"
    run "$label --pvs-prune" --pvs-prune "$@"
}

for level in e1m1 dm3 start; do
    both "$level --full-pvs (outside filled, the default)" --stages hsr,esr,bsp,portals,pvs "$maps/$level.map"
    [ $withDefault = 1 ] &&
        both "$level --full-pvs --no-fill (stopped after $limit s)" --pvs-time-limit "$limit" --stages hsr,bsp,portals,pvs "$maps/$level.map"
done
both "16k generated --full-pvs (stopped after $limit s)" --pvs-time-limit "$limit" --stages bsp,portals,pvs --level 16k
