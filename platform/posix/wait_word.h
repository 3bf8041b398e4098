#pragma once

// A wait on a 32-bit word that the threads of the process share: the primitive under the
// layer's events (kernel_objects.cpp) and the wake-up of a driver's transfer thread. Each
// system has its own (Linux: the futex, platform/linux/wait_word.cpp).
//
// Any thread; neither call takes a lock or allocates.

#include <atomic>
#include <cstdint>

// Sleeps while `word` holds `expected`, at most `timeoutNs` (< 0: no limit). It may also return
// early, for no reason; the caller checks its condition again.
void WaitOnWord(std::atomic<uint32_t>& word, uint32_t expected, int64_t timeoutNs);

// Wakes up to `count` threads that sleep on `word` (kWakeAll: every one).
void WakeWordWaiters(std::atomic<uint32_t>& word, int count);

inline constexpr int kWakeAll = 0x7fffffff;
