#pragma once

// Kernel objects of the Linux layer: auto-reset and manual-reset events, threads, the waits on
// them, and handles. Every handle is a reference to one object; CloseHandle drops it, and the
// object goes when its last reference does (a running thread holds one on itself, so closing a
// thread's handle never ends the thread, and the handle stays valid after the thread ends).
//
// Every call: any thread. SetEvent and the waits are the hand-over from the transfer threads
// to the stream thread: they allocate nothing and take no lock, except at a thread's first
// wait, which takes its waiter from a shared pool (threads of the layer do that at their start).

#include "platform/posix/win_types.h"

// security must be null; name must be null (named events are not supported). Returns null and
// sets the last error on failure.
HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits for any one of `count` events or threads (waitAll must be FALSE). Returns
// WAIT_OBJECT_0 + index of the lowest-numbered object that is signalled, and resets only that
// one if it is an auto-reset event; WAIT_TIMEOUT after `milliseconds`; WAIT_FAILED at once for
// a null or closed handle, a count of 0 or above MAXIMUM_WAIT_OBJECTS, or waitAll.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

void Sleep(DWORD milliseconds);

// Milliseconds of the monotonic clock, wrapping at 2^32 as the system's tick count does. Any
// thread.
DWORD GetTickCount();

// A thread's identifier, unique among live threads and never 0. 0 for a handle that is not a
// thread's (last error set).
DWORD GetThreadId(HANDLE thread);
DWORD GetCurrentThreadId();

BOOL CloseHandle(HANDLE handle);

DWORD GetLastError();
void SetLastError(DWORD error);
