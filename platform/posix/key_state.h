#pragma once

// Key state of the Linux layer, read from the bytes of standard input (a terminal in key mode,
// platform/posix/terminal.h, or a pipe). A key typed reads as down for a short while, long
// enough for any poll every 16 ms to see it; there is no key-up. A lone Escape byte is Escape,
// the escape sequences of arrow and function keys are no keys; a digit or letter byte is its
// key: the digits and capital letters are their own virtual-key codes, a small letter presses
// the key of its capital. Escape also reads as down, for good, after SIGINT, SIGTERM or SIGHUP.
// In the terminal's background no byte is read: they are the shell's.

#include "platform/posix/win_types.h"

inline constexpr int VK_ESCAPE = 0x1B;

// Bit 15 (0x8000) set while the key reads as down. Any thread. The first call starts the
// reader: the terminal goes into key mode and a thread of the layer reads standard input; every
// later call takes no lock and allocates nothing.
SHORT GetAsyncKeyState(int virtualKey);
