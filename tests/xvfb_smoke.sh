#!/usr/bin/env bash
# Runs the demo in a real X11 window on a private Xvfb server and expects a clean exit.
set -euo pipefail
source "$(dirname "$0")/xvfb_server.sh"
demo=$1
shift
dir=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$dir"' EXIT
start_xvfb "$dir"
"$demo" "$@"
