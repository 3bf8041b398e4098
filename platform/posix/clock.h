#pragma once

// The monotonic clock that the layer's time-outs, press times and message times are read
// from. Any thread; async-signal-safe.

#include <time.h>

#include <cstdint>

#include "platform/posix/win_types.h"

namespace monotonic {

inline int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Milliseconds, wrapping at 2^32 as a Windows message time does.
inline DWORD NowMs() {
  return static_cast<DWORD>(NowNs() / 1'000'000);
}

}  // namespace monotonic
