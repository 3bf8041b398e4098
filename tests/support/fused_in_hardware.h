#pragma once

// The reverb's fused arithmetic (the fused written value, the tiny form's fused term and written
// value) as its vector loops compute it, with the processor's fused multiply-add, for the checks
// that compare it pattern by pattern. Out of line and opaque to the optimizer (noipa), so that
// its arithmetic stays between the caller's floating-point flag calls. Any thread.

#include "effects/stage_arithmetic.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define LIVEFX_IN_HARDWARE __attribute__((target("fma"), noipa))
inline bool HasFusedMultiplyAdd() {
  return __builtin_cpu_supports("fma");
}
#else
#define LIVEFX_IN_HARDWARE [[gnu::noipa]]
inline bool HasFusedMultiplyAdd() {
  return false;
}
#endif

LIVEFX_IN_HARDWARE inline float WrittenFusedInHardware(float v) {
  return WrittenFused(v);
}
LIVEFX_IN_HARDWARE inline double StageTermTinyFusedInHardware(float sum) {
  return StageTermTinyFused(sum);
}
LIVEFX_IN_HARDWARE inline float WrittenTinyFusedInHardware(double gainMagnitude,
                                                           double negatedScale, double t) {
  return WrittenTinyFused(gainMagnitude, negatedScale, t);
}

#undef LIVEFX_IN_HARDWARE
