#!/usr/bin/env bash
# Runs a Windows program of a cross build under Wine: the emulator of the CMake toolchain
# (cmake/mingw-i686.cmake), so that CTest and the tests' discovery run the .exe files.
#   scripts/wine-run.sh PROGRAM.exe [ARGUMENTS...]
# The Wine prefix is the build's own, BUILD/wine-prefix, where BUILD is the nearest directory
# above the program that holds a CMakeCache.txt; WINEPREFIX overrides it. A missing prefix is
# made first (32-bit). Nothing is written to the home directory. WINEDEBUG defaults to -all,
# so that Wine's own messages stay off the program's standard error.
set -euo pipefail
program=${1:?usage: wine-run.sh PROGRAM.exe [ARGUMENTS...]}

if [ -z "${WINEPREFIX:-}" ]; then
  dir=$(cd "$(dirname "$program")" && pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    echo "wine-run: $program is not in a build directory; set WINEPREFIX" >&2
    exit 2
  fi
  export WINEPREFIX="$dir/wine-prefix"
fi
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
# Wine's menu builder would write desktop menus into the home directory.
export WINEDLLOVERRIDES="winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
# Wine looks for a display and offers dialogs; the tests are headless.
unset DISPLAY WAYLAND_DISPLAY

# Tests run in parallel: one of them makes the prefix, the others wait for it.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then wineboot -i >/dev/null 2>&1; fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
