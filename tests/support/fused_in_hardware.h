#pragma once

// The reverb's fused arithmetic (the fused written value, the tiny form's fused term and written
// value) as its vector loops compute it, with the processor's fused multiply-add, for the checks
// that compare it pattern by pattern. Out of line and opaque to the
// optimizer (noipa), so that its arithmetic stays between the caller's floating-point flag
// calls. Any thread.

#include "effects/stage_arithmetic.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target("fma"), noipa)) inline float WrittenFusedInHardware(float v) {
  return WrittenFused(v);
}
__attribute__((target("fma"), noipa)) inline double StageTermTinyFusedInHardware(float sum) {
  return StageTermTinyFused(sum);
}
__attribute__((target("fma"), noipa)) inline float WrittenTinyFusedInHardware(double gainMagnitude,
                                                                              double negatedScale,
                                                                              double t) {
  return WrittenTinyFused(gainMagnitude, negatedScale, t);
}
inline bool HasFusedMultiplyAdd() {
  return __builtin_cpu_supports("fma");
}
#else
[[gnu::noipa]] inline float WrittenFusedInHardware(float v) {
  return WrittenFused(v);
}
[[gnu::noipa]] inline double StageTermTinyFusedInHardware(float sum) {
  return StageTermTinyFused(sum);
}
[[gnu::noipa]] inline float WrittenTinyFusedInHardware(double gainMagnitude, double negatedScale,
                                                       double t) {
  return WrittenTinyFused(gainMagnitude, negatedScale, t);
}
inline bool HasFusedMultiplyAdd() {
  return false;
}
#endif
