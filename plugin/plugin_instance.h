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
// latency. Threads in LV2's classes: the constructor and Activate are "instantiation", Run and
// the levels "audio"; the host never runs two of them on one instance at once.

#include <array>
#include <cstdint>

#include "effects/effect_state.h"
#include "effects/stream_format.h"

// The effect for a value of the mode control: rounded to the nearest integer and held to the
// effect table's modes (Reverb 0, Delay 1, Normal 2); a value that is not a number selects
// Reverb, the default. Any thread.
int32_t ModeFromControl(float value);

class PluginInstance {
 public:
  // Instantiation: allocates the effect state (several megabytes), in the start state.
  PluginInstance() = default;
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  // Instantiation: clears the effect state and starts the grid at the next frame.
  void Activate();

  // Audio: processes `frames` frames (0 or more) with the mode control's value for this call.
  // `in` may be the same buffer as either output. No allocation, lock or wait.
  void Run(const float* in, float* outLeft, float* outRight, uint32_t frames, float mode);

  // Audio: the magnitudes of the first output frame of the latest grid block (0 before any).
  float LevelLeft() const { return levelLeft_; }
  float LevelRight() const { return levelRight_; }

 private:
  void RunPiece(const float* in, float* outLeft, float* outRight, int32_t count);

  EffectStorage storage_;
  std::array<StereoFrame, kBlockFrames> input_{};
  std::array<StereoFrame, kBlockFrames> output_{};
  int32_t phase_ = 0;  // frames of the current grid block already processed
  int32_t mode_ = 0;
  float levelLeft_ = 0.0f;
  float levelRight_ = 0.0f;
};
