#include "effects/normal_copy.h"

#include <cstring>

#include "effects/vector_clones.h"

LIVEFX_VECTOR_CLONES void NormalCopy(StereoFrame* output, const StereoFrame* input,
                                     int32_t frameCount) {
  for (int32_t k = 0; k < frameCount; ++k) {
    uint32_t bits;
    std::memcpy(&bits, &input[k].left, sizeof bits);
    std::memcpy(&output[k].left, &bits, sizeof bits);
    std::memcpy(&output[k].right, &bits, sizeof bits);
  }
}
