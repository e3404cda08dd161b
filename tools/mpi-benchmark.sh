#!/usr/bin/env bash
# Measures voxel-demo-mpi on this machine: the time to combine the ranks' frames for 1 to 4 ranks
# (each way, bench/composite_bench.cpp), and whole frames of the 8-million and 125-million-point
# cubes drawn with depth by 1, 2 and 4 ranks, against voxel-demo alone. Configurations take turns
# ROUNDS times (default 3); each figure is the median of the rounds' medians.
#
#   tools/mpi-benchmark.sh [ROUNDS]      (needs build-mpi configured with -DVOXEL_MPI=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
cmake --build build-mpi -j"$(nproc)" --target voxel-demo voxel-demo-mpi composite_bench >/dev/null
root=()
[ "$(id -u)" -eq 0 ] && root=(--allow-run-as-root)
mpi() { mpirun -q --oversubscribe "${root[@]}" -n "$@"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== combining frames: 800x600, 3.8 MB of 64-bit keys a rank (median ms a frame)"
for round in $(seq "$rounds"); do
    for n in 1 2 3 4; do
        mpi "$n" build-mpi/bench/composite_bench 60 | awk -v n="$n" \
            '/median/ { print n, $1, $3 }' >>"$work/composite"
    done
done
printf '%-6s %-22s %s\n' ranks way "median ms"
for n in 1 2 3 4; do
    for way in reduce reduce_scatter+gather binary_swap+gather; do
        printf '%-6s %-22s %s\n' "$n" "$way" \
            "$(awk -v n="$n" -v w="$way" '$1 == n && $2 == w { print $3 }' "$work/composite" | median)"
    done
done

echo "== whole frames of the cube with depth (median ms a frame, as --benchmark gives it)"
frame_ms() { grep -o 'median [0-9.]* ms' | awk '{ print $2 }'; }
configs=("alone" "1" "2" "2 --threads 1" "4" "4 --threads 1")
for round in $(seq "$rounds"); do
    for size in 100 250; do
        frames=$([ "$size" -eq 100 ] && echo 60 || echo 12)
        for c in "${configs[@]}"; do
            args=(--headless --depth --cube-size "$size" --frames "$frames" --benchmark)
            if [ "$c" = alone ]; then
                ms=$(build-mpi/voxel-demo "${args[@]}" 2>&1 >/dev/null | frame_ms)
            else
                read -r n extra <<<"$c"
                # shellcheck disable=SC2086
                ms=$(mpi "$n" build-mpi/voxel-demo-mpi "${args[@]}" $extra 2>&1 >/dev/null | frame_ms)
            fi
            echo "$size|$c|$ms" >>"$work/frames"
        done
    done
done
printf '%-10s %-22s %s\n' points run "median ms"
for size in 100 250; do
    for c in "${configs[@]}"; do
        label=$([ "$c" = alone ] && echo "voxel-demo alone" || echo "$c ranks" | sed 's/ --threads 1 ranks/ ranks, 1 thread each/')
        printf '%-10s %-22s %s\n' "$((8 * size * size * size))" "$label" \
            "$(awk -F'|' -v s="$size" -v c="$c" '$1 == s && $2 == c { print $3 }' "$work/frames" | median)"
    done
done
