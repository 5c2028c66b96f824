#!/bin/bash
# Growth of the PVS stage with the level: generated grids of about 100, 250, 500, 1000 and 2025 rooms
# (kestrin-bench --level rooms-N, default stages, fast PVS), for each the leaves and portals, the PVS
# passes' wall and cpu time, the resident peak through them and what they add to the resident size
# before them (kestrin-bench --pvs-detail), and the time of the other stages; then the growth
# exponents of those figures in the rooms (least squares of log figure on log rooms), and a whole
# default compile of the largest level (its time and the process's peak memory).
#
#   bench/pvs-scale.sh [BUILD_DIR] [THREADS] [ROOMS ...]
#
# ROOMS are numbers of rooms (default 100 250 500 1000 2025) or other kestrin-bench level names
# (rooms-N-pP: P pillars per room).
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
threads=${2:-$(nproc)}
shift $(($# < 2 ? $# : 2))
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(100 250 500 1000 2025)
bench=$build/kestrin-bench

table=$(mktemp)
trap 'rm -f "$table"' EXIT
printf '%-22s %7s %8s %9s %11s %11s %12s %12s %12s\n' level rooms leaves portals "pvs wall s" "pvs cpu s" "pvs peak MB" \
    "pvs adds MB" "other stages s"
for size in "${sizes[@]}"; do
    level=$size
    [[ $size =~ ^[0-9]+$ ]] && level=rooms-$size
    out=$("$bench" --threads "$threads" --stages default --pvs-detail --level "$level" 2>&1)
    # "rooms-N (S x S rooms): ..." names the grid; "tree: ... L leaves, ... P portals".
    side=$(sed -n 's/^[^ ]* (\([0-9]*\) x [0-9]* rooms).*/\1/p' <<<"$out" | head -1)
    rooms=$((side * side))
    leaves=$(sed -n 's/^  tree: .* \([0-9]*\) leaves, .*/\1/p' <<<"$out" | head -1)
    portals=$(sed -n 's/^  tree: .* \([0-9]*\) portals, .*/\1/p' <<<"$out" | head -1)
    wall=$(awk '/^  pvs all passes/ { print $5 }' <<<"$out")
    # The compile before the passes: every other default stage.
    rest=$(awk '/^  run total/ { printf "%.3f", $3 / 1000 }' <<<"$out")
    cpu=$(awk '/^  pvs all passes/ { print $8 }' <<<"$out")
    peak=$(sed -n 's/^  pvs peak resident \([0-9.]*\) MB.*/\1/p' <<<"$out")
    before=$(sed -n 's/^  pvs peak resident .* (\([0-9.]*\) MB before.*/\1/p' <<<"$out")
    added=$(awk -v a="$peak" -v b="$before" 'BEGIN { printf "%.1f", a - b }')
    if [ -z "$wall" ] || [ -z "$peak" ] || [ "$rooms" -eq 0 ]; then
        echo "$level: no figures"
        grep -E 'FAILED|killed' <<<"$out"
        continue
    fi
    printf '%-22s %7d %8d %9d %11.3f %11.3f %12.1f %12.1f %12.3f\n' "$level" "$rooms" "$leaves" "$portals" "$wall" \
        "$cpu" "$peak" "$added" "$rest"
    echo "$rooms $leaves $portals $wall $cpu $peak $added $rest" >>"$table"
done

# Least squares of log(figure) on log(rooms): the figure grows as rooms^slope.
awk '
function fit(col, name,    i, x, y, sx, sy, sxx, sxy, n) {
    n = 0; sx = sy = sxx = sxy = 0
    for (i = 1; i <= rows; ++i) {
        if (v[i, col] <= 0) continue
        x = log(v[i, 1]); y = log(v[i, col])
        sx += x; sy += y; sxx += x * x; sxy += x * y; ++n
    }
    if (n < 2 || n * sxx - sx * sx == 0) { printf "  %-18s (too few sizes)\n", name; return }
    printf "  %-18s rooms^%.2f\n", name, (n * sxy - sx * sy) / (n * sxx - sx * sx)
}
{ ++rows; for (c = 1; c <= NF; ++c) v[rows, c] = $c }
END {
    if (rows < 2) exit
    printf "growth (least squares of log figure on log rooms, %d sizes):\n", rows
    fit(2, "leaves"); fit(3, "portals"); fit(4, "pvs wall time"); fit(5, "pvs cpu time")
    fit(6, "pvs peak resident"); fit(7, "pvs adds"); fit(8, "other stages")
}' "$table"

# The largest level compiled as a user would: every default stage, the PVS inside the compile.
last=${sizes[${#sizes[@]} - 1]}
[[ $last =~ ^[0-9]+$ ]] && last=rooms-$last
echo "default compile of $last, $threads threads:"
"$bench" --threads "$threads" --stages default --level "$last" 2>&1 |
    grep -E '^  (pvs \(stage\)|run total|peak memory)|FAILED|killed'
