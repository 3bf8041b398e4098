#pragma once

#include <cmath>

// The stateful effects (reverb, echo) take a non-finite input sample as 0.0: once written into
// a ring, a NaN or infinity would never leave it and would spread for the rest of the run.
// Any thread.
inline float StatefulInput(float x) {
  return std::isfinite(x) ? x : 0.0f;
}
