#pragma once

// The key state and the pause of the key loop as plain functions, so that they fit the plain
// function pointers of the portable code: on 32-bit Windows GetAsyncKeyState and Sleep are
// __stdcall and do not convert.

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/posix/win_types.h"
#endif

// The bit of a key state that says the key is down (bit 15).
inline constexpr SHORT kKeyDownBit = static_cast<SHORT>(0x8000);

// GetAsyncKeyState(virtualKey): kKeyDownBit set while the key is down. Each platform also
// reads its own requests to end the program as Escape down (Linux: SIGINT, SIGTERM, SIGHUP;
// Windows: the console's Ctrl-C, Ctrl-Break and close). Any thread; the first call sets up
// what reads them, every later call takes no lock and allocates nothing.
SHORT ReadKeyState(int virtualKey);

// Sets up what ReadKeyState reads, as its first call would: on Linux the signal policy, key
// mode on a terminal and the thread that reads it; on Windows the console's control handler.
// Main thread, before the first output, so that a console that holds the output up cannot
// hold up a request to end as well. Later calls do nothing.
void StartKeyInput();

// Sleep(milliseconds). Any thread.
void PauseFor(DWORD milliseconds);
