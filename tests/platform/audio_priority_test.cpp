// Audio priority: real-time scheduling where the system grants it, normal priority, silently,
// where it does not.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/threads.h"
#include "tests/support/real_time.h"

namespace {

struct Scheduling {
  int policy = -1;
  int inheritedPolicy = -1;  // of a thread that the raised thread starts
};

// EnterAudioPriority on a new thread, then what it and a thread it starts run at.
Scheduling RaiseOnAThread() {
  Scheduling seen;
  std::thread([&seen] {
    EnterAudioPriority();
    sched_param param{};
    pthread_getschedparam(pthread_self(), &seen.policy, &param);
    std::thread([&seen] {
      sched_param inner{};
      pthread_getschedparam(pthread_self(), &seen.inheritedPolicy, &inner);
    }).join();
  }).join();
  return seen;
}

TEST(AudioPriority, WhereGrantedTheThreadAndTheThreadsItStartsRunInRealTime) {
  if (!RealTimeGranted()) GTEST_SKIP() << "real-time scheduling is not granted here";
  const Scheduling seen = RaiseOnAThread();
  EXPECT_EQ(seen.policy, SCHED_FIFO);
  EXPECT_EQ(seen.inheritedPolicy, SCHED_FIFO) << "a library's thread would not inherit it";
  int policy = -1;
  sched_param param{};
  pthread_getschedparam(pthread_self(), &policy, &param);
  EXPECT_EQ(policy, SCHED_OTHER) << "only the calling thread is raised";
}

// Without the privilege (no root, RLIMIT_RTPRIO 0) the thread stays at normal priority, and
// nothing is written.
TEST(AudioPriority, WhereNotGrantedTheThreadStaysAtNormalPrioritySilently) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_RTPRIO, &none);
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
    const Scheduling seen = RaiseOnAThread();
    _exit(seen.policy == SCHED_OTHER ? 0 : 1);
  }
  close(out[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  char buffer[256];
  const ssize_t n = read(out[0], buffer, sizeof buffer);
  close(out[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(n, 0) << "something was written";
}

}  // namespace
