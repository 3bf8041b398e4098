#pragma once

// Where a block's samples lie: interleaved frames, as the live stream has them, or the left
// input and each output in an array of its own (planar), as a plugin host has them. The
// effects' block paths are templates over the two, so both layouts run the same arithmetic.
// A layout that crosses a call goes through the stack in pieces and may be read back whole, a
// stall at every call of a host's short block. So an entry point builds its layout in the body
// that runs the chunks, inlined; the frame loops that are calls of their own take it by const
// reference, whose pointers are read back one by one. Any thread.

#include <cstdint>

#include "effects/stream_format.h"

struct InterleavedFrames {
  StereoFrame* output;
  const StereoFrame* input;
  const float* InputLeftAt(int32_t k) const { return &input[k].left; }
  float* OutputLeftAt(int32_t k) const { return &output[k].left; }
  float* OutputRightAt(int32_t k) const { return &output[k].right; }
  float InputLeft(int32_t k) const { return input[k].left; }
  void Write(int32_t k, float left, float right) const {
    output[k].left = left;
    output[k].right = right;
  }
  InterleavedFrames From(int32_t k) const { return {output + k, input + k}; }
};

struct PlanarChannels {
  float* outLeft;
  float* outRight;
  const float* inLeft;
  const float* InputLeftAt(int32_t k) const { return &inLeft[k]; }
  float* OutputLeftAt(int32_t k) const { return &outLeft[k]; }
  float* OutputRightAt(int32_t k) const { return &outRight[k]; }
  float InputLeft(int32_t k) const { return inLeft[k]; }
  void Write(int32_t k, float left, float right) const {
    outLeft[k] = left;
    outRight[k] = right;
  }
  PlanarChannels From(int32_t k) const { return {outLeft + k, outRight + k, inLeft + k}; }
};
