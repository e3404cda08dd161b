#!/usr/bin/env bash
# Large clouds drawn a part at a time (--budget): for each cloud, against its target,
#   - the median frame time while the camera moves (a turntable with --budget auto): <= 33 ms;
#   - how much of the whole picture those frames show (a lit pixel within one pixel of each of
#     the whole picture's): >= 90 %;
#   - the time from start to the first picture, in a run that draws while the cloud fills: <= 1 s;
#   - the time to a whole picture once the camera stops, against the time one draw of every
#     point takes (points / full-draw rate): <= 1.1 x;
#   - the peak resident memory, against 16 bytes a point (the records alone): <= 1.25 x.
#
#   tools/progressive-benchmark.sh [CLOUD...]    # after a Release build in build/
#
# CLOUD is cube250 (125 million points), cube500 (10^9, 16 GB of records; needs about 20 GB of
# memory) or las100m (a 100-million-point LAS file written by make_cloud, 2.6 GB on disk);
# default cube250 las100m.
set -euo pipefail
cd "$(dirname "$0")/.."
demo=build/voxel-demo
[ -x "$demo" ] && [ -x build/make_cloud ] ||
    { echo "build first: cmake -S . -B build && cmake --build build" >&2; exit 1; }
clouds=("$@")
[ ${#clouds[@]} -gt 0 ] || clouds=(cube250 las100m)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Prints the benchmark lines of a run, with its peak resident memory as a last line.
measure() {
    /usr/bin/time -f "peak %M KB" "$@" 2>&1 >/dev/null | grep -E "^benchmark:|^peak" || true
}
field() { sed -n "s/$1/\\1/p" | head -n1; }

echo "| cloud | points | moving frame, median | coverage while moving | first picture | whole after stopping | one full draw | ratio | peak memory / 16 B a point |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for cloud in "${clouds[@]}"; do
    case $cloud in
    cube100) source=(--cube-size 100 --depth) points=8000000 ;;
    cube250) source=(--cube-size 250 --depth) points=125000000 ;;
    cube500) source=(--cube-size 500 --depth) points=1000000000 ;;
    las100m)
        [ -f "$dir/cloud.las" ] || build/make_cloud 100000000 las >"$dir/cloud.las"
        cat "$dir/cloud.las" >/dev/null # into the page cache
        # One pixel a point, in the file's colours, as the cubes are drawn: the same work per point.
        source=(--load "$dir/cloud.las" --point-size 1 --color rgb) points=100000000
        ;;
    *) echo "unknown cloud $cloud" >&2; exit 1 ;;
    esac
    # One full draw of every point, at rest, its median frame time.
    full=$(measure "$demo" --headless --view iso --frames 5 --budget all --benchmark "${source[@]}" |
        field '.*frames*, [0-9]* points per frame.* median \([0-9.]*\) ms.*')
    # The camera moving: a turntable drawn with the budget a window would take.
    moving=$(measure "$demo" --headless --turntable 240 --budget auto --benchmark "${source[@]}")
    frame=$(echo "$moving" | field '.* median \([0-9.]*\) ms.*')
    coverage=$(echo "$moving" | field '.*showed \([0-9.]*\) % of the whole picture.*')
    # Drawing while the cloud fills, the camera still, until the picture is whole; stopped by
    # SIGINT after enough time for the whole picture.
    limit=$((20 + points / 20000000))
    resting=$(measure timeout -s INT "$limit" "$demo" --headless --view iso --budget auto \
        --benchmark "${source[@]}")
    first=$(echo "$resting" | field '.*first picture after \([0-9.]*\) s.*')
    whole=$(echo "$resting" | field '.*picture was whole \([0-9.]*\) s after.*')
    peak=$(echo "$resting" | field 'peak \([0-9]*\) KB')
    ratio=$(awk -v w="${whole:-0}" -v f="$full" 'BEGIN { printf "%.2fx", w * 1000 / f }')
    memory=$(awk -v k="$peak" -v n="$points" 'BEGIN { printf "%.2fx", k * 1024 / (16 * n) }')
    printf '| %s | %s | %s ms | %s %% | %s s | %s s | %s ms | %s | %s |\n' "$cloud" "$points" \
        "$frame" "${coverage:-?}" "${first:-?}" "${whole:-not yet}" "$full" "$ratio" "$memory"
done
echo
echo "targets: moving frame <= 33 ms, coverage >= 90 %, first picture <= 1 s, whole after stopping <= 1.1 x one full draw, peak memory <= 1.25 x 16 bytes a point (the LAS file also keeps colour, intensity and class: 25 bytes a point)"
echo "CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1), $(nproc) cores"
