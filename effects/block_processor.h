#pragma once

// The block callback of the stream: one call per captured block, on the stream thread.
//
//   input.left --+--> Reverb: 0.5 x -> g_reverbLeft / g_reverbRight, plus 0.25 x dry
//                +--> Delay:  ProcessEcho (g_echoLeft, g_echoRight)
//                +--> Normal: copied to both outputs, bit for bit
//   then the readout of output frame 0: "%3.4f %3.4f\r"
//
// The right input samples are never read.

#include <cstdint>
#include <cstdio>

#include "effects/comb_reverb.h"
#include "effects/delay_line.h"
#include "effects/effect_mode.h"
#include "effects/stereo_frame.h"

inline constexpr double kReverbInputGain = 0.5;
inline constexpr double kReverbDryGain = 0.5;
inline constexpr const char* kReadoutFormat = "%3.4f %3.4f\r";

// The state of the stateful effects that a run of blocks works on. The live program works on
// the process-wide objects (GlobalEffectState); a test or tool may run on objects of its own.
struct EffectState {
  DelayLine* echoLeft;
  DelayLine* echoRight;
  CombReverb* reverbLeft;
  CombReverb* reverbRight;
};

EffectState GlobalEffectState();

// The stream's block callback. byteCount / 8 frames are processed (a remainder of 1 to 7
// bytes is ignored) with the effect that g_effectMode holds at the call's start, then the
// readout of output frame 0 is written to standard output. A byte count below one frame
// processes nothing and writes no readout, since there is no frame 0 to read.
// Stream thread only, one call at a time; it allocates nothing and takes no lock.
void ProcessBlock(void* output, const void* input, uint32_t byteCount);

// The effect arithmetic of one block without the readout: mode Reverb, Delay or Normal fills
// both samples of frames 0 to frameCount - 1; any other mode leaves the output as it was.
// Reverb and Delay take a non-finite left input sample as 0.0; Normal copies it unchanged.
void RunEffect(int32_t mode, const EffectState& state, StereoFrame* output,
               const StereoFrame* input, int32_t frameCount);

// The same, frame by frame through the per-sample operations (CombReverb::Process and the
// echo's reference loop): the definition that RunEffect's block paths are held to.
void RunEffectReference(int32_t mode, const EffectState& state, StereoFrame* output,
                        const StereoFrame* input, int32_t frameCount);

// Writes the magnitudes of the frame's samples with kReadoutFormat.
void WriteReadout(std::FILE* stream, const StereoFrame& frame);

// The same levels as one line ending in a line feed, for logs and tools.
void WriteReadoutLine(std::FILE* stream, const StereoFrame& frame);
