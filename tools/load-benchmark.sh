#!/usr/bin/env bash
# Loading large clouds from the page cache: writes a binary LAS and a binary PLY of POINTS points
# (default 30 million) and an XYZ text of a tenth as many, loads each in the headless demo three
# times and reports the load rate (--benchmark's load line) and the peak resident memory next to
# what the cloud itself takes (16 bytes a record, and the attributes the file has).
#
#   tools/load-benchmark.sh [POINTS]      # after a Release build in build/
set -euo pipefail
cd "$(dirname "$0")/.."
points=${1:-30000000}
[ -x build/voxel-demo ] && [ -x build/make_cloud ] ||
    { echo "build first: cmake -S . -B build && cmake --build build" >&2; exit 1; }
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
