#pragma once

// One instance of the effects in a plugin host. The host's blocks, of any length, are laid on
// the live program's grid of kBlockFrames-frame blocks counted from Activate:
//
//   frames since Activate:  0          1024        2048
//   effect blocks:          |----------|-----------|------ ...
//   host blocks:            |--|-----|-----------|-|-- ...  (split at every grid line)
//
// At every grid line the mode is read and the block's effect fixed; the levels are taken from
// that block's first output frame. The effects carry their state across any split, so the
// output is, to the bit, that of the live program's blocks through the same effects, with no
// latency.
//
// After the effect, on each output:
//
//   wet --[x mix]--(+)--[x gain]--(x enabled)--(+)--> out
//   dry --[x 1-mix]-+                          |
//   dry --------------------------[x 1-enabled]+      dry = the left input
//
// Mix, gain and enabled glide to a new value over kControlGlideSeconds; at their defaults (mix
// 100 %, gain 0 dB, enabled) the stage is left out, and the output is the effect's to the bit.
// Once a bypass has faded out, the effects stop and their state is cleared, as at Activate: a
// bypassed instance passes its input on unchanged, costs next to nothing, and starts afresh when
// it is enabled again, instead of playing an echo of what it heard before the bypass; the
// effects' input then fades in with the outputs, so that their echo of it starts smoothly.
//
// Threads in LV2's classes: the constructor and Activate are "instantiation", Run and the levels
// "audio"; the host never runs two of them on one instance at once.

#include <array>
#include <cstdint>

#include "effects/effect_state.h"
#include "effects/stream_format.h"
#include "plugin/control_ramp.h"

inline constexpr float kMixDefaultPercent = 100.0f;
inline constexpr float kMixMinimumPercent = 0.0f;
inline constexpr float kMixMaximumPercent = 100.0f;
inline constexpr float kGainDefaultDb = 0.0f;
inline constexpr float kGainMinimumDb = -60.0f;
inline constexpr float kGainMaximumDb = 12.0f;
// About 10 ms: short enough to follow a hand on a knob, long enough not to click.
inline constexpr double kControlGlideSeconds = 0.010;

// The control ports' values for one call of Run.
struct PluginControls {
  float mode = 0.0f;  // Reverb
  float mix = kMixDefaultPercent;
  float gain = kGainDefaultDb;
  float enabled = 1.0f;  // above 0: the effect; 0 or below: bypassed
};

// The effect for a value of the mode control: rounded to the nearest integer and held to the
// effect table's modes (Reverb 0, Delay 1, Normal 2); a value that is not a number selects
// Reverb, the default. Any thread.
int32_t ModeFromControl(float value);

// The wet share for the mix control in percent, held to 0 .. 1; not a number gives the default.
// Any thread.
float MixFromControl(float percent);

// The output factor for the gain control in dB, held to the port's range; not a number gives the
// default, 0 dB, which is exactly 1. Any thread.
float GainFromControl(float db);

// The frames of a control glide at `sampleRate` (at least 1). Any thread.
int32_t GlideFrames(double sampleRate);

// The rate that the effects' delays are scaled to for a host's rate (effects/sample_rate.h): the
// host's, to the nearest hertz, or 0 where the effects cannot take it (below 0.5 Hz, above
// kHighestSampleRate, or not a number). Any thread.
uint32_t EffectRateOf(double sampleRate);

class PluginInstance {
 public:
  // Instantiation: allocates the effect state (several megabytes), in the start state with the
  // delays at `sampleRate`, which EffectRateOf must take.
  explicit PluginInstance(double sampleRate = kSampleRate);
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  // Instantiation: clears the effect state, starts the grid at the next frame and puts the
  // controls at the values of the next Run at once, without a glide.
  void Activate();

  // Audio: processes `frames` frames (0 or more) with the controls' values for this call; a
  // call of 0 frames changes nothing, the controls included.
  // `in` may be the same buffer as either output. No allocation, lock or wait.
  void Run(const float* in, float* outLeft, float* outRight, uint32_t frames,
           const PluginControls& controls);

  // Audio: the magnitudes of the first output frame of the latest grid block (0 before any).
  float LevelLeft() const { return levelLeft_; }
  float LevelRight() const { return levelRight_; }

 private:
  void SetTargets(const PluginControls& controls);
  void RunPiece(const float* in, float* outLeft, float* outRight, int32_t count);
  // Blends the effect's output, in outLeft and outRight, with dry_; `enabled`: the bypass
  // glide's values for the piece.
  void Blend(float* outLeft, float* outRight, int32_t count, const float* enabled);

  EffectStorage storage_;
  EffectState view_;  // of storage_, which never moves
  // The dry input of a piece that is blended, kept before the effect writes the outputs.
  std::array<float, kBlockFrames> dry_{};
  ControlRamp mix_;
  ControlRamp gain_;
  ControlRamp enabled_;
  float gainDb_ = kGainDefaultDb;  // the gain control's latest value, and its factor
  float gainFactor_ = 1.0f;
  bool jumpControls_ = true;  // the next Run's controls take hold at once
  bool restarting_ = false;   // cleared by a bypass, or bypassed since activation: the input
                              // fades in until enabled, steady
  int32_t phase_ = 0;         // frames of the current grid block already processed
  int32_t mode_ = 0;
  float levelLeft_ = 0.0f;
  float levelRight_ = 0.0f;
};
