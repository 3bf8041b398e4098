#pragma once

// Whether this process may ask for real-time scheduling at all (root, or RLIMIT_RTPRIO), found
// out on a thread of its own so that the test thread's scheduling stays as it was. Linux only.

#include <pthread.h>
#include <sched.h>

#include <thread>

inline bool RealTimeGranted() {
  bool granted = false;
  std::thread([&granted] {
    const sched_param param{1};
    granted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
  }).join();
  return granted;
}
