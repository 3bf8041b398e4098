#pragma once

// The effects' bits assume IEEE arithmetic with subnormals. Hosts often run their audio threads
// with flush-to-zero and denormals-are-zero set, which would change the reverb's and the echo's
// results; this guard puts the default SSE mode in place for its scope and gives the host back
// its whole MXCSR after it, status flags included: the flags that the effects raise are theirs,
// not the host's. On other processors it does nothing.

#if defined(__SSE2__) || defined(__x86_64__)
#include <xmmintrin.h>

#include "effects/mxcsr_bits.h"
#define LIVEFX_HAS_MXCSR 1
#endif

class IeeeFloatMode {
 public:
#ifdef LIVEFX_HAS_MXCSR
  // A host that already runs the default mode, whatever its status flags, is left as it is.
  IeeeFloatMode()
      : saved_(_mm_getcsr()), changed_((saved_ & ~kMxcsrStatusFlags) != kMxcsrDefaultMode) {
    if (changed_) _mm_setcsr(kMxcsrDefaultMode);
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
