#pragma once

// Watches the floating-point status flags that a stretch of effect arithmetic raises: underflow
// and, where the processor has it, denormal operand (the stretch met subnormal values), and
// overflow (a result of finite operands became infinite). The caller's flags of these kinds are
// as they were once the watch ends; the other flags are left alone. One thread (the one whose
// arithmetic it watches); no allocation, lock or wait.

#if defined(__SSE2_MATH__)
#include <xmmintrin.h>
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

  // Whether the arithmetic since the start met a subnormal operand or a tiny result.
  bool RaisedTiny() const {
    return Raised(kTiny);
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
  static constexpr unsigned int kDenormal = 0x02;   // MXCSR DE: an operand was subnormal
  static constexpr unsigned int kOverflow = 0x08;   // MXCSR OE
  static constexpr unsigned int kUnderflow = 0x10;  // MXCSR UE: a result was tiny and inexact
  static constexpr unsigned int kTiny = kDenormal | kUnderflow;
  static constexpr unsigned int kWatched = kTiny | kOverflow;
  unsigned int caller_;

  static bool Raised(unsigned int flags) {
    return (_mm_getcsr() & flags) != 0;
  }
#else
  static constexpr int kUnderflow = FE_UNDERFLOW;
#if defined(FE_DENORMAL)
  static constexpr int kTiny = kUnderflow | FE_DENORMAL;
#else
  static constexpr int kTiny = kUnderflow;
#endif
  static constexpr int kOverflow = FE_OVERFLOW;
  static constexpr int kWatched = kTiny | kOverflow;
  std::fexcept_t caller_;

  static bool Raised(int flags) {
    return std::fetestexcept(flags) != 0;
  }
#endif
};
