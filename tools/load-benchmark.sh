#!/usr/bin/env bash
# Loading large clouds from the page cache: writes a binary LAS and a binary PLY of POINTS points
# (default 30 million) and an XYZ text of a tenth as many, loads each in the headless demo three
# times and reports the load rate (--benchmark's load line) and the peak resident memory next to
# what the cloud itself takes (16 bytes a record, and the attributes the file has). Then LAZ, from
# the two 2-million-point files in ../shared/laz/bench when they are there (see `laz_rates`).
#
#   tools/load-benchmark.sh [POINTS]      # after a Release build in build/
#   tools/load-benchmark.sh laz [ROUNDS]  # LAZ only, ROUNDS loads a file and thread count (5)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/voxel-demo ] && [ -x build/make_cloud ] ||
    { echo "build first: cmake -S . -B build && cmake --build build" >&2; exit 1; }

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One load of FILE on THREADS decoding threads: "M-points-a-second peak-resident-KB".
laz_load() {
    VOXEL_LAZ_THREADS=$2 /usr/bin/time -f "peak %M" build/voxel-demo --headless --frames 1 \
        --benchmark --load "$1" 2>&1 >/dev/null |
        awk '/loaded/ { points = $3; seconds = $6 } /^peak/ { rss = $2 }
             END { printf "%.2f %d\n", points / seconds / 1e6, rss }'
}

# The LAZ load rate on every core and on one, medians of ROUNDS loads taking turns, against the
# target: twice the rate at which LASzip's own library decodes the same file on one thread on this
# class of machine (2.5 M points/s for the pointwise format-3 file, 1.9 for the layered format-7
# one). Peak resident memory beyond the program's own (its peak with a one-point file) is set
# against what the cloud takes: 2 million points of 25 bytes, 50 MB.
laz_rates() {
    local rounds=$1 bench=../shared/laz/bench cores
    cores=$(nproc)
    if [ ! -d "$bench" ]; then
        echo "laz: $bench is not there, so no LAZ rates"
        return
    fi
    local empty
    empty=$(laz_load tests/data/laz/f3_v12_1pt_laszip.laz "$cores" | cut -d' ' -f2)
    for entry in f3_v12_2M_c50000_laszip.laz:2.5 f7_v14_2M_c50000_lazperf.laz:1.9; do
        local file=$bench/${entry%%:*} laszip=${entry##*:} all=() one=() peaks=()
        cat "$file" >/dev/null # into the page cache
        for ((round = 0; round < rounds; round++)); do
            read -r rate peak < <(laz_load "$file" "$cores")
            all+=("$rate")
            peaks+=("$peak")
            one+=("$(laz_load "$file" 1 | cut -d' ' -f1)")
        done
        local on_all on_one peak
        on_all=$(printf '%s\n' "${all[@]}" | median)
        on_one=$(printf '%s\n' "${one[@]}" | median)
        peak=$(printf '%s\n' "${peaks[@]}" | median)
        awk -v name="${entry%%:*}" -v all="$on_all" -v one="$on_one" -v laszip="$laszip" \
            -v cores="$cores" -v peak="$peak" -v empty="$empty" -v rounds="$rounds" 'BEGIN {
            target = 2 * laszip
            printf "laz %s: %d threads %.2f M points/s, 1 thread %.2f (medians of %d); target %.1f: %s\n",
                name, cores, all, one, rounds, target, (all >= target ? "met" : "NOT met")
            printf "    peak resident %.0f MB, %.0f MB beyond the program with one point: %.2fx the 50 MB cloud\n",
                peak / 1024, (peak - empty) / 1024, (peak - empty) * 1024 / 50e6 }'
    done
}

if [ "${1:-}" = laz ]; then
    laz_rates "${2:-5}"
    exit 0
fi
points=${1:-30000000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
build/make_cloud "$points" las >"$dir/cloud.las"
build/make_cloud "$points" ply-le >"$dir/cloud.ply"
build/make_cloud $((points / 10)) xyz >"$dir/cloud.xyz"
# Bytes a point takes once loaded: the record, then colour (4), intensity (4), class (1).
declare -A kept=([las]=25 [ply]=20 [xyz]=20)
for format in las ply xyz; do
    file=$dir/cloud.$format
    n=$points
    [ "$format" = xyz ] && n=$((points / 10))
    cat "$file" >/dev/null # into the page cache
    echo "$format: $(($(stat -c %s "$file") / 1000000)) MB, $n points, $((n * kept[$format] / 1000000)) MB once loaded"
    for run in 1 2 3; do
        /usr/bin/time -f "  peak resident %M KB" build/voxel-demo --headless --frames 1 \
            --benchmark --load "$file" 2>&1 >/dev/null | grep -E "loaded|peak" | paste -sd' '
    done
done
laz_rates 5
