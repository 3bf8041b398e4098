/*
 * Puts a thread to sleep on a 32-bit word while it still holds an expected value, and wakes such
 * sleepers within the same process.
 */
#include "platform/posix/wait_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// The futex takes the word's address as a plain 32-bit integer.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

void WaitOnWord(std::atomic<uint32_t>& word, uint32_t expected, int64_t timeoutNs) {
  const timespec timeout{static_cast<time_t>(timeoutNs / 1000000000),
                         static_cast<long>(timeoutNs % 1000000000)};
  // A wake, a changed word, a signal and the time-out all return alike, so the caller must
  // re-check; a negative timeoutNs waits without limit.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
          timeoutNs < 0 ? nullptr : &timeout, nullptr, 0);
}

void WakeWordWaiters(std::atomic<uint32_t>& word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr,
          nullptr, 0);
}
