#!/usr/bin/env bash
# Measures exports as a user makes them: turntables of the 125k cube written as PNG frames and as
# an MP4, everything included (drawing, encoding, writing), at 800x600, 1920x1080 and 3840x2160,
# with --depth in points of 1, 2 and 3 pixels, and with eye-dome lighting. Configurations take
# turns, ROUNDS times over; each figure is the median of the rounds' milliseconds a frame, as
# --benchmark reports them. Prints a Markdown table.
#   tools/export-benchmark.sh [ROUNDS] [FRAMES]   # default 3 rounds of 60-frame turntables
set -euo pipefail
cd "$(dirname "$0")/.."
demo=${VOXEL_DEMO:-build/voxel-demo}
rounds=${1:-3}
frames=${2:-60}
[ -x "$demo" ] || { echo "build first: cmake -S . -B build && cmake --build build" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sizes=(800x600 1920x1080 3840x2160)
modes=("--depth --point-size 1" "--depth --point-size 2" "--depth --point-size 3" "--edl")
outputs=(png mp4)
declare -A results
for ((round = 1; round <= rounds; round++)); do
    for size in "${sizes[@]}"; do
        for mode in "${modes[@]}"; do
            for output in "${outputs[@]}"; do
                rm -rf "$work/out" && mkdir "$work/out"
                target=$work/out/f_%03d.png
                [ "$output" = png ] || target=$work/out/turn.mp4
                # shellcheck disable=SC2086 # the mode is words
                ms=$("$demo" --headless --size "$size" $mode --turntable "$frames" --output "$target" \
                    --benchmark 2>&1 >/dev/null | sed -n 's/^benchmark: wrote .*: \([0-9.]*\) ms a frame.*/\1/p')
                results["$size|$mode|$output"]+="$ms "
            done
        done
    done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
echo "| size | mode | PNG ms a frame | MP4 ms a frame |"
echo "|---|---|---:|---:|"
for size in "${sizes[@]}"; do
    for mode in "${modes[@]}"; do
        png=$(echo "${results["$size|$mode|png"]}" | median)
        mp4=$(echo "${results["$size|$mode|mp4"]}" | median)
        echo "| $size | \`$mode\` | $png | $mp4 |"
    done
done
echo
echo "$rounds rounds of $frames-frame turntables, the medians; $(date -u +%Y-%m-%d), $(nproc) cores"
