#!/usr/bin/env bash
# A large cloud in a real X11 window on a private Xvfb: the window draws at once, before the file
# has been read, and what has arrived so far is on the screen.
set -euo pipefail
source "$(dirname "$0")/xvfb_server.sh"
demo=$(realpath "$1")
make_cloud=$(realpath "$2")
start_window_test
# shows FILE ... loads a large cloud in the window and expects a picture with points before the
# load ends: P saves the frame while the cloud is still loading, and the program says when it has
# loaded (--benchmark).
shows() {
    local file=$1
    rm -f voxel-demo-0001.png
    "$demo" --load "$file" --benchmark >/dev/null 2>"$dir/stderr" &
    demo_pid=$!
    focus_demo_window 20
    sleep 0.3
    xdotool key p
    # Up to a minute: a machine running other tests reads slowly. The checks below say what was
    # missing.
    wait_for_load 60 || true
    xdotool key Escape
    status=0
    wait "$demo_pid" || status=$?
    demo_pid=0
    [ "$status" -eq 0 ] || { echo "the demo exited with $status" >&2; cat "$dir/stderr" >&2; exit 1; }
    saved=$(grep -n "saved ./voxel-demo-0001.png" "$dir/stderr" | cut -d: -f1)
    loaded=$(grep -n "benchmark: loaded" "$dir/stderr" | cut -d: -f1)
    [ -n "$saved" ] && [ -n "$loaded" ] || { echo "no picture, or no end of loading:" >&2; cat "$dir/stderr" >&2; exit 1; }
    [ "$saved" -lt "$loaded" ] || { echo "the picture came only after loading:" >&2; cat "$dir/stderr" >&2; exit 1; }
    # Some pixels are lit: the picture, decoded by FFmpeg to one grey byte a pixel, is not all
    # zeros. (Its size says nothing: a picture of few colours is written indexed, and small.)
    lit=$(ffmpeg -v error -i voxel-demo-0001.png -f rawvideo -pix_fmt gray - | tr -d '\000' | wc -c)
    [ "$lit" -gt 0 ] || { echo "$file: the picture taken while loading is black" >&2; exit 1; }
    echo "$(basename "$file"): a window drew $lit lit pixels before the cloud had loaded"
}

# Text, slow to read: a few seconds of loading, a point a line.
"$make_cloud" 6000000 ply-ascii >"$dir/big.ply"
shows "$dir/big.ply"
# XYZ is read through once to learn its columns before its first point is kept: meanwhile the
# window shows a thinned copy from across the file.
"$make_cloud" 6000000 xyz >"$dir/big.xyz"
shows "$dir/big.xyz"
