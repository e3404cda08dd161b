#!/usr/bin/env bash
# A still window on a private Xvfb uses next to no processor: once its last frame is the whole
# picture and nothing moves, it waits for an event, however the picture was drawn (whole in one
# frame, or a part at a time). A turning cube is not still and keeps drawing, and a key wakes a
# waiting window at once.
#   xvfb_still.sh VOXEL_DEMO MAKE_CLOUD
set -euo pipefail
source "$(dirname "$0")/xvfb_server.sh"
demo=$(realpath "$1")
make_cloud=$(realpath "$2")
start_window_test

# The processor time, in clock ticks, the demo has used so far: user and system, fields 14 and 15
# of /proc/PID/stat (after the name in parentheses, fields 12 and 13).
ticks() { sed 's/.*) //' "/proc/$demo_pid/stat" | awk '{ print $12 + $13 }'; }
# The frames drawn so far: one "FPS =" line each.
frames() { grep -c "FPS =" "$dir/stdout" || true; }

# still NAME KEYS [OPTION...]: the demo with the OPTIONs, KEYS pressed once it is up, must use
# fewer than 20 ticks (0.2 s of a core) in 2 s once it has settled.
still() {
    local name=$1 keys=$2
    shift 2
    "$demo" "$@" --benchmark >"$dir/stdout" 2>"$dir/stderr" &
    demo_pid=$!
    focus_demo_window 20
    [ -z "$keys" ] || xdotool key "$keys"
    if [ "${1:-}" = --load ]; then
        wait_for_load 20 || true
    fi
    sleep 1
    local before after
    before=$(ticks)
    sleep 2
    after=$(ticks)
    [ $((after - before)) -lt 20 ] || {
        echo "$name: still, the window used $((after - before)) ticks in 2 s" >&2
        exit 1
    }
    echo "$name: still, $((after - before)) ticks in 2 s"
}

# turning: the demo as started last must draw frame after frame, at least 10 in a second.
turning() {
    local before
    before=$(frames)
    sleep 1
    [ $(($(frames) - before)) -ge 10 ] || {
        echo "$1: $(($(frames) - before)) frames in a second" >&2
        exit 1
    }
}

# done_with NAME: Escape ends the demo with status 0.
done_with() {
    xdotool key Escape
    local status=0
    wait "$demo_pid" || status=$?
    demo_pid=0
    [ "$status" -eq 0 ] || { echo "$1: the demo exited with $status" >&2; cat "$dir/stderr" >&2; exit 1; }
}

"$make_cloud" 2000 las >"$dir/tile.las"
"$make_cloud" 50000 xyz >"$dir/scan.xyz"
still "a small tile at a named view" "" --load "$dir/tile.las" --view iso
done_with "the tile"
still "a cloud drawn a part at a time" "" --load "$dir/scan.xyz" --view iso --budget 5000
done_with "the cloud drawn a part at a time"

"$demo" >"$dir/stdout" 2>"$dir/stderr" &
demo_pid=$!
focus_demo_window 20
turning "the turning cube"
done_with "the turning cube"
still "the paused cube" space
xdotool key space
turning "the cube turning again"
done_with "the cube"
