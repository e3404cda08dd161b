#!/usr/bin/env bash
# A turntable in a real X11 window plays at --fps, to be watched, where a headless one draws as
# fast as it can: 20 frames at 10 a second take at least the 19 intervals between them, 1.9 s,
# where the whole run unpaced takes well under one. Only a lower bound is checked; a busy
# machine can only make the run longer.
set -euo pipefail
source "$(dirname "$0")/xvfb_server.sh"
demo=$1
dir=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$dir"' EXIT
start_xvfb "$dir"
elapsed() {
    local start end
    start=$(date +%s%N)
    "$demo" "$@" >/dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}
window=$(elapsed --turntable 20 --fps 10 --view iso)
[ "$window" -ge 1900 ] || { echo "20 frames at 10 a second took $window ms in a window" >&2; exit 1; }
echo "a windowed turntable of 20 frames at 10 a second took $window ms"
