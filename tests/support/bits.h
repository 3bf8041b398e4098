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

// Samples made from bit patterns are written in place, never returned as a float: on 32-bit x86
// a float return travels through the x87 stack, whose load quiets a signalling NaN.
inline void SetBits(float& sample, uint32_t bits) {
  std::memcpy(&sample, &bits, sizeof sample);
}

inline StereoFrame FrameFromBits(uint32_t left, uint32_t right) {
  StereoFrame frame;
  SetBits(frame.left, left);
  SetBits(frame.right, right);
  return frame;
}

inline bool SameBits(const std::vector<StereoFrame>& a, const std::vector<StereoFrame>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(StereoFrame)) == 0);
}

inline bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}
