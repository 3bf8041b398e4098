#pragma once

// The two forms in which the reverb's block path takes a gain stage's arithmetic, chosen piece
// by piece by the values the piece meets:
//
//   single:  sum / 5.0f, g * t, (float)((double)(g * t) * 1.1): the steps of CombReverb::Process;
//            where the processor has fused multiply-add, the written value by one
//            (WrittenFused), wherever that raises no underflow
//   tiny:    for silence over subnormal rings, in double on the grid of the subnormal floats
//
// A single-precision multiply or divide whose operand or result is subnormal takes a microcode
// assist on many x86 processors; the tiny form takes none on the values it serves. Both give the
// bits of the single steps, checked over every float pattern they take by
// bench/stage_forms_check.

#include <bit>
#include <cstdint>

inline constexpr int32_t kStageTaps = 5;  // tap span 4: the taps at offsets 0, 2, 4, 6, 8
inline constexpr float kStageTapsSingle = static_cast<float>(kStageTaps);
inline constexpr double kStageTapFactor = 0.2;  // the double nearest to 1 / 5

inline float TapAverageSingle(float sum) {
  return sum / kStageTapsSingle;
}

inline float GainProductSingle(float gain, float t) {
  return gain * t;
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
// 2^-125 by bench/stage_forms_check.
inline constexpr double kTinyGridShift = 0x1.8p-97;         // 1.5 * 2^-97
inline constexpr uint32_t kTinyTapLimitBits = 0x00200000u;  // 2^-128: taps must lie below
inline constexpr uint32_t kTinyRangeBits = 0x01000000u;     // 2^-125: the form's values lie below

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

// The tiny form with fused multiply-adds, for processors that have them: each rounding to the
// grid is a fused multiply-add and a subtraction, where the form above takes a multiply, an
// addition and a subtraction. Rounding the exact product instead of the double one changes
// nothing:
// - the gain product g * t is exact in double (24 bits times at most 24), so the two are equal;
// - the tap sum is n * 2^-149 with |n| below 5 * 2^21, and n / 5 lies 0.1 or more from a point
//   halfway between two integers; the exact product with 0.2 and the double one both lie within
//   2^-30 of n / 5 (in units of 2^-149), so they round to the same multiple.
// Checked for every float below 2^-125 by bench/stage_forms_check. Needs a processor with fused
// multiply-add: elsewhere __builtin_fma is a library call.
inline double RoundProductToTinyGrid(double a, double b) {
  return __builtin_fma(a, b, kTinyGridShift) - kTinyGridShift;
}

inline double StageTermTinyFused(float sum) {
  return RoundProductToTinyGrid(static_cast<double>(sum), kStageTapFactor);
}

inline float WrittenTinyFused(double gainMagnitude, double negatedScale, double t) {
  return static_cast<float>(RoundProductToTinyGrid(gainMagnitude, t) * negatedScale);
}

// The gain as a double whose origin the compiler cannot see, which keeps a product with it a
// double-precision multiply: given a double that it can see is a widened float constant, GCC
// turns such a product back into the single one.
inline double WideGain(float gain) {
  double wide = static_cast<double>(gain);
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __asm__("" : "+x"(wide));
#elif defined(__GNUC__)
  __asm__("" : "+r"(wide));
#endif
  return wide;
}

// The fused form of what a gain stage writes, (float)((double)v * 1.1) with the 1.1 of
// kCombFeedbackScale, in single precision: v * head + v * tail with one rounding, a fused
// multiply-add. head is the float just below 1.1, and v * 11/10 = v * head + v * 4 / (5 * 2^23).
// - Away from the points halfway between two floats, the error of v * tail (some 2^-48 of v) and
//   the difference between 1.1 and 11/10 are far too small to change the rounding.
// - Where v * 11/10 lies exactly halfway (the 10% of mantissas that are 5 modulo 10), v * tail is
//   exact, and the double product v * 1.1 lies above the halfway point by v * 2^-30 * tail,
//   which its own rounding to double keeps only where v's mantissa lies in (1.25, 20/11]: there
//   the plain written value rounds away from zero, elsewhere to even. The tail one unit larger in
//   those mantissas does the same.
// - A product v * tail below the smallest normal float loses the precision that this needs, and
//   raises the underflow flag. So: the bits are those of the plain written value wherever the
//   underflow flag stays clear (checked over every float by bench/stage_forms_check); the block
//   path runs a piece again with the plain written value where it was raised.
// Needs a processor with fused multiply-add: elsewhere __builtin_fmaf is a library call.
inline constexpr float kWrittenHead = 0x1.199998p0f;    // the float just below 1.1
inline constexpr float kWrittenTail = 0x1.99999ap-24f;  // the float nearest 4 / (5 * 2^23)
inline constexpr uint32_t kFractionBits = 0x007FFFFFu;
inline constexpr uint32_t kAwayAboveFraction = 0x00200000u;  // mantissa 1.25
inline constexpr uint32_t kAwayUpToFraction = 0x0068BA2Eu;   // the largest mantissa below 20/11

inline float WrittenFused(float v) {
  const uint32_t fraction = std::bit_cast<uint32_t>(v) & kFractionBits;
  // fraction in (kAwayAboveFraction, kAwayUpToFraction], as one comparison of signed values
  constexpr uint32_t kSignBit = 0x80000000u;
  const int32_t shifted = static_cast<int32_t>(fraction + (kSignBit - kAwayAboveFraction - 1u));
  constexpr int32_t kLimit =
      static_cast<int32_t>(kSignBit + (kAwayUpToFraction - kAwayAboveFraction));
  const uint32_t away = shifted < kLimit ? 1u : 0u;
  const float tail = std::bit_cast<float>(std::bit_cast<uint32_t>(kWrittenTail) + away);
  return __builtin_fmaf(v, kWrittenHead, v * tail);
}
