#!/usr/bin/env bash
# Builds the tests with a sanitizer (thread, or address with undefined behaviour) into
# build-SANITIZER/ and runs the tests that need no sound server. Any report fails the run.
# Warnings are the plain build's to check: some sanitizer builds warn falsely inside the
# standard library.
#   bash scripts/sanitize.sh thread|address
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?usage: sanitize.sh thread|address}
dir="build-$kind"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIVEFX_WERROR=OFF \
  -DLIVEFX_BUILD_BENCH=OFF -DLIVEFX_BUILD_MAN=OFF -DLIVEFX_SANITIZE="$kind" >/dev/null
cmake --build "$dir" -j"$(nproc)"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Left out by label (tests/CMakeLists.txt): the tests on real sound or in real time, those
# that load the plugin into the hosts (lv2apply, lv2file, jalv), which are programs of a plain
# build and cannot load a sanitized plugin (the tests' own liblilv host runs here), and the
# packages, which are made of plain builds.
# ThreadSanitizer holds a signal back until the thread that takes it next enters its run-time,
# so the pseudo-terminal tests, which time their signals, run in the other builds only.
skip="sound|realtime|plugin_hosts|package"
[ "$kind" = thread ] && skip="$skip|terminal_signals"
ctest --test-dir "$dir" -j"$(nproc)" --timeout 600 --output-on-failure -LE "^($skip)\$"
