/*
 * Records the layer's calls in one list under a mutex while tracing is on. TraceCall checks the
 * flag before it touches the lock, then appends; the test thread starts the recording, copies it
 * or takes it away.
 */
#include "platform/testing/call_trace.h"

#include <atomic>
#include <mutex>

#include "platform/posix/kernel_objects.h"

namespace {

std::atomic<bool> g_tracing{false};

// Left to the process's end on purpose: a thread may still trace while the process exits.
struct Trace {
  std::mutex mutex;
  std::vector<TracedCall> calls;
};
Trace& TheTrace() {
  static Trace* trace = new Trace;
  return *trace;
}

}  // namespace

void StartCallTrace() {
  Trace& trace = TheTrace();
  {
    std::lock_guard<std::mutex> lock(trace.mutex);
    // Cleared before the flag goes up, so that no call of the new recording is erased.
    trace.calls.clear();
  }
  g_tracing.store(true, std::memory_order_release);
}

std::vector<TracedCall> StopCallTrace() {
  g_tracing.store(false, std::memory_order_release);
  Trace& trace = TheTrace();
  std::lock_guard<std::mutex> lock(trace.mutex);
  std::vector<TracedCall> calls;
  calls.swap(trace.calls);
  return calls;
}

std::vector<TracedCall> PeekCallTrace() {
  Trace& trace = TheTrace();
  std::lock_guard<std::mutex> lock(trace.mutex);
  return trace.calls;
}

void TraceCall(const char* name, uintptr_t subject) {
  if (!g_tracing.load(std::memory_order_relaxed)) return;
  const uint32_t thread = GetCurrentThreadId();
  Trace& trace = TheTrace();
  std::lock_guard<std::mutex> lock(trace.mutex);
  // The name is kept by pointer, so it must outlive the trace.
  trace.calls.push_back(TracedCall{name, subject, thread});
}
