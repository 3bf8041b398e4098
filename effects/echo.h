#pragma once

// Feedback echo of the left input channel, one line per output channel:
//
//   x ----(+)------------+----> out
//          ^             |
//          |   [ delay L ]
//          +---( x0.5 )--+      L = 12237 (left), 12236 (right)
//
// out[t] = x[t] + 0.5 * out[t - L]; the line holds 0.5 * out, never the raw input.

#include <cstdint>

#include "effects/delay_line.h"
#include "effects/stream_format.h"

inline constexpr uint32_t kEchoDelayLeft = 12237;
inline constexpr uint32_t kEchoDelayRight = 12236;
inline constexpr double kEchoFeedback = 0.5;

// The echo's state: one line per output channel, and the rate that its delays are scaled to
// (effects/sample_rate.h; 0, the start state's, is kSampleRate).
struct EchoState {
  DelayLine left;
  DelayLine right;
  uint32_t sampleRate;
};

inline void SetSampleRate(EchoState& state, uint32_t sampleRate) {
  state.sampleRate = sampleRate;
}

// All zero bytes again: the lines' lengths follow from the state's rate alone, so each line is
// cleared up to its length.
inline void ClearState(EchoState& state) {
  ClearDelayLine(state.left);
  ClearDelayLine(state.right);
  state.sampleRate = 0;
}

// Both lines' slots at the state's rate made the process's own (PrefaultDelayLine), changing no
// sample. Any thread that may wait and owns the state at the time.
void PrefaultState(EchoState& state);

// The block path, in runs of the ring: runs `frameCount` frames (0 or more) of the echo over
// the lines `left` and `right`, writes both samples of output frames 0 to frameCount - 1 and
// reads only the left input samples. A non-finite left input sample is taken as 0.0, and an
// output that overflows to infinity (it is heard so) stores 0.0, so that the lines stay finite.
// The caller's overflow flag is as it was on return. Stream thread for the process-wide state;
// lines of a caller's own on its thread (the renderer's main thread, the plugin host's audio
// thread, a test thread). No allocation, no lock, no wait.
// `sampleRate` scales the delays (effects/sample_rate.h).
void ProcessEchoBlock(DelayLine& left, DelayLine& right, StereoFrame* output,
                      const StereoFrame* input, int32_t frameCount,
                      uint32_t sampleRate = kSampleRate);

// The same on planar samples, as a plugin host passes them: the left input and each output in an
// array of its own. `inLeft` may be the same array as either output.
void ProcessEchoPlanar(DelayLine& left, DelayLine& right, float* outLeft, float* outRight,
                       const float* inLeft, int32_t frameCount, uint32_t sampleRate = kSampleRate);

// The same, frame by frame in the order of the echo's definition: the per-sample definition
// that the block path is held to, bit for bit.
void ProcessEchoByFrame(DelayLine& left, DelayLine& right, StereoFrame* output,
                        const StereoFrame* input, int32_t frameCount,
                        uint32_t sampleRate = kSampleRate);

// The same two on the echo's state, as the effect table runs them.
inline void EchoBlock(EchoState& state, StereoFrame* output, const StereoFrame* input,
                      int32_t frameCount) {
  ProcessEchoBlock(state.left, state.right, output, input, frameCount, state.sampleRate);
}
inline void EchoBlockPlanar(EchoState& state, float* outLeft, float* outRight, const float* inLeft,
                            int32_t frameCount) {
  ProcessEchoPlanar(state.left, state.right, outLeft, outRight, inLeft, frameCount,
                    state.sampleRate);
}
inline void EchoByFrame(EchoState& state, StereoFrame* output, const StereoFrame* input,
                        int32_t frameCount) {
  ProcessEchoByFrame(state.left, state.right, output, input, frameCount, state.sampleRate);
}
