#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <cstdint>

#include "platform/posix/kernel_objects.h"
#include "platform/posix/thread_end.h"
#include "platform/posix/thread_objects.h"
#include "platform/testing/call_trace.h"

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
  TraceCall("BeginThread", reinterpret_cast<uintptr_t>(argument));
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

void EnterAudioPriority() {
  // Below the priorities that sound servers and JACK give their own threads (5 to 20 and up),
  // above every normal thread.
  constexpr int kAudioPriority = 4;
  int priority = kAudioPriority;
  rlimit limit{};
  // Without privilege the soft limit is the highest priority allowed; with it, the limit does
  // not apply and the first attempt succeeds.
  if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur > 0 && limit.rlim_cur < static_cast<rlim_t>(priority)) {
    priority = static_cast<int>(limit.rlim_cur);
  }
  const sched_param param{priority};
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);  // refused: stays as it is
}
