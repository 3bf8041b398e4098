#include "plugin/plugin_instance.h"

#include <algorithm>
#include <cmath>

#include "effects/effect_mode.h"
#include "effects/effect_state.h"
#include "effects/effect_table.h"
#include "plugin/ieee_float_mode.h"

int32_t ModeFromControl(float value) {
  if (std::isnan(value)) return Reverb;
  const float held = std::clamp(value, 0.0f, static_cast<float>(kEffectCount - 1));
  return static_cast<int32_t>(std::lround(held));
}

void PluginInstance::Activate() {
  storage_.Reset();
  phase_ = 0;
  mode_ = Reverb;
  levelLeft_ = 0.0f;
  levelRight_ = 0.0f;
}

void PluginInstance::Run(const float* in, float* outLeft, float* outRight, uint32_t frames,
                         float mode) {
  const IeeeFloatMode ieee;
  for (uint32_t done = 0; done < frames;) {
    if (phase_ == 0) mode_ = ModeFromControl(mode);
    const int32_t count =
        static_cast<int32_t>(std::min<uint32_t>(frames - done, kBlockFrames - phase_));
    RunPiece(in + done, outLeft + done, outRight + done, count);
    done += static_cast<uint32_t>(count);
  }
}

// A stretch of the current grid block; the effects take any frame count and carry their state,
// so the stretches of a block give the bits of the whole block at once.
void PluginInstance::RunPiece(const float* in, float* outLeft, float* outRight, int32_t count) {
  for (int32_t k = 0; k < count; ++k) input_[k] = StereoFrame{in[k], 0.0f};
  RunEffectBlock(mode_, storage_.View(), output_.data(), input_.data(), count);
  // The input is read in full before an output is written, so the host may pass one buffer
  // for the input and an output.
  for (int32_t k = 0; k < count; ++k) {
    outLeft[k] = output_[k].left;
    outRight[k] = output_[k].right;
  }
  if (phase_ == 0) {
    levelLeft_ = std::fabs(output_[0].left);
    levelRight_ = std::fabs(output_[0].right);
  }
  phase_ = (phase_ + count) % kBlockFrames;
}
