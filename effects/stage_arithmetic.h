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
// A third, tiny form (below) serves the long silences over subnormal rings with half the double
// form's conversions.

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

// The tiny form, for a stage whose input x is +0 and whose taps are all below 2^-128 in
// magnitude (the state the rings reach after minutes of silence). Every float below 2^-125 in
// magnitude is a multiple of 2^-149, and so is every value of such a stage: the tap sum (below
// 5 * 2^-128), the term t = avg + 0 (below 2^-128; never -0, since +0 is added), the gain product
// and the sum of the four terms (below 2^-126, its float additions exact). Rounding a double of
// that size to float is rounding to that grid, which two double additions do: kTinyGridShift's
// last mantissa bit is worth 2^-149 and the bits below it are zero, so ties go to even multiples
// as in float, and a value below 2^-98 keeps the sum in its binade. The stage then converts its
// tap sum to double and its written value back, and nothing else. Checked for every float below
// 2^-125 by bench/double_forms_check.
inline constexpr double kTinyGridShift = 0x1.8p-97;         // 1.5 * 2^-97
inline constexpr uint32_t kTinyTapLimitBits = 0x00200000u;  // 2^-128: taps must lie below

inline double RoundToTinyGrid(double value) {
  return (value + kTinyGridShift) - kTinyGridShift;
}

// The stage term t = sum / 5 + (+0), as a double holding the float value.
inline double StageTermTiny(float sum) {
  return RoundToTinyGrid(static_cast<double>(sum) * kStageTapFactor);
}

// What the stage writes, (float)((double)(gain * t) * scale), for a negative gain given as
// minus its magnitude (from WideGain) and `negatedScale` = -scale: the rounding of the gain
// product to the grid turns a zero term into +0, and the negated scale gives it the sign that
// gain * (+0) has.
inline float WrittenTiny(double gainMagnitude, double negatedScale, double t) {
  return static_cast<float>(RoundToTinyGrid(gainMagnitude * t) * negatedScale);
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
