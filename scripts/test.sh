#!/usr/bin/env bash
# Installs what the tests need, checks the formatting, builds everything with warnings as errors
# and runs every test through CTest: the Linux build in build/, then the Windows build in
# build-windows/ under Wine. The tests that need real sound start and stop a private
# PulseAudio server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-format.sh
bash scripts/build.sh -DLIVEFX_WERROR=ON
# Every test runs once; a failed test of the label realtime runs once more. Those run in real
# time against a sound server, JACK, PipeWire or Wine's waveform service, and on a shared machine
# a stall of the server or of the feeding pacat now and then breaks the captured signal before
# it reaches the code under test (for Wine: recorded frames lost in a stall longer than the four
# capture buffers, after which nothing can be compared with the renderer). A fault of the code
# fails both runs. The real-time tests run after the rest, on a quieter machine.
run_tests() {
  local dir=$1
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 600 -LE '^realtime$'
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 600 -L '^realtime$' \
    --repeat until-pass:2
  # CTest's log names a test once per run: the names seen twice are the reruns, said here so
  # that a test that breaks often shows.
  local log="$dir/Testing/Temporary/LastTest.log" again
  again=$(sed -n 's|^[0-9]*/[0-9]* Testing: ||p' "$log" | sort | uniq -d)
  if [ -n "$again" ]; then
    echo "test.sh: $dir: real-time tests that passed on their second run:" >&2
    echo "$again" | sed 's/^/  /' >&2
  else
    echo "test.sh: $dir: no real-time test needed a second run" >&2
  fi
}
run_tests build
bash scripts/build-windows.sh -DLIVEFX_WERROR=ON
run_tests build-windows
