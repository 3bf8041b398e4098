#!/usr/bin/env bash
# The readout against a console that stops taking output, on the private sound server:
# silence recorded while livefx's terminal is stopped with Ctrl-S for SECONDS (default 10), the
# time Escape takes then, and the time SIGTERM takes with standard output a pipe that is never
# read and a FIFO whose reader is stopped. A benchmark, not a test.
#
#   bash bench/console_stall.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/live_server.sh "${1:-build}"
probe stall "$livefx" "${2:-10}"
probe escape-stalled "$livefx"
probe sigterm-pipe "$livefx"
probe sigterm-fifo "$livefx"
