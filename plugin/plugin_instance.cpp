#include "plugin/plugin_instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/effect_mode.h"
#include "effects/effect_state.h"
#include "effects/effect_table.h"
#include "effects/normal_copy.h"
#include "effects/sample_rate.h"
#include "plugin/ieee_float_mode.h"

int32_t ModeFromControl(float value) {
  if (std::isnan(value)) return Reverb;
  const float held = std::clamp(value, 0.0f, static_cast<float>(kEffectCount - 1));
  return static_cast<int32_t>(std::lround(held));
}

float MixFromControl(float percent) {
  if (std::isnan(percent)) percent = kMixDefaultPercent;
  return std::clamp(percent, kMixMinimumPercent, kMixMaximumPercent) / kMixMaximumPercent;
}

float GainFromControl(float db) {
  if (std::isnan(db)) db = kGainDefaultDb;
  const double held = std::clamp(db, kGainMinimumDb, kGainMaximumDb);
  return static_cast<float>(std::pow(10.0, held / 20.0));
}

int32_t GlideFrames(double sampleRate) {
  const double frames = std::round(sampleRate * kControlGlideSeconds);
  // Not a number and rates below 100 Hz glide over one frame; absurd rates are held.
  if (!(frames >= 1.0)) return 1;
  return frames > 1e9 ? 1000000000 : static_cast<int32_t>(frames);
}

namespace {

// The output of one frame from the effect's sample and the dry one, with the factors of the
// signal-flow sketch folded into one for each. A factor of 0 leaves its term out, so that a
// non-finite sample it would scale does not reach the output, and a dry factor of 1 without a
// wet term passes the dry sample unchanged.
inline float Mixed(float wet, float dry, float wetFactor, float dryFactor) {
  if (wetFactor == 0.0f) return dryFactor == 1.0f ? dry : dry * dryFactor;
  if (dryFactor == 0.0f) return wet * wetFactor;
  return wet * wetFactor + dry * dryFactor;
}

}  // namespace

uint32_t EffectRateOf(double sampleRate) {
  const double hertz = std::round(sampleRate);
  if (!(hertz >= 1.0 && hertz <= kHighestSampleRate)) return 0;
  return static_cast<uint32_t>(hertz);
}

PluginInstance::PluginInstance(double sampleRate)
    : storage_(EffectRateOf(sampleRate)), view_(storage_.View()) {
  const int32_t glide = GlideFrames(sampleRate);
  for (ControlRamp* ramp : {&mix_, &gain_, &enabled_}) ramp->SetLength(glide);
}

void PluginInstance::Activate() {
  storage_.Reset();
  phase_ = 0;
  mode_ = Reverb;
  jumpControls_ = true;
  restarting_ = false;
  levelLeft_ = 0.0f;
  levelRight_ = 0.0f;
}

void PluginInstance::SetTargets(const PluginControls& controls) {
  const float mix = MixFromControl(controls.mix);
  // The power costs more than a short run's frames: it is taken again only for a new value.
  if (jumpControls_ || !(controls.gain == gainDb_)) {
    gainDb_ = controls.gain;
    gainFactor_ = GainFromControl(controls.gain);
  }
  const float gain = gainFactor_;
  // The LV2 rule for a port designated lv2:enabled: above zero processes, zero or less bypasses.
  const float enabled = controls.enabled > 0.0f ? 1.0f : 0.0f;
  if (jumpControls_) {
    mix_.Jump(mix);
    gain_.Jump(gain);
    enabled_.Jump(enabled);
    // Bypassed from the start, the effects are as a finished fade-out leaves them.
    restarting_ = enabled == 0.0f;
    jumpControls_ = false;
  } else {
    mix_.SetTarget(mix);
    gain_.SetTarget(gain);
    enabled_.SetTarget(enabled);
  }
}

void PluginInstance::Run(const float* in, float* outLeft, float* outRight, uint32_t frames,
                         const PluginControls& controls) {
  // A call without frames only asks for the output ports: the controls wait for the first
  // frames, so that a host's values after activation still take hold at once.
  if (frames == 0) return;
  const IeeeFloatMode ieee;
  SetTargets(controls);
  for (uint32_t done = 0; done < frames;) {
    if (phase_ == 0) mode_ = ModeFromControl(controls.mode);
    const int32_t count =
        static_cast<int32_t>(std::min<uint32_t>(frames - done, kBlockFrames - phase_));
    RunPiece(in + done, outLeft + done, outRight + done, count);
    done += static_cast<uint32_t>(count);
  }
}

// A stretch of the current grid block; the effects take any frame count and carry their state,
// so the stretches of a block give the bits of the whole block at once.
void PluginInstance::RunPiece(const float* in, float* outLeft, float* outRight, int32_t count) {
  const bool bypassed = enabled_.Steady() && enabled_.Target() == 0.0f;
  if (bypassed) {
    // The left input on both outputs, as bits: what Normal gives.
    NormalCopyPlanar(outLeft, outRight, in, count);
  } else {
    const bool atDefaults = mix_.Steady() && gain_.Steady() && enabled_.Steady() &&
                            mix_.Target() == 1.0f && gain_.Target() == 1.0f;
    if (atDefaults) {
      // The effects take the host's buffers as they are; one of them may be the input's.
      RunEffectPlanar(mode_, view_, outLeft, outRight, in, count);
    } else {
      // The blend needs the dry input after the effect has written the outputs, which may be
      // the input's buffer.
      std::memcpy(dry_.data(), in, sizeof(float) * static_cast<size_t>(count));
      float enabled[kBlockFrames];
      enabled_.Fill(enabled, count);
      const float* effectInput = dry_.data();
      float fadedIn[kBlockFrames];
      if (restarting_) {
        // Effects started afresh take their input faded in with the outputs: at full level
        // from the first frame, the echo and the reverb would bring back that sudden start.
        for (int32_t k = 0; k < count; ++k) fadedIn[k] = dry_[k] * enabled[k];
        effectInput = fadedIn;
      }
      RunEffectPlanar(mode_, view_, outLeft, outRight, effectInput, count);
      Blend(outLeft, outRight, count, enabled);
    }
    if (enabled_.Steady()) {
      // A fade-out that has just ended: the effects start afresh when enabled again.
      if (enabled_.Target() == 0.0f) {
        storage_.Reset();
        restarting_ = true;
      } else {
        restarting_ = false;
      }
    }
  }
  if (phase_ == 0) {
    levelLeft_ = std::fabs(outLeft[0]);
    levelRight_ = std::fabs(outRight[0]);
  }
  phase_ = (phase_ + count) % kBlockFrames;
}

void PluginInstance::Blend(float* outLeft, float* outRight, int32_t count, const float* enabled) {
  float mix[kBlockFrames];
  float gain[kBlockFrames];
  mix_.Fill(mix, count);
  gain_.Fill(gain, count);
  for (int32_t k = 0; k < count; ++k) {
    const float wetFactor = mix[k] * gain[k] * enabled[k];
    const float dryFactor = (1.0f - mix[k]) * gain[k] * enabled[k] + (1.0f - enabled[k]);
    const float dry = dry_[k];
    outLeft[k] = Mixed(outLeft[k], dry, wetFactor, dryFactor);
    outRight[k] = Mixed(outRight[k], dry, wetFactor, dryFactor);
  }
}
