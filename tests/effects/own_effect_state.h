#pragma once

// Effect state owned by a test: the same types as the process-wide objects, value-initialised
// (the start state) on the heap, since each object holds hundreds of kilobytes.

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "effects/block_processor.h"
#include "effects/comb_reverb.h"
#include "effects/delay_line.h"
#include "effects/effect_storage.h"
#include "effects/stereo_frame.h"

struct OwnEffectState : EffectStorage {
  // Every position of every stage and line, as a run that has made that many frames would.
  void SetPositions(uint32_t reverbPosition, uint32_t echoPosition) {
    for (CombReverb* reverb : {reverbLeft.get(), reverbRight.get()}) {
      for (DelayLine& stage : reverb->stages) stage.position = reverbPosition;
    }
    echoLeft->position = echoPosition;
    echoRight->position = echoPosition;
  }
};

// The whole state compared as bytes: samples (all of the capacity), lengths and positions.
inline bool SameBits(const EffectState& a, const EffectState& b) {
  return std::memcmp(a.echoLeft, b.echoLeft, sizeof(DelayLine)) == 0 &&
         std::memcmp(a.echoRight, b.echoRight, sizeof(DelayLine)) == 0 &&
         std::memcmp(a.reverbLeft, b.reverbLeft, sizeof(CombReverb)) == 0 &&
         std::memcmp(a.reverbRight, b.reverbRight, sizeof(CombReverb)) == 0;
}

inline uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline float FromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline bool SameBits(const std::vector<StereoFrame>& a, const std::vector<StereoFrame>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(StereoFrame)) == 0);
}

// Seeded noise in both channels, nominal level.
inline std::vector<StereoFrame> Noise(size_t frames, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> level(-1.0f, 1.0f);
  std::vector<StereoFrame> noise(frames);
  for (StereoFrame& frame : noise) frame = StereoFrame{level(random), level(random)};
  return noise;
}
