#pragma once

// The block callback of the stream: one call per captured block, on the stream thread.
//
//   input.left --+--> Reverb: 0.5 x -> g_reverbLeft / g_reverbRight, plus 0.25 x dry
//                +--> Delay:  the echo on g_echoLeft, g_echoRight
//                +--> Normal: copied to both outputs, bit for bit
//   then the readout of output frame 0, handed to the writer thread (readout_queue.h), which
//   writes it as "%3.4f %3.4f\r"
//
// The right input samples are never read.

#include <cstdint>
#include <cstdio>

#include "effects/comb_reverb.h"
#include "effects/delay_line.h"
#include "effects/effect_mode.h"
#include "effects/stream_format.h"

inline constexpr double kReverbInputGain = 0.5;
inline constexpr double kReverbDryGain = 0.5;
inline constexpr const char* kReadoutFormat = "%3.4f %3.4f\r";

// The state of the stateful effects that a run of blocks works on, as pointers to objects that
// the caller keeps: the live program's are the process-wide objects (GlobalEffectState); the
// renderer, tests and benchmarks own theirs through EffectStorage (effects/effect_storage.h).
struct EffectState {
  DelayLine* echoLeft;
  DelayLine* echoRight;
  CombReverb* reverbLeft;
  CombReverb* reverbRight;
};

// The process-wide objects g_echoLeft, g_echoRight, g_reverbLeft and g_reverbRight. Any thread;
// the objects themselves are the stream thread's.
EffectState GlobalEffectState();

// The stream's block callback. byteCount / 8 frames are processed (a remainder of 1 to 7
// bytes is ignored) with the effect that g_effectMode holds at the call's start, then output
// frame 0 is handed to g_readoutQueue for the writer thread to write as the readout line (or
// dropped when the queue is full). A byte count below one frame processes nothing and hands
// over no readout, since there is no frame 0 to read.
// Stream thread only, one call at a time; it allocates nothing, takes no lock and never waits
// on the console.
void ProcessBlock(void* output, const void* input, uint32_t byteCount);

// The effect arithmetic of one block without the readout, through the effect table: mode
// Reverb, Delay or Normal fills both samples of frames 0 to frameCount - 1; any other mode
// leaves the output as it was. Reverb and Delay take a non-finite left input sample as 0.0;
// Normal copies it unchanged. Stream thread for GlobalEffectState(); a state of a caller's own
// on its thread (the renderer's main thread, a test thread). No allocation, lock or wait.
void RunEffectBlock(int32_t mode, const EffectState& state, StereoFrame* output,
                    const StereoFrame* input, int32_t frameCount);

// The same, frame by frame through the per-sample definitions (CombReverb::Process and
// ProcessEchoByFrame): what RunEffectBlock's block paths are held to, bit for bit.
void RunEffectByFrame(int32_t mode, const EffectState& state, StereoFrame* output,
                      const StereoFrame* input, int32_t frameCount);

// The branches that the effect table names, each on the state's own objects.
// Reverb: s = 0.5 x into each reverb object, its result plus 0.5 s on its output.
void ReverbBlock(const EffectState& state, StereoFrame* output, const StereoFrame* input,
                 int32_t frameCount);
void ReverbByFrame(const EffectState& state, StereoFrame* output, const StereoFrame* input,
                   int32_t frameCount);
// Delay: the echo on the state's two lines.
void DelayBlock(const EffectState& state, StereoFrame* output, const StereoFrame* input,
                int32_t frameCount);
void DelayByFrame(const EffectState& state, StereoFrame* output, const StereoFrame* input,
                  int32_t frameCount);
// Normal: the left input on both outputs, bit for bit; touches no state, and is its own
// per-sample definition.
void NormalCopy(const EffectState& state, StereoFrame* output, const StereoFrame* input,
                int32_t frameCount);

// Writes the magnitudes of the frame's samples with kReadoutFormat. The writer thread for the
// live program's readout; any thread that may wait on the stream.
void WriteReadout(std::FILE* stream, const StereoFrame& frame);

// The same levels as one line ending in a line feed, for the renderer's readout. Any thread.
void WriteReadoutLine(std::FILE* stream, const StereoFrame& frame);
