#!/usr/bin/env bash
# voxel-demo-mpi in a real X11 window, three ranks under mpirun: keys reach the leader, which
# decides for every rank. After C (colour by height) and then D (depth off), the pictures P saves
# are the ones voxel-demo draws alone with those options; Escape ends every rank with status 0.
#   xvfb_mpi_keys.sh VOXEL_DEMO_MPI VOXEL_DEMO MAKE_CLOUD
set -euo pipefail
source "$(dirname "$0")/xvfb_server.sh"
mpi_demo=$(realpath "$1")
demo=$(realpath "$2")
make_cloud=$(realpath "$3")
start_window_test
"$make_cloud" 30000 las >"$dir/knot.las"

root=()
[ "$(id -u)" -eq 0 ] && root=(--allow-run-as-root)
mpirun -q --oversubscribe "${root[@]}" -x DISPLAY -n 3 "$mpi_demo" --load "$dir/knot.las" \
    --view iso >/dev/null 2>"$dir/stderr" &
demo_pid=$!
focus_demo_window 30

# What voxel-demo draws alone with these options.
alone() {
    "$demo" --headless --frames 1 --load "$dir/knot.las" --view iso "$@" \
        --screenshot "$dir/alone.png" >/dev/null
}

xdotool key c
picture 0.5 # the ranks take a little longer
alone --color height
cmp voxel-demo-0001.png "$dir/alone.png" || { echo "after C: not the picture alone" >&2; exit 1; }
xdotool key d
picture 0.5
alone --color height --overwrite
cmp voxel-demo-0002.png "$dir/alone.png" || { echo "after D: not the picture alone" >&2; exit 1; }

xdotool key Escape
for _ in $(seq 200); do
    kill -0 "$demo_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$demo_pid" 2>/dev/null; then
    echo "the ranks did not end after Escape" >&2
    exit 1
fi
status=0
wait "$demo_pid" || status=$?
demo_pid=0
[ "$status" -eq 0 ] || { echo "mpirun ended with status $status" >&2; cat "$dir/stderr" >&2; exit 1; }
