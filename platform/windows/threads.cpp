// Thread creation on Windows: the C runtime's _beginthreadex, so that the runtime's per-thread
// state is set up for the new thread.

#include "platform/threads.h"

#include <process.h>

#include <new>

namespace {

struct ThreadStart {
  ThreadProcedure procedure;
  void* argument;
};

// The system may start a thread with its stack aligned to 4 bytes only, and the SSE code of the
// thread keeps 16-byte values on it.
__attribute__((force_align_arg_pointer)) unsigned __stdcall RunThread(void* raw) {
  const ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.procedure(start.argument);
  return 0;
}

}  // namespace

HANDLE BeginThread(ThreadProcedure procedure, void* argument) {
  if (procedure == nullptr) return nullptr;
  auto* start = new (std::nothrow) ThreadStart{procedure, argument};
  if (start == nullptr) return nullptr;
  const uintptr_t thread = _beginthreadex(nullptr, 0, RunThread, start, 0, nullptr);
  if (thread == 0) {
    delete start;
    return nullptr;
  }
  return reinterpret_cast<HANDLE>(thread);
}

void EnterAudioPriority() {
  // The multimedia class scheduler's "Pro Audio" task, from avrt.dll where the system has it
  // (loaded here, so that livefx.exe starts without it); a time-critical priority otherwise.
  using SetTask = HANDLE(WINAPI*)(LPCSTR, LPDWORD);
  HMODULE avrt = LoadLibraryA("avrt.dll");
  const auto setTask = avrt != nullptr ? reinterpret_cast<SetTask>(reinterpret_cast<void*>(
                                             GetProcAddress(avrt, "AvSetMmThreadCharacteristicsA")))
                                       : nullptr;
  DWORD taskIndex = 0;
  if (setTask != nullptr && setTask("Pro Audio", &taskIndex) != nullptr) return;
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
}
