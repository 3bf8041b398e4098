#pragma once

// Samples compared as bits: the effects are defined to the bit, so tests compare bit patterns,
// never values within a tolerance (which would also take -0.0 for 0.0 and miss NaN payloads).

#include <cstdint>
#include <cstring>
#include <vector>

#include "effects/stream_format.h"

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

inline bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}
