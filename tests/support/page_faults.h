#pragma once

// The page faults that the calling thread has taken so far, for the contracts that say a call
// allocates nothing: the first write to a page of zero-initialised memory is a fault in which
// the system allocates the page. Linux only.

#include <sys/resource.h>

#include <cstdint>

inline int64_t ThreadPageFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return int64_t{usage.ru_minflt} + usage.ru_majflt;
}
