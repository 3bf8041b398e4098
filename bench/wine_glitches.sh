#!/usr/bin/env bash
# Counts the glitches of the Windows stream under Wine: RUNS runs of SECONDS each of the stream
# probe on the private sound server, each compared bit for bit with livefx-render's output
# between glitches. Prints each run's glitches and the total per minute. Needs both builds:
# bash scripts/build.sh && bash scripts/build-windows.sh
# With WINEDEBUG=+pulse in the environment, each run also counts the underflows that Wine's
# pulse backend traced; the server's own count of underruns of the probe's playback stream
# ("Implicit underrun", at the server's debug log level) is always printed.
#   bash bench/wine_glitches.sh [RUNS [SECONDS]]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
seconds=${2:-30}
root=$(pwd)
bench_cleanup() { WINEPREFIX="$root/build-windows/wine-prefix" wineserver -k 2>/dev/null || true; }
export SOUND_SERVER_LOG_LEVEL=debug
source bench/live_server.sh ""
trace=${WINEDEBUG:-}
export WINEPREFIX="$root/build-windows/wine-prefix" WINEDEBUG=${WINEDEBUG:--all}
export LIVEFX_WINDOWS_KEEP=1
export WINE_RUN="$root/scripts/wine-run.sh" LIVEFX_RENDER="$root/build/tools/livefx-render"
export LIVEFX_EXE="$root/build-windows/app/livefx.exe"
export SEND_KEYS_EXE="$root/build-windows/tests/windows/send_keys.exe"
export STREAM_PROBE_EXE="$root/build-windows/tests/windows/stream_probe.exe"
export LIVEFX_STREAM_SECONDS="$seconds"
total=0
for run in $(seq "$runs"); do
  logged=$(wc -l <"$server_dir/server.log")
  out=$(build/tests/windows/windows_live_test \
    --gtest_filter=WindowsLive.TheStreamThreadPlaysTheEffectsOutputAndStopsWithEverythingReleased) || true
  line=$(grep -E '^(glitches:|Reverb:|blocks held)' <<<"$out" | tr '\n' ' ') || true
  kept=$(sed -n 's/^files kept in //p' <<<"$out")
  underruns=$(tail -n +"$((logged + 1))" "$server_dir/server.log" | grep "Implicit underrun" |
    grep -vc silence) || true
  underflows=-
  if [ -n "$trace" ] && [ -n "$kept" ]; then underflows=$(grep -c "Underflow" "$kept/err.txt") || true; fi
  [ -n "$kept" ] && rm -rf "$kept"
  n=$(sed -n 's/.*glitches: \([0-9]*\) in.*/\1/p' <<<"$line")
  echo "run $run: $line server underruns: $underruns; Wine underflows: $underflows"
  total=$((total + ${n:-0}))
done
awk -v t="$total" -v r="$runs" -v s="$seconds" \
  'BEGIN { printf "total: %d glitches in %d runs of %d s: %.2f per minute\n", t, r, s, t * 60 / (r * s) }'
