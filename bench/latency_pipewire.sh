#!/usr/bin/env bash
# Round-trip latency in Normal on a private PipeWire session (scripts/pipewire-server.sh), whose
# ALSA default is PipeWire's plugin: clicks whose player is linked to both livefx_in and
# livefx_out reach livefx_out twice, straight and through the program, and one recording of
# livefx_out times the gap by the graph's clock. The same for `sox -d -d`, as a peer. The
# session's folder (with the plugin unpacked once) is BUILD_DIR/pipewire-bench. A benchmark, not
# a test.
#
#   bash bench/latency_pipewire.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
livefx=$build/app/livefx
[ -x "$livefx" ] || { echo "build livefx first ($build/app/livefx)" >&2; exit 1; }
session=$build/pipewire-bench
trap 'bash scripts/pipewire-server.sh stop "$session" >/dev/null 2>&1' EXIT
while IFS= read -r line; do export "$line"; done < <(bash scripts/pipewire-server.sh start "$session")
python3 bench/live_probe.py latency-pipewire "$livefx"
AUDIODRIVER=alsa python3 bench/live_probe.py latency-pipewire "$(command -v sox)" -q -d -d
