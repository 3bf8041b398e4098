#!/usr/bin/env bash
# Loops the default recording device straight to the default playback device through the
# ALSA driver for 60 s, on a private PulseAudio server fed with a known signal, and prints the
# underrun and overrun counts. The played signal is also checked bit for bit.
#
# Usage: bench/alsa_underruns.sh [BUILD_DIR] [SECONDS]   (defaults: build, 60)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-60}
test_binary="$build/tests/platform/alsa_driver_test"
[ -x "$test_binary" ] || { echo "build $test_binary first" >&2; exit 2; }

source bench/live_server.sh ""

LIVEFX_LOOP_SECONDS=$seconds "$test_binary" \
  --gtest_filter=AlsaLoopThrough.PlaysTheRecordedSignalBitForBitAtTheRealRate 2>&1 |
  grep -E "loop-through:|xruns:|livefx:|OK|FAILED|Failure|breaks" || true
