#pragma once

// Watches the floating-point status flags that a stretch of effect arithmetic raises: underflow
// (a result was tiny and inexact) and overflow (a result of finite operands became infinite); it
// also gives the caller back its denormal-operand flag, where the processor has one. The caller's
// flags of these kinds are as they were once the watch ends; the other flags are left alone. One
// thread (the one whose arithmetic it watches); no allocation, lock or wait.

#if defined(__SSE2_MATH__)
#include <xmmintrin.h>

#include "effects/mxcsr_bits.h"
#else
#include <cfenv>
#endif

class FloatFlagWatch {
 public:
  // Saves the caller's flags of the watched kinds and clears them.
  FloatFlagWatch() {
#if defined(__SSE2_MATH__)
    // The float arithmetic runs on SSE alone, so its flags are all in MXCSR; reading and writing
    // it directly costs a few cycles, where the <cfenv> calls save the whole x87 state as well.
    const unsigned int now = _mm_getcsr();
    caller_ = now & kWatched;
    if (caller_ != 0) _mm_setcsr(now & ~kWatched);
#else
    std::fegetexceptflag(&caller_, kWatched);
    std::feclearexcept(kWatched);
#endif
  }
  FloatFlagWatch(const FloatFlagWatch&) = delete;
  FloatFlagWatch& operator=(const FloatFlagWatch&) = delete;

  ~FloatFlagWatch() {
#if defined(__SSE2_MATH__)
    const unsigned int now = _mm_getcsr();
    if ((now & kWatched) != caller_) _mm_setcsr((now & ~kWatched) | caller_);
#else
    std::fesetexceptflag(&caller_, kWatched);
#endif
  }

  // Whether a result was tiny and inexact since the start (the underflow flag alone).
  bool RaisedUnderflow() const {
    return Raised(kUnderflow);
  }

  // Whether a result overflowed since the start or the last call; clears the overflow flag.
  bool TakeOverflow() {
#if defined(__SSE2_MATH__)
    const unsigned int now = _mm_getcsr();
    if ((now & kOverflow) == 0) return false;
    _mm_setcsr(now & ~kOverflow);
    return true;
#else
    if (std::fetestexcept(kOverflow) == 0) return false;
    std::feclearexcept(kOverflow);
    return true;
#endif
  }

 private:
#if defined(__SSE2_MATH__)
  static constexpr unsigned int kOverflow = kMxcsrOverflow;
  static constexpr unsigned int kUnderflow = kMxcsrUnderflow;
  static constexpr unsigned int kWatched = kMxcsrDenormal | kUnderflow | kOverflow;
  unsigned int caller_;

  static bool Raised(unsigned int flags) {
    return (_mm_getcsr() & flags) != 0;
  }
#else
  static constexpr int kUnderflow = FE_UNDERFLOW;
  static constexpr int kOverflow = FE_OVERFLOW;
#if defined(FE_DENORMAL)
  static constexpr int kWatched = kUnderflow | kOverflow | FE_DENORMAL;
#else
  static constexpr int kWatched = kUnderflow | kOverflow;
#endif
  std::fexcept_t caller_;

  static bool Raised(int flags) {
    return std::fetestexcept(flags) != 0;
  }
#endif
};
