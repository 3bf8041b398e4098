#pragma once

// Key state of the Linux layer, read from the terminal on standard input.
//
// Unlike the Windows key state, which reads the keyboard itself, this one sees only bytes that
// reach standard input: keys act only while the program's terminal has the focus, there is no
// key-up (a key typed reads as down for a short while, long enough to be seen by any poll that
// runs every 16 ms, and held keys repeat at the terminal's rate), and the keypad digits cannot
// be told from the main digits when the terminal sends the same bytes for both.
//
// The first call starts the reader: a terminal goes into non-canonical, no-echo mode and is
// restored on every way out (normal exit, SIGINT, SIGTERM, SIGHUP, SIGQUIT, a fault such as
// SIGSEGV or SIGABRT) and while the program is suspended (Ctrl-Z). A lone Escape
// byte is Escape; the escape sequences of arrow and function keys are not. Standard input that
// is not a terminal (a pipe) is read the same way; its end changes nothing.
//
// SIGINT, SIGTERM and SIGHUP press Escape (it then reads as down for good), so that a program
// that stops on Escape stops the same way on them; a second such signal restores the terminal
// and ends the process by that signal. SIGQUIT restores the terminal and ends the process.

#include "platform/linux/win_types.h"

inline constexpr int VK_ESCAPE = 0x1B;

// Bit 15 (0x8000) set while the key reads as down. Any thread; no lock, no allocation.
SHORT GetAsyncKeyState(int virtualKey);
