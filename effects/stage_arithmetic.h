#pragma once

// The two forms in which the reverb's block path may take a gain stage's tap average and its
// gain product. Both give the same bits for every input (checked over all 2^32 patterns by
// bench/double_forms_check):
//
//   single:  sum / 5.0f                      g * t
//   double:  (float)((double)sum * 0.2)      (float)((double)g * (double)t)
//
// The double form exists for speed: a single-precision multiply or divide whose operand or
// result is subnormal takes a microcode assist on many x86 processors, a double-precision one
// on the same values does not (they are normal doubles), and the conversions take none.

#include <cstdint>

inline constexpr int32_t kStageTaps = 5;  // tap span 4: the taps at offsets 0, 2, 4, 6, 8
inline constexpr float kStageTapsSingle = static_cast<float>(kStageTaps);
inline constexpr double kStageTapFactor = 0.2;  // the double nearest to 1 / 5

inline float TapAverageSingle(float sum) {
  return sum / kStageTapsSingle;
}

inline float TapAverageDouble(float sum) {
  return static_cast<float>(static_cast<double>(sum) * kStageTapFactor);
}

inline float GainProductSingle(float gain, float t) {
  return gain * t;
}

// `gain` must come from WideGain: given a double that it can see is a widened float constant,
// GCC turns this product back into the single one.
inline float GainProductDouble(double gain, float t) {
  return static_cast<float>(gain * static_cast<double>(t));
}

// The gain as a double whose origin the compiler cannot see, which keeps GainProductDouble a
// double-precision multiply.
inline double WideGain(float gain) {
  double wide = static_cast<double>(gain);
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __asm__("" : "+x"(wide));
#elif defined(__GNUC__)
  __asm__("" : "+r"(wide));
#endif
  return wide;
}
