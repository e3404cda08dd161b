#!/usr/bin/env bash
# A video recorded from a real X11 window keeps the size it was opened at: the window resized
# while a turntable plays into an MP4 draws on at its old size, and the video holds every frame
# at that size. Skipped (77) without ffprobe or a build with video.
set -euo pipefail
source "$(dirname "$0")/xvfb_server.sh"
demo=$(realpath "$1")
command -v ffprobe >/dev/null || { echo "no ffprobe"; exit 77; }
[ -e "$(dirname "$demo")/libvoxel-video.so" ] || { echo "this build has no video"; exit 77; }
start_window_test
# A turntable in a window plays at --fps: 90 frames at 30 a second, three seconds.
"$demo" --turntable 90 --view iso --output "$dir/turn.mp4" >/dev/null 2>"$dir/stderr" &
demo_pid=$!
focus_demo_window 20
sleep 0.5
xdotool windowsize "$window" 641 481
picture # P: the frame on the screen after the resize
[ "$(size_of "$last")" = "800 600" ] || { echo "resized while recording, the picture is $(size_of "$last")" >&2; exit 1; }
status=0
wait "$demo_pid" || status=$?
demo_pid=0
[ "$status" -eq 0 ] || { echo "the demo exited with $status" >&2; cat "$dir/stderr" >&2; exit 1; }
probed=$(ffprobe -v error -count_frames -show_entries stream=width,height,nb_read_frames \
    -of csv=p=0 "$dir/turn.mp4")
[ "$probed" = "800,600,90" ] || { echo "the video is $probed, not 800,600,90" >&2; exit 1; }
echo "a window resized while recording wrote its 90 frames at 800x600"
