#pragma once

// The one sound format of livefx: interleaved stereo 32-bit IEEE float at 44100 frames per
// second, in blocks of 1024 frames. The live stream, the effects, the renderer and the drivers
// all take it from here, so that the renderer's blocks are the live program's blocks.

#include <cstdint>

// One interleaved frame of the stream: left sample, then right sample (8 bytes).
struct StereoFrame {
  float left;
  float right;
};

inline constexpr int32_t kChannelCount = 2;
inline constexpr int32_t kBitsPerSample = 32;
inline constexpr int32_t kSampleRate = 44100;  // frames per second
inline constexpr int32_t kBlockFrames = 1024;  // frames per block, about 23.2 ms
inline constexpr uint32_t kFrameBytes = sizeof(StereoFrame);
inline constexpr uint32_t kBlockBytes = kBlockFrames * kFrameBytes;  // 8192

static_assert(sizeof(float) * 8 == kBitsPerSample, "a sample is one 32-bit float");
static_assert(sizeof(StereoFrame) == kChannelCount * sizeof(float),
              "a frame is its channels' samples, packed");
