#pragma once

#include <cstdint>

// One interleaved frame of the stream: left sample, then right sample (8 bytes).
struct StereoFrame {
  float left;
  float right;
};
static_assert(sizeof(StereoFrame) == 8, "a frame is two packed 32-bit floats");
