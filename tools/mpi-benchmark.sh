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
# Unbound: Open MPI binds each of one or two ranks to a core of its own, which would leave a rank's
# second drawing thread no core.
mpi() { mpirun -q --oversubscribe --bind-to none "${root[@]}" -n "$@"; }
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
# The frame line's median, and the leader's time combining the frames (waiting for the slowest
# rank to finish drawing included), when there are several ranks.
frame_ms() { sed -n 's/.*points per frame.*: median \([0-9.]*\) ms.*/\1/p'; }
combine_ms() { sed -n 's/.*combined their frames in a median \([0-9.]*\) ms.*/\1/p'; }
configs=("alone" "1" "2" "2 --threads 1" "4" "4 --threads 1")
for round in $(seq "$rounds"); do
    for size in 100 250; do
        frames=$([ "$size" -eq 100 ] && echo 60 || echo 12)
        for c in "${configs[@]}"; do
            args=(--headless --depth --cube-size "$size" --frames "$frames" --benchmark)
            if [ "$c" = alone ]; then
                build-mpi/voxel-demo "${args[@]}" 2>"$work/err" >/dev/null
            else
                read -r n extra <<<"$c"
                # shellcheck disable=SC2086
                mpi "$n" build-mpi/voxel-demo-mpi "${args[@]}" $extra 2>"$work/err" >/dev/null
            fi
            echo "$size|$c|$(frame_ms <"$work/err")|$(combine_ms <"$work/err")" >>"$work/frames"
        done
    done
done
printf '%-10s %-24s %-10s %s\n' points run "frame ms" "combining ms"
for size in 100 250; do
    for c in "${configs[@]}"; do
        label=$([ "$c" = alone ] && echo "voxel-demo alone" || echo "$c ranks" | sed 's/ --threads 1 ranks/ ranks, 1 thread each/')
        column() { awk -F'|' -v s="$size" -v c="$c" -v k="$1" '$1 == s && $2 == c && $k != "" { print $k }' "$work/frames" | median; }
        printf '%-10s %-24s %-10s %s\n' "$((8 * size * size * size))" "$label" "$(column 3)" "$(column 4)"
    done
done
