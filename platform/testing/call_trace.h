#pragma once

// A trace of the layer's calls, for tests that check the order in which a component calls the
// platform. Off by default: a call then costs one relaxed atomic load. While on, every call of
// the layer's public functions is recorded with its name, one argument that identifies what it
// acts on (the handle or header address, the milliseconds of Sleep, the message of a post) and
// the calling thread. While on, each traced call takes the trace's lock and may allocate, so the
// layer's "no lock, no allocation" contracts hold with the trace off.

#include <cstdint>
#include <vector>

struct TracedCall {
  const char* name;  // the function's name, e.g. "waveInAddBuffer"
  uintptr_t subject;
  uint32_t threadId;  // GetCurrentThreadId() of the caller
};

// Test thread.
void StartCallTrace();
std::vector<TracedCall> StopCallTrace();
// The calls recorded so far, tracing going on. Test thread.
std::vector<TracedCall> PeekCallTrace();

// Used by the layer's functions. Any thread.
void TraceCall(const char* name, uintptr_t subject);
