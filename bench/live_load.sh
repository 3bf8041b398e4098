#!/usr/bin/env bash
# Load of the live program: runs livefx for SECONDS (default 60) on the private sound server
# with noise playing into its input, and reports its CPU time per second of audio and the
# underruns and overruns its devices counted; then the same for `sox -d -d reverb` over the
# same server. A benchmark, not a test.
#
#   bash bench/live_load.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-60}
dir=$(mktemp -d)
bench_cleanup() {
  rm -rf "$dir"
}
source bench/live_server.sh "$build"

start_feeder "$seconds" "$dir"

cpu_seconds() {  # user + system time from a /usr/bin/time -v report
  awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.3f", s }' "$1"
}
count() {  # sum of the numbers before WORD in a file
  { grep -Eo "[0-9]+ $2" "$1" || true; } | awk '{ s += $1 } END { print s + 0 }'
}

# livefx reads keys from standard input: a pipe that sends Escape after the run.
(sleep "$seconds"; printf '\033'; sleep 8) |
  /usr/bin/time -v -o "$dir/livefx.time" "$livefx" >/dev/null 2>"$dir/livefx.err"
livefx_cpu=$(cpu_seconds "$dir/livefx.time")
livefx_under=$(count "$dir/livefx.err" underrun)
livefx_over=$(count "$dir/livefx.err" overrun)

AUDIODRIVER=alsa timeout -s INT "$seconds" /usr/bin/time -v -o "$dir/sox.time" \
  sox -q -d -d reverb >/dev/null 2>"$dir/sox.err" || true
sox_cpu=$(cpu_seconds "$dir/sox.time")
sox_under=$(grep -ci 'under-*run' "$dir/sox.err" || true)
sox_over=$(grep -ci 'over-*run' "$dir/sox.err" || true)

awk -v s="$seconds" -v lc="$livefx_cpu" -v sc="$sox_cpu" \
  -v lu="$livefx_under" -v lo="$livefx_over" -v su="$sox_under" -v so="$sox_over" 'BEGIN {
  printf "%-22s %12s %14s %10s %10s\n", "program", "cpu s", "cpu % of core", "underruns", "overruns"
  printf "%-22s %12.3f %14.3f %10d %10d\n", "livefx", lc, 100 * lc / s, lu, lo
  printf "%-22s %12.3f %14.3f %10d %10d\n", "sox -d -d reverb", sc, 100 * sc / s, su, so
  if (sc > 0) printf "livefx / sox CPU: %.3f\n", lc / sc
}'
