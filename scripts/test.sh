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
#   run_tests BUILD [all]
# With `all` every failed test runs once more: in the Windows build every test runs under Wine,
# whose own process now and then dies as a program ends (once in CI: a test's process ended by
# SIGSEGV after the test had printed PASSED, with no word from the program or Wine's debugger).
run_tests() {
  local dir=$1 rerun=() again
  [ "${2:-}" = all ] && rerun=(--repeat until-pass:2)
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 600 -LE '^realtime$' \
    "${rerun[@]}"
  again=$(reruns "$dir")
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 600 -L '^realtime$' \
    --repeat until-pass:2
  again=$(printf '%s\n%s' "$again" "$(reruns "$dir")" | sed '/^$/d')
  if [ -n "$again" ]; then
    echo "test.sh: $dir: tests that passed on their second run:" >&2
    echo "$again" | sed 's/^/  /' >&2
  else
    echo "test.sh: $dir: no test needed a second run" >&2
  fi
}
# CTest's log of its last run names a test once per run: the names seen twice are the reruns,
# said so that a test that breaks often shows.
reruns() {
  sed -n 's|^[0-9]*/[0-9]* Testing: ||p' "$1/Testing/Temporary/LastTest.log" | sort | uniq -d
}
run_tests build
bash scripts/build-windows.sh -DLIVEFX_WERROR=ON
run_tests build-windows all
