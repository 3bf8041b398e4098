#pragma once

// The writer thread: the one thread of the live program that may wait on the console.
//
//   stream thread --g_readoutQueue--> writer thread --WriteReadout--> standard output
//   stream, transfer threads --PostConsoleMessage--> writer thread --> standard error
//
// It writes each readout line that the block processor hands over (kReadoutFormat,
// effects/readout_format.h), one for every block as long as the console keeps up; when it does
// not, the block processor drops lines and the sound goes on. It also
// writes the messages that threads on the audio path post (a device that failed). A terminal
// that stops taking output (Ctrl-S) or a pipe that nobody reads holds up this thread alone.

#include <cstdio>

#include "platform/platform.h"

// The writer sleeps until there is something to write: g_readoutQueue wakes it after each line
// handed over, so each line goes out on its own, one write per block, with no wake-up in
// between; PostBanner and the finish wake it too. Messages wake nobody: they go out with the
// next line, or after at most this long when no line comes (a stream that does not run).
inline constexpr DWORD kWriterIdleMs = 1000;
// The longest the end of the program waits for the writer to put out what is left.
inline constexpr DWORD kWriterFinishMs = 500;

// Starts the writer thread: readout lines to `output`, messages to `messages`. False when no
// thread can be made (nothing is then written). Main thread, before the stream starts.
bool StartReadoutWriter(std::FILE* output, std::FILE* messages);

// Hands `text` (kept by pointer) to the writer thread, which writes it to `output` before any
// readout line, so that a console that takes no output holds up neither the start nor the
// sound. Without a writer thread it is written here. Main thread, once, before the stream
// starts.
void PostBanner(const char* text);

// After the stream thread has ended: the writer writes the lines still waiting, ends the last
// readout line with a line feed when `output` is a terminal (so that the shell's prompt does
// not overwrite it; redirected output is left as it was), flushes `output`, writes the
// waiting messages and ends. True when it ended within `timeoutMs`; false when the console
// holds it up, and the program must then end without waiting on the console (ExitNow). May be
// called again after a false. Main thread.
bool FinishReadoutWriter(DWORD timeoutMs);
