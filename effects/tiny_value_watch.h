#pragma once

// Tells whether a stretch of arithmetic met subnormal values, from the floating-point status
// flags that it raised: underflow (a tiny result) and, where the processor has it, the
// denormal-operand flag. The caller's flags of these two kinds are as they were once the watch
// ends; the other flags are left alone. Any thread; no allocation, lock or wait.

#if defined(__SSE2_MATH__)
#include <xmmintrin.h>
#else
#include <cfenv>
#endif

class TinyValueWatch {
 public:
  // Clears the two flags and starts watching; on destruction sets `raised` to whether the
  // stretch raised one of them, then gives the caller its flags back.
  explicit TinyValueWatch(bool& raised) : raised_(raised) {
#if defined(__SSE2_MATH__)
    // The float arithmetic runs on SSE alone, so its flags are all in MXCSR; reading and writing
    // it directly costs a few cycles, where the <cfenv> calls save the whole x87 state as well.
    caller_ = _mm_getcsr() & kMxcsrTiny;
    if (caller_ != 0) _mm_setcsr(_mm_getcsr() & ~kMxcsrTiny);
#else
    std::fegetexceptflag(&caller_, kTinyFlags);
    std::feclearexcept(kTinyFlags);
#endif
  }
  TinyValueWatch(const TinyValueWatch&) = delete;
  TinyValueWatch& operator=(const TinyValueWatch&) = delete;
  ~TinyValueWatch() {
#if defined(__SSE2_MATH__)
    const unsigned int now = _mm_getcsr();
    const unsigned int raised = now & kMxcsrTiny;
    raised_ = raised != 0;
    if (raised != caller_) _mm_setcsr((now & ~kMxcsrTiny) | caller_);
#else
    raised_ = std::fetestexcept(kTinyFlags) != 0;
    std::fesetexceptflag(&caller_, kTinyFlags);
#endif
  }

 private:
#if defined(__SSE2_MATH__)
  static constexpr unsigned int kMxcsrDenormal = 0x02;   // DE: an operand was subnormal
  static constexpr unsigned int kMxcsrUnderflow = 0x10;  // UE: a result was tiny and inexact
  static constexpr unsigned int kMxcsrTiny = kMxcsrDenormal | kMxcsrUnderflow;
  unsigned int caller_;
#else
#if defined(FE_DENORMAL)
  static constexpr int kTinyFlags = FE_UNDERFLOW | FE_DENORMAL;
#else
  static constexpr int kTinyFlags = FE_UNDERFLOW;
#endif
  std::fexcept_t caller_;
#endif
  bool& raised_;
};
