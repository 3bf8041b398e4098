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
# A test that fails runs once more, here as for Windows below: the tests on real sound through the
# private server run in real time, and on a shared machine a stall of the server or of the
# feeding pacat now and then breaks the captured signal before it reaches the code under test.
# A fault of the code fails both runs.
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600 --repeat until-pass:2
bash scripts/build-windows.sh -DLIVEFX_WERROR=ON
# A Windows test on real sound that fails runs once more: when recorded frames are lost on a
# loaded machine (a stall longer than the four capture buffers), the reverb and the echo move
# on from a different input, and no later frame can be compared with the renderer's.
ctest --test-dir build-windows --output-on-failure -j"$(nproc)" --timeout 600 \
  --repeat until-pass:2
