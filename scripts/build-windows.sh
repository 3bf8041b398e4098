#!/usr/bin/env bash
# Cross-builds livefx for 32-bit Windows into build-windows/ (Release), with the MinGW-w64 tool
# chain of cmake/mingw-i686.cmake: build-windows/app/livefx.exe and the Windows tests, which
# CTest runs under Wine (scripts/wine-run.sh). Installs what is missing first (Debian 12, as
# root). Extra arguments go to CMake. The tests on real sound use the Linux build in build/
# (bash scripts/build.sh) for livefx-render and their driver.
#   bash scripts/build-windows.sh && ctest --test-dir build-windows
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out="$root/build-windows"

# Wine runs 32-bit programs through the i386 architecture; its sound reaches PulseAudio
# through winepulse, and the ALSA pulse plugin serves what goes through ALSA.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  apt-get update -qq
fi
bash scripts/install-deps.sh g++-mingw-w64-i686 wine wine32:i386 libasound2-plugins:i386 googletest

toolchain="$root/cmake/mingw-i686.cmake"
# The build runs Windows programs too (the tests' discovery), through scripts/wine-run.sh and
# the build's own prefix, never one in the home directory. The prefix is made here, once.
export WINEPREFIX="$out/wine-prefix"
mkdir -p "$out"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  bash scripts/wine-run.sh wineboot >/dev/null 2>&1
  wineserver -w
fi

# GoogleTest from Debian's sources, with the same tool chain and the same static runtime.
gtest_src=/usr/src/googletest
gtest_out="$out/googletest"
if [ ! -f "$gtest_out/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S "$gtest_src" -B "$gtest_out/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_out/install" \
    -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$gtest_out/build" -j"$(nproc)" >/dev/null
  cmake --install "$gtest_out/build" >/dev/null
fi

cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DLIVEFX_BUILD_BENCH=OFF -DGTest_DIR="$gtest_out/install/lib/cmake/GTest" \
  -DLIVEFX_HOST_BUILD="$root/build" "$@" >/dev/null
cmake --build "$out" -j"$(nproc)"
# Test discovery leaves a wineserver behind for a few seconds; the build ends without one.
wineserver -k 2>/dev/null || true
