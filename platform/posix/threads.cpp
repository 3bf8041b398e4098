#include "platform/threads.h"

#include <pthread.h>

#include <cstdint>

#include "platform/posix/kernel_objects.h"
#include "platform/posix/thread_end.h"
#include "platform/posix/thread_objects.h"

namespace {

struct ThreadStart {
  ThreadProcedure procedure;
  void* argument;
  DWORD threadId;
  uint32_t self;
};

void* RunThread(void* raw) {
  const ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  kernel::AdoptThreadId(start.threadId);
  kernel::PrepareWaiter();
  start.procedure(start.argument);
  // The queue goes before the handle is signalled, so that a post after a satisfied wait on the
  // handle fails as a post to an ended thread.
  EndThreadMessageQueue();
  kernel::EndThreadObject(start.self);
  return nullptr;
}

}  // namespace

HANDLE BeginThread(ThreadProcedure procedure, void* argument) {
  if (procedure == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const DWORD threadId = kernel::NewThreadId();
  uint32_t self = 0;
  HANDLE handle = kernel::CreateThreadObject(threadId, &self);
  if (handle == nullptr) return nullptr;
  auto* start = new ThreadStart{procedure, argument, threadId, self};
  pthread_t thread;
  if (pthread_create(&thread, nullptr, RunThread, start) != 0) {
    delete start;
    kernel::EndThreadObject(self);
    CloseHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  pthread_detach(thread);
  return handle;
}
