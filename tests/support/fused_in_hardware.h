#pragma once

// The reverb's fused written value as its vector loops compute it, with the processor's fused
// multiply-add, for the checks that compare it pattern by pattern. Out of line and opaque to the
// optimizer (noipa), so that its arithmetic stays between the caller's floating-point flag
// calls. Any thread.

#include "effects/stage_arithmetic.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target("fma"), noipa)) inline float WrittenFusedInHardware(float v) {
  return WrittenFused(v);
}
inline bool HasFusedMultiplyAdd() {
  return __builtin_cpu_supports("fma");
}
#else
[[gnu::noipa]] inline float WrittenFusedInHardware(float v) {
  return WrittenFused(v);
}
inline bool HasFusedMultiplyAdd() {
  return false;
}
#endif
