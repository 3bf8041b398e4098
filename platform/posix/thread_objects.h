#pragma once

// What the thread creation of the Linux layer needs from its kernel objects: a thread object
// in the handle table, the calling thread's identifier and its waiter. Private to the layer;
// any thread, as each function says.

#include <cstdint>

#include "platform/posix/win_types.h"

namespace kernel {

// A fresh thread identifier, never 0 and never handed out before.
DWORD NewThreadId();

// Makes `threadId` the calling thread's identifier. A new thread calls it on itself first
// thing, before anything asks for GetCurrentThreadId().
void AdoptThreadId(DWORD threadId);

// Creates an unsignalled thread object with two references: the returned handle's and the
// thread's own, which *self names for EndThreadObject. Null (last error set) when the table is
// full.
HANDLE CreateThreadObject(DWORD threadId, uint32_t* self);

// The thread has ended: signals its object and drops the thread's own reference.
void EndThreadObject(uint32_t self);

// Gets the calling thread's waiter now, so that its first wait neither locks nor allocates.
void PrepareWaiter();

}  // namespace kernel
