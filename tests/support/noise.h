#pragma once

// Seeded test signals: the same seed gives the same samples on every build.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "effects/stream_format.h"

// Seeded noise in both channels, nominal level.
inline std::vector<StereoFrame> Noise(size_t frames, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> level(-1.0f, 1.0f);
  std::vector<StereoFrame> noise(frames);
  for (StereoFrame& frame : noise) frame = StereoFrame{level(random), level(random)};
  return noise;
}
