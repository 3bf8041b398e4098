#pragma once

#include <bit>
#include <cstdint>

// A float as it is, or +0.0 if it is an infinity or a NaN. Written on the bits, so that the
// frame loops stay vector loops (a comparison of the value would raise the invalid flag on a
// NaN and keep the compiler from vectorizing the choice). Any thread.
inline float FiniteOrZero(float x) {
  constexpr uint32_t kExponent = 0x7F800000u;  // all ones: infinity or NaN
  const uint32_t bits = std::bit_cast<uint32_t>(x);
  const uint32_t keep = (bits & kExponent) == kExponent ? 0u : ~0u;
  return std::bit_cast<float>(bits & keep);
}

// The stateful effects (reverb, echo) take a non-finite input sample as 0.0: once written into
// a ring, a NaN or infinity would never leave it and would spread for the rest of the run.
// Any thread.
inline float StatefulInput(float x) {
  return FiniteOrZero(x);
}

// What the stateful effects store in a ring: a value that would be stored as non-finite (a
// finite input so large that a sum or product overflows) is stored as 0.0, so that one bad
// stretch of input cannot fill the state with infinities and NaN for the rest of the run. A
// finite value is stored unchanged. Any thread.
inline float StoredSample(float value) {
  return FiniteOrZero(value);
}
