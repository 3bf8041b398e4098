#pragma once

// The Normal effect: the left input on both outputs, bit for bit. It keeps no state and is its
// own per-sample definition.

#include <cstdint>

#include "effects/stream_format.h"

// Fills both samples of frames 0 to frameCount - 1 with the left input sample, copied as bits so
// that even a signalling NaN passes unchanged. Any thread; no allocation, lock or wait.
void NormalCopy(StereoFrame* output, const StereoFrame* input, int32_t frameCount);

// The same on planar samples: the left input into both outputs; `inLeft` may be the same array
// as either output.
void NormalCopyPlanar(float* outLeft, float* outRight, const float* inLeft, int32_t frameCount);
