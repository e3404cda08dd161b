#!/usr/bin/env bash
# Measures what point squares cost with --depth: whole frames of the headless cube at 1M and 8M
# points, every drawing kernel this CPU runs, point sizes 1 to 9, each size's frame time against
# the one-pixel frame of the same kernel and cloud. Configurations take turns, ROUNDS times over;
# each figure is the median of its rounds' medians. Prints a Markdown table.
#
# VOXEL_DEMO names the build measured, build/voxel-demo unless set (relative to the repository).
#
#   tools/squares-benchmark.sh [ROUNDS]   # default 3 rounds
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
demo=${VOXEL_DEMO:-build/voxel-demo}
rounds=${1:-3}
[ -x "$demo" ] || { echo "build first: cmake -S . -B build && cmake --build build" >&2; exit 1; }

kernels=()
for k in scalar avx2 avx512; do
    "$demo" --headless --frames 1 --simd "$k" >/dev/null 2>&1 && kernels+=("$k")
done
clouds=(50 100) # half-extents: 1,000,000 and 8,000,000 points
sizes=(1 2 3 5 7 9)

# One run: its median frame time in ms.
run() {
    local cube=$1 kernel=$2 size=$3 frames=60
    [ "$cube" -ge 100 ] && frames=20
    "$demo" --headless --cube-size "$cube" --depth --point-size "$size" --simd "$kernel" \
        --frames "$frames" --benchmark 2>&1 >/dev/null |
        sed -n 's/.* median \([0-9.]*\) ms,.*/\1/p' | head -n1
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A times
for ((round = 1; round <= rounds; ++round)); do
    for cube in "${clouds[@]}"; do
        for kernel in "${kernels[@]}"; do
            for size in "${sizes[@]}"; do
                times[$cube,$kernel,$size]+="$(run "$cube" "$kernel" "$size") "
            done
        done
    done
done

header="| points | kernel |"
rule="|---:|:---|"
for size in "${sizes[@]}"; do
    header+=" size $size |"
    rule+="---:|"
done
echo "$header"
echo "$rule"
for cube in "${clouds[@]}"; do
    for kernel in "${kernels[@]}"; do
        one=$(echo "${times[$cube,$kernel,1]}" | tr ' ' '\n' | grep . | median)
        line="| $((8 * cube * cube * cube)) | $kernel |"
        for size in "${sizes[@]}"; do
            ms=$(echo "${times[$cube,$kernel,$size]}" | tr ' ' '\n' | grep . | median)
            line+=$(awk -v ms="$ms" -v one="$one" -v size="$size" \
                'BEGIN { if (size == 1) printf " %.2f ms |", ms; else printf " %.2f ms, %.2fx |", ms, ms / one }')
        done
        echo "$line"
    done
done
echo
echo "CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1), $(nproc) cores;" \
    "--depth, 800x600, default threads; medians of $rounds rounds"
