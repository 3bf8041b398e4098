#!/usr/bin/env bash
# Round-trip latency in Normal on the private sound server: clicks played into a sink that
# combines livefx_in and livefx_out reach livefx_out twice, straight and through the program,
# and one recording of livefx_out.monitor times the gap by the server's clock. The same for
# `sox -d -d` over the same ALSA default device, as a peer. A benchmark, not a test.
#
#   bash bench/latency.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/live_server.sh "${1:-build}"
probe latency "$livefx"
AUDIODRIVER=alsa probe latency "$(command -v sox)" -q -d -d
