#pragma once

// The effects' bits assume IEEE arithmetic with subnormals. Hosts often run their audio threads
// with flush-to-zero and denormals-are-zero set, which would change the reverb's and the echo's
// results; this guard puts the default SSE mode in place for its scope and gives the host back
// its whole MXCSR after it, status flags included: the flags that the effects raise are theirs,
// not the host's. On other processors it does nothing.

#if defined(__SSE2__) || defined(__x86_64__)
#include <xmmintrin.h>
#define LIVEFX_HAS_MXCSR 1
#endif

class IeeeFloatMode {
 public:
#ifdef LIVEFX_HAS_MXCSR
  // All exceptions masked, round to nearest, no flush-to-zero, no denormals-are-zero.
  static constexpr unsigned kDefaultMxcsr = 0x1F80;

  // The status flags (bits 0 to 5) say nothing about the mode: a host that already runs the
  // default mode is left as it is.
  static constexpr unsigned kStatusFlags = 0x3F;

  IeeeFloatMode() : saved_(_mm_getcsr()), changed_((saved_ & ~kStatusFlags) != kDefaultMxcsr) {
    if (changed_) _mm_setcsr(kDefaultMxcsr);
  }
  ~IeeeFloatMode() {
    _mm_setcsr(saved_);
  }

 private:
  unsigned saved_;
  bool changed_;
#else
  IeeeFloatMode() = default;
#endif

 public:
  IeeeFloatMode(const IeeeFloatMode&) = delete;
  IeeeFloatMode& operator=(const IeeeFloatMode&) = delete;
};
