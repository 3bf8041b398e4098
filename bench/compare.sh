#!/usr/bin/env bash
# Whole-process comparison of livefx-render with SoX on the same 10-minute stereo file.
#
#   bench/compare.sh [BUILD_DIR]      (default: build/)
#
# Makes a 10-minute 44100 Hz stereo 32-bit float WAV (pink noise left, a 440 Hz tone right),
# times each pair of commands with hyperfine and prints the median times, the time per frame
# and the ratio livefx / sox. The two programs do not compute the same effect: SoX's reverb
# and echo stand in as a peer that does comparable work on the same file. Not a test.
set -euo pipefail

build=${1:-build}
render="$(cd "$build" && pwd)/tools/livefx-render"
if [[ ! -x "$render" ]]; then
  echo "compare.sh: $render not found; build the livefx-render target first" >&2
  exit 1
fi
for tool in sox hyperfine jq; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

readonly seconds=600
readonly rate=44100
readonly frames=$((seconds * rate))
sox -n -r "$rate" -c 2 -b 32 -e floating-point in.wav synth "$seconds" pinknoise sine 440 vol 0.5

# The echo of livefx: 12237 samples at 44100 Hz (277 ms), each repeat at half the level.
readonly sox_echo="echo 0.8 0.9 277 0.5"

hyperfine --warmup 1 --runs 5 --export-json reverb.json \
  -n "livefx-render reverb" "'$render' --effect reverb --tail 0 in.wav livefx-reverb.wav" \
  -n "sox reverb" "sox in.wav sox-reverb.wav reverb"
hyperfine --warmup 1 --runs 5 --export-json delay.json \
  -n "livefx-render delay" "'$render' --effect delay --tail 0 in.wav livefx-delay.wav" \
  -n "sox $sox_echo" "sox in.wav sox-echo.wav $sox_echo"

median() { jq -r ".results[$2].median" "$1"; }

echo
echo "10-minute stereo file, $frames frames; median of 5 runs"
printf '%-10s %14s %14s %14s %14s %14s\n' effect "livefx s" "sox s" "livefx ns/fr" "sox ns/fr" \
  "livefx/sox"
for effect in reverb delay; do
  livefx=$(median "$effect.json" 0)
  sox=$(median "$effect.json" 1)
  awk -v e="$effect" -v l="$livefx" -v s="$sox" -v f="$frames" \
    'BEGIN { printf "%-10s %14.3f %14.3f %14.2f %14.2f %14.3f\n", e, l, s, l / f * 1e9,
             s / f * 1e9, l / s }'
done
