#pragma once

// The reverb effect: half the left input into a comb reverb per output channel, and its dry term
// added to each result.
//
//   input.left --> s = 0.5 x --+--> reverb.left  --(+)--> output.left
//                              |                   ^
//                              +--> 0.5 s ---------+  (the dry term, on both outputs)
//                              |                   v
//                              +--> reverb.right --(+)--> output.right

#include <cstdint>

#include "effects/comb_reverb.h"
#include "effects/stream_format.h"

inline constexpr double kReverbInputGain = 0.5;
inline constexpr double kReverbDryGain = 0.5;

// The reverb's state: one comb reverb per output channel (channel index 0 and 1).
struct ReverbState {
  CombReverb left;
  CombReverb right;
};

inline void SetSampleRate(ReverbState& state, uint32_t sampleRate) {
  SetSampleRate(state.left, sampleRate);
  SetSampleRate(state.right, sampleRate);
}

inline void ClearState(ReverbState& state) {
  ClearState(state.left);
  ClearState(state.right);
}

inline void PrefaultState(ReverbState& state) {
  PrefaultState(state.left, 0);
  PrefaultState(state.right, 1);
}

// The block path: fills both samples of frames 0 to frameCount - 1 from the left input samples;
// a non-finite left input sample is taken as 0.0. Stream thread for the process-wide state; a
// state of a caller's own on its thread. No allocation, lock or wait.
void ReverbBlock(ReverbState& state, StereoFrame* output, const StereoFrame* input,
                 int32_t frameCount);

// The same on planar samples, as a plugin host passes them: the left input and each output in an
// array of its own. `inLeft` may be the same array as either output.
void ReverbBlockPlanar(ReverbState& state, float* outLeft, float* outRight, const float* inLeft,
                       int32_t frameCount);

// The same, frame by frame through CombReverb::Process: the per-sample definition that the block
// path is held to, bit for bit.
void ReverbByFrame(ReverbState& state, StereoFrame* output, const StereoFrame* input,
                   int32_t frameCount);
