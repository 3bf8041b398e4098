#pragma once

// The platform seam: everything the portable code (app/, stream/, tools/) uses of the
// operating system. On Windows these are the real services; on Linux the layer of
// platform/posix/ and platform/linux/, which declares the same types and calls over POSIX and
// ALSA.
//
// Who may call what. Every header under platform/ says which threads may call each function,
// in these words only:
//   main thread      the program's first thread: the console, the key loop, the stream's start
//                    and stop;
//   stream thread    the thread that drives the waveform devices (opens them, hands buffers
//                    over, closes them) and runs the block callback: StreamThread;
//   transfer thread  a device's own thread inside a Linux driver, which moves the handed-over
//                    buffers to and from the sound system and gives them back;
//   writer thread    the live program's one thread that may wait on the console: it writes
//                    the readout lines and the messages that the other threads hand it;
//   reopen thread    a lost device's own thread inside the Linux driver, which opens it again;
//   key reader thread  the Linux key state's thread, which turns standard input into presses;
//   any thread       any of these, or any other, at any time;
//   test thread      a test's own thread, driving the simulated driver.

// The order matters on Windows: mmsystem.h needs windows.h's types, mmreg.h needs mmsystem.h's.
// clang-format off
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#else
#include "platform/posix/win_types.h"
#include "platform/posix/kernel_objects.h"
#include "platform/posix/thread_messages.h"
#include "platform/posix/key_state.h"
#include "platform/posix/waveform.h"
#endif
// clang-format on

#include "platform/console.h"
#include "platform/key_input.h"
#include "platform/threads.h"
