#!/usr/bin/env bash
# A stalled device and the end of the sound at quit, on the private sound server: livefx with
# the server stopped by SIGSTOP (blocks per second meanwhile, the time Escape takes), and how
# much of what livefx processed before Escape is heard. A benchmark, not a test.
#
#   bash bench/device_stall.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/live_server.sh "${1:-build}"
probe quit "$livefx"
probe server-stop "$livefx"
