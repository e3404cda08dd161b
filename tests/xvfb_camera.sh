#!/usr/bin/env bash
# The camera in a real X11 window on a private Xvfb, driven by xdotool as a person would: pause
# the turn, save pictures with P, drag with the left button (orbit) and the right one (pan),
# turn the wheel (zoom), R back to the start, resize the window, Escape. A picture saved without
# moving the camera must equal the one before it; after every camera input it must differ. A
# resized window draws at its new size (rounded down to even) at once, and keeps the camera. Each
# P saves the frame on the screen as it was pressed.
set -euo pipefail
source "$(dirname "$0")/xvfb_server.sh"
demo=$(realpath "$1")
start_window_test
"$demo" >/dev/null 2>"$dir/stderr" &
demo_pid=$!
focus_demo_window 20
xdotool mousemove --window "$window" 400 300

same() { cmp -s "$1" "$2" || { echo "$1 and $2 differ, but nothing moved" >&2; exit 1; }; }
differ() { ! cmp -s "$1" "$2" || { echo "$1 and $2 are the same after $3" >&2; exit 1; }; }

xdotool key space # the turn stops
sleep 0.3
picture
a=$last
picture
b=$last
same "$a" "$b"
xdotool mousedown 1 mousemove_relative --sync 80 30 mouseup 1
picture
c=$last
differ "$b" "$c" "a left drag"
xdotool mousedown 3 mousemove_relative --sync 40 -25 mouseup 3
picture
d=$last
differ "$c" "$d" "a right drag"
xdotool click 4 click 4 click 4
picture
e=$last
differ "$d" "$e" "the wheel"
picture
f=$last
same "$e" "$f"
xdotool key r
picture
g=$last
differ "$f" "$g" "R"
# The size of a PNG, from its header: "W H".
xdotool windowsize "$window" 641 481
picture
h=$last
[ "$(size_of "$h")" = "640 480" ] || { echo "after a resize to 641x481 the picture is $(size_of "$h")" >&2; exit 1; }
xdotool windowsize "$window" 800 600
picture
i=$last
[ "$(size_of "$i")" = "800 600" ] || { echo "after a resize back the picture is $(size_of "$i")" >&2; exit 1; }
same "$g" "$i"
# Each P saves its own picture, of the frame on the screen when it was pressed, whatever comes
# after it before the next frame is drawn: P, a resize, an arrow and P again while the demo is
# stopped, as they would come during one slow frame. Then the next frame takes them up.
kill -STOP "$demo_pid"
xdotool key p windowsize "$window" 641 481 key Right key p
kill -CONT "$demo_pid"
for n in 1 2; do
    saved=$((saved + 1))
    last=$(printf 'voxel-demo-%04d.png' "$saved")
    for _ in $(seq 100); do
        [ -s "$last" ] && break
        sleep 0.05
    done
    [ -s "$last" ] || { echo "P pressed twice during a frame did not save $last" >&2; exit 1; }
    same "$i" "$last"
done
picture
[ "$(size_of "$last")" = "640 480" ] || { echo "after P, resize, P the picture is $(size_of "$last")" >&2; exit 1; }
xdotool key Escape
status=0
wait "$demo_pid" || status=$?
demo_pid=0
[ "$status" -eq 0 ] || { echo "the demo exited with $status" >&2; exit 1; }
echo "camera in a window: $saved pictures, each as it should be"
