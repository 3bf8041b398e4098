#pragma once

// The key state and the pause of the key loop as plain functions, so that they fit the plain
// function pointers of the portable code: on 32-bit Windows GetAsyncKeyState and Sleep are
// __stdcall and do not convert.

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/posix/win_types.h"
#endif

#include <cstdint>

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

// Whether the key state announces its changes through KeyChangeMark. On Linux every key that
// can go down arrives as a byte or a stop signal, so the key loop can sleep until one comes; the
// Windows keyboard state changes without a word and must be polled.
#if defined(_WIN32)
inline constexpr bool kKeyChangesAnnounced = false;
#else
inline constexpr bool kKeyChangesAnnounced = true;
#endif

// A wait without a time limit, for WaitForKeyChange.
inline constexpr DWORD kUntilKeyChange = 0xFFFFFFFF;

// A count that moves, before the new state can be read, whenever a key may have gone down or a
// request to end has come. Always 0 where changes are not announced. Any thread; no lock.
uint32_t KeyChangeMark();

// Sleeps until KeyChangeMark() differs from `mark`, at most `milliseconds` (kUntilKeyChange:
// no limit); a mark that has moved already returns at once. Where changes are not announced it
// is Sleep(milliseconds), and a wait without a limit is refused (it returns at once). Any
// thread; no lock, no allocation.
void WaitForKeyChange(uint32_t mark, DWORD milliseconds);
