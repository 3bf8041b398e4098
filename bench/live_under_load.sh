#!/usr/bin/env bash
# livefx in Normal for SECONDS (default 60) on the private sound server, fed with a
# counter-coded signal, while twice as many busy loops as cores run; prints the underruns and
# overruns livefx counted and the holes in the recording of what it played (silent runs and
# jumps in the counter). Loads the whole machine: run it sparingly. A benchmark, not a test.
#
#   bash bench/live_under_load.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/live_server.sh "${1:-build}"
probe load "$livefx" "${2:-60}"
