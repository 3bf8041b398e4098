# Cross-build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686).
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
# The posix thread model: the default win32 model of these compilers has no std::thread or
# std::mutex, and the machine's alternatives stay as they are.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(LIVEFX_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${LIVEFX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LIVEFX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LIVEFX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LIVEFX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: the programs need no DLL beyond the system's (KERNEL32, USER32, WINMM,
# msvcrt); the compiler's libstdc++, libgcc and winpthread DLLs are not on a Windows machine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Programs built here run through Wine (tests, and test discovery at build time).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
