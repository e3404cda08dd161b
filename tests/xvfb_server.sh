# Sourced by the window tests. start_xvfb DIR starts a private Xvfb server, keeping its files in
# DIR, sets `server` to its process and exports DISPLAY. Xvfb writes its display number to
# -displayfd only once it accepts clients, so there is no race between the server coming up and
# the demo connecting; -noreset keeps it from cycling while the demo connects.
start_xvfb() {
    local dir=$1
    exec 3>"$dir/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >"$dir/xvfb.log" 2>&1 &
    server=$!
    exec 3>&-
    for _ in $(seq 100); do
        [ -s "$dir/display" ] && break
        kill -0 "$server" 2>/dev/null || { cat "$dir/xvfb.log" >&2; exit 1; }
        sleep 0.1
    done
    [ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
    DISPLAY=:$(head -n1 "$dir/display")
    export DISPLAY
}

# focus_demo_window SECONDS waits up to SECONDS for the demo's window to be mapped (keys reach
# only a mapped window: one found before it is mapped would lose the first of them), sets
# `window` to it and gives it the focus.
focus_demo_window() {
    window=$(timeout "$1" xdotool search --sync --onlyvisible --class voxel-demo | head -n1)
    timeout 10 xdotool windowfocus --sync "$window" 2>/dev/null || true
}

# start_window_test makes a scratch directory, `dir`, starts a private Xvfb keeping its files
# there and enters "$dir/run", where the demo's pictures land. On exit it stops the program whose
# process is in `demo_pid` (0 for none), then the server, and removes the directory.
start_window_test() {
    dir=$(mktemp -d)
    demo_pid=0
    trap '[ "$demo_pid" -eq 0 ] || kill "$demo_pid" 2>/dev/null || true; kill "$server" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$dir"' EXIT
    start_xvfb "$dir"
    mkdir "$dir/run"
    cd "$dir/run"
}

# picture [SECONDS] waits SECONDS (0.3 unless given) for the last input to reach a drawn frame,
# presses P, and waits for the picture the demo saves in the run directory, voxel-demo-NNNN.png,
# counted in `saved` and named in `last`. A picture not saved ends the test with the demo's
# messages.
saved=0
last=
picture() {
    saved=$((saved + 1))
    last=$(printf 'voxel-demo-%04d.png' "$saved")
    sleep "${1:-0.3}"
    xdotool key p
    for _ in $(seq 100); do
        [ -s "$last" ] && return
        sleep 0.05
    done
    echo "P did not save $last" >&2
    cat "$dir/stderr" >&2
    exit 1
}

# size_of PNG prints the picture's width and height, from its header.
size_of() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }'; }

# wait_for_load SECONDS waits up to SECONDS for the demo to say on its standard error, in
# "$dir/stderr" (it runs with --benchmark), that its clouds have loaded; fails if they have not.
wait_for_load() {
    local _
    for _ in $(seq $(($1 * 20))); do
        grep -q "benchmark: loaded" "$dir/stderr" && return 0
        sleep 0.05
    done
    return 1
}
