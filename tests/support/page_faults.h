#pragma once

// The page faults that the calling thread has taken so far, for the contracts that say a call
// allocates nothing: the first write to a page of zero-initialised memory is a fault in which
// the system allocates the page. Linux only.

#include <sys/resource.h>

#include <cstdint>

// Whether the count is the program's alone: the sanitizers' run-times map their shadow memory as
// the program first touches its own, on the same thread, so under them it says nothing.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPageFaultsAreTheProgramsAlone = false;
#else
inline constexpr bool kPageFaultsAreTheProgramsAlone = true;
#endif

inline int64_t ThreadPageFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return int64_t{usage.ru_minflt} + usage.ru_majflt;
}
