#!/usr/bin/env bash
# Sourced by the live benchmarks: starts a private sound server for the rest of the script
# and stops it on exit. Sets $livefx (BUILD_DIR/app/livefx, BUILD_DIR from $1, default build).
build=${1:-build}
livefx="$(cd "$build" 2>/dev/null && pwd)/app/livefx"
[ -x "$livefx" ] || { echo "build livefx first ($build/app/livefx)" >&2; exit 1; }
server_dir=$(mktemp -d "${TMPDIR:-/tmp}/livefx-bench-server.XXXXXX")
trap 'bash scripts/sound-server.sh stop "$server_dir" >/dev/null 2>&1; rm -rf "$server_dir"' EXIT
while IFS= read -r line; do export "$line"; done < <(bash scripts/sound-server.sh start "$server_dir")
probe() { python3 bench/live_probe.py "$@"; }
