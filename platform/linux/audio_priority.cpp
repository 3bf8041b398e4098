#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include "platform/threads.h"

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
