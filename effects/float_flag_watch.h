#pragma once

// Watches the floating-point status flags that a stretch of effect arithmetic raises: underflow
// (a result was tiny and inexact) and overflow (a result of finite operands became infinite); it
// also gives the caller back its denormal-operand flag, where the processor has one. The caller's
// flags of these kinds are as they were once the watch ends; the other flags are left alone. One
// thread (the one whose arithmetic it watches); no allocation, lock or wait.
//
// Each reading of the flags waits for the arithmetic before it to finish, so a block path reads
// them as seldom as its bits allow: once at the start, once per check, and not again at the end
// when its arithmetic ended at a check (EndAtCheck).

#if defined(__SSE2_MATH__)
#include <xmmintrin.h>

#include "effects/mxcsr_bits.h"
#else
#include <cfenv>
#endif

// The watched flags raised since the watch started (or, for overflow, since ClearOverflow).
struct RaisedFlags {
  bool underflow;
  bool overflow;
};

class FloatFlagWatch {
 public:
  // Saves the caller's flags of the watched kinds and clears them.
  FloatFlagWatch() {
#if defined(__SSE2_MATH__)
    // The float arithmetic runs on SSE alone, so its flags are all in MXCSR; reading and writing
    // it directly costs a few cycles, where the <cfenv> calls save the whole x87 state as well.
    const unsigned int now = _mm_getcsr();
    caller_ = now & kWatched;
    latest_ = now & ~kWatched;
    if (caller_ != 0) _mm_setcsr(latest_);
#else
    std::fegetexceptflag(&caller_, kWatched);
    std::feclearexcept(kWatched);
#endif
  }
  FloatFlagWatch(const FloatFlagWatch&) = delete;
  FloatFlagWatch& operator=(const FloatFlagWatch&) = delete;

  ~FloatFlagWatch() {
    if (ended_) return;
#if defined(__SSE2_MATH__)
    latest_ = _mm_getcsr();
#endif
    GiveBack();
  }

  // One reading of the flags: whether a result was tiny and inexact since the start, and whether
  // one overflowed since the start or the last ClearOverflow.
  RaisedFlags Check() {
#if defined(__SSE2_MATH__)
    latest_ = _mm_getcsr();
    return RaisedFlags{(latest_ & kUnderflow) != 0, (latest_ & kOverflow) != 0};
#else
    return RaisedFlags{std::fetestexcept(kUnderflow) != 0, std::fetestexcept(kOverflow) != 0};
#endif
  }

  // Clears the overflow flag. Only right after a Check, with no float arithmetic in between.
  void ClearOverflow() {
#if defined(__SSE2_MATH__)
    latest_ &= ~kOverflow;
    _mm_setcsr(latest_);
#else
    std::feclearexcept(kOverflow);
#endif
  }

  // Ends the watch on the latest Check's reading: the caller's flags are given back without
  // another reading. Only where no float arithmetic ran after that Check (ClearOverflow aside).
  void EndAtCheck() {
    GiveBack();
    ended_ = true;
  }

 private:
  void GiveBack() {
#if defined(__SSE2_MATH__)
    if ((latest_ & kWatched) != caller_) _mm_setcsr((latest_ & ~kWatched) | caller_);
#else
    std::fesetexceptflag(&caller_, kWatched);
#endif
  }

#if defined(__SSE2_MATH__)
  static constexpr unsigned int kOverflow = kMxcsrOverflow;
  static constexpr unsigned int kUnderflow = kMxcsrUnderflow;
  static constexpr unsigned int kWatched = kMxcsrDenormal | kUnderflow | kOverflow;
  unsigned int caller_;
  unsigned int latest_;  // the latest reading, as the register holds it now
#else
  static constexpr int kUnderflow = FE_UNDERFLOW;
  static constexpr int kOverflow = FE_OVERFLOW;
#if defined(FE_DENORMAL)
  static constexpr int kWatched = kUnderflow | kOverflow | FE_DENORMAL;
#else
  static constexpr int kWatched = kUnderflow | kOverflow;
#endif
  std::fexcept_t caller_;
#endif
  bool ended_ = false;
};
