#pragma once

// Thread creation, the one piece of the language runtime's threading that the program uses.
// On Windows it is the C runtime's thread creation; on Linux a thread of the layer.

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/posix/win_types.h"
#endif

using ThreadProcedure = void (*)(void* argument);

// Starts a thread with the default stack size that runs procedure(argument) and returns a
// handle to it at once, without waiting for the thread to begin. The handle stays valid after
// the thread has ended, until CloseHandle; waiting on it returns when the thread has ended.
// Returns null when the thread cannot be created. Any thread.
HANDLE BeginThread(ThreadProcedure procedure, void* argument);

// Asks the system to run the calling thread as one that moves sound: real-time scheduling on
// Linux (SCHED_FIFO, where root or RLIMIT_RTPRIO grants it; threads that the caller starts
// afterwards, a library's included, inherit it), the multimedia class scheduler's "Pro Audio"
// task or a time-critical priority on Windows. Where the system does not grant it the thread
// stays at normal priority, silently. Any thread; the stream thread and the transfer threads
// call it first thing.
void EnterAudioPriority();
