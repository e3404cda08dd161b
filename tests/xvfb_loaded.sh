#!/usr/bin/env bash
# Clouds loading in a real X11 window on a private Xvfb, drawn as they arrive: once loaded, the
# window's picture is exactly the one the same command draws headless, with the whole cloud
# before its first frame. Nothing drawn during the load may stay: neither points placed before
# the cloud was fitted (a text file's records are placed relative to its first point until it is
# whole), nor points drawn with a view fitted to part of the cloud (a LAS file is placed by its
# header's box from the start, but its starting view is fitted to what has arrived). A fit asked
# for with F during the load is a fit of the whole cloud once it has loaded.
#   xvfb_loaded.sh VOXEL_DEMO MAKE_CLOUD
set -euo pipefail
source "$(dirname "$0")/xvfb_server.sh"
demo=$(realpath "$1")
make_cloud=$(realpath "$2")
start_window_test

# loaded NAME POINTS FORMAT KEYS [OPTION...]: a cloud of POINTS in FORMAT loads in the window with
# --view iso and the OPTIONs, KEYS (if any) pressed while it loads; once loaded the window's
# picture must become the headless one, and stay it. Returns 1 if the cloud loaded before the
# keys could be pressed.
loaded() {
    local name=$1 points=$2 format=$3 keys=$4
    shift 4
    "$make_cloud" "$points" "$format" >"$dir/cloud.$format"
    "$demo" --headless --frames 1 --load "$dir/cloud.$format" --view iso \
        --screenshot "$dir/whole.png" >/dev/null
    "$demo" --load "$dir/cloud.$format" --view iso --benchmark "$@" >/dev/null 2>"$dir/stderr" &
    demo_pid=$!
    focus_demo_window 20
    if [ -n "$keys" ]; then
        # A cloud that loaded before the keys could be pressed tries nothing: a larger one, then.
        if grep -q "benchmark: loaded" "$dir/stderr"; then
            kill "$demo_pid"
            wait "$demo_pid" || true
            demo_pid=0
            echo "$name: $points points loaded before $keys could be pressed"
            return 1
        fi
        xdotool key "$keys"
    fi
    wait_for_load 30 || { echo "$name: no end of loading" >&2; exit 1; }
    # A progressive picture becomes whole over a few frames after the load.
    local try
    for try in $(seq 10); do
        picture 0.3
        cmp -s "$last" "$dir/whole.png" && break
    done
    cmp -s "$last" "$dir/whole.png" || {
        echo "$name: once loaded the window shows $last, not the headless picture" >&2
        [ -z "${KEEP_PICTURES:-}" ] || cp "$last" "$dir/whole.png" "$KEEP_PICTURES/"
        exit 1
    }
    picture 1 # idle: nothing comes back
    cmp -s "$last" "$dir/whole.png" || { echo "$name: the picture changed while idle" >&2; exit 1; }
    xdotool key Escape
    local status=0
    wait "$demo_pid" || status=$?
    demo_pid=0
    [ "$status" -eq 0 ] || { echo "$name: the demo exited with $status" >&2; cat "$dir/stderr" >&2; exit 1; }
    echo "$name: the whole picture after $try tries"
}

# Small budgets, so that small clouds are drawn a part at a time, as large ones are.
loaded "text, refitted when whole" 50000 xyz "" --budget 5000
loaded "LAS, its starting view refitted" 300000 las "" --budget 5000
# Slow enough to read that F comes during the load, on this machine or a faster one; drawn whole
# every frame, so that only the fit is tried.
for points in 1500000 6000000 24000000; do
    loaded "text, F during the load" "$points" xyz f --budget all && break
    [ "$points" -lt 24000000 ] || { echo "every cloud loaded before F could be pressed" >&2; exit 1; }
done
