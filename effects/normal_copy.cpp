#include "effects/normal_copy.h"

#include <cstring>

#include "effects/frame_layout.h"
#include "effects/vector_clones.h"

namespace {

// Through the bits alone: no float value is ever loaded, so that not even a 32-bit x87 build
// can quiet a signalling NaN on the way.
template <typename Frames>
[[gnu::always_inline]] inline void NormalCopyBody(Frames frames, int32_t frameCount) {
  for (int32_t k = 0; k < frameCount; ++k) {
    uint32_t bits;
    std::memcpy(&bits, frames.InputLeftAt(k), sizeof bits);
    std::memcpy(frames.OutputLeftAt(k), &bits, sizeof bits);
    std::memcpy(frames.OutputRightAt(k), &bits, sizeof bits);
  }
}

}  // namespace

LIVEFX_VECTOR_CLONES void NormalCopy(StereoFrame* output, const StereoFrame* input,
                                     int32_t frameCount) {
  NormalCopyBody(InterleavedFrames{output, input}, frameCount);
}

LIVEFX_VECTOR_CLONES void NormalCopyPlanar(float* outLeft, float* outRight, const float* inLeft,
                                           int32_t frameCount) {
  NormalCopyBody(PlanarChannels{outLeft, outRight, inLeft}, frameCount);
}
