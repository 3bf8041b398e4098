#pragma once

// The render loop: the input followed by the tail's silence, cut into blocks of kBlockFrames
// from frame 0 (the live stream's block), each block run through RunEffectBlock as the live
// program's block callback runs it (the readout, when asked for, as a line per block). The live
// program's recording goes on past the sound it was given, so the tail's silence first fills the
// input's last block: the blocks lie where the live program's would, and so do the switches and
// readouts.
//
//   input blocks ... [input's end + tail's start] tail blocks ... [short last block]
//   ^ frame 0         ^ the effect of each block: the last switch at or before its first frame

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "effects/effect_state.h"
#include "effects/stream_format.h"
#include "tools/render_options.h"

struct RenderSettings {
  int32_t effect = Reverb;             // at frame 0
  std::vector<EffectSwitch> switches;  // strictly increasing frames
  int64_t tailFrames = 0;
  std::FILE* readout = nullptr;  // one WriteReadoutLine per block, or none
};

// Fills up to `maxFrames` frames and returns how many; fewer than asked only at the end of the
// input, 0 at its end, negative on a read error.
using ReadFrames = std::function<int32_t(StereoFrame* frames, int32_t maxFrames)>;
// Takes one processed block; false on a write error.
using WriteFrames = std::function<bool(const StereoFrame* frames, int32_t count)>;
// Called after each block with the frames done so far; false stops the render.
using KeepGoing = std::function<bool(int64_t framesDone)>;

enum class RenderStatus { Done, ReadFailed, WriteFailed, Stopped };

// Runs the whole render on `state`, which carries over from block to block and across effect
// switches. An effect that a block does not use is not advanced. Main thread (a test thread in
// the tests), with `state` used by no other thread meanwhile.
RenderStatus RenderBlocks(const RenderSettings& settings, const EffectState& state,
                          const ReadFrames& read, const WriteFrames& write,
                          const KeepGoing& keepGoing);

// The effect of the block that starts at `frame`. Any thread.
int32_t EffectAt(const RenderSettings& settings, int64_t frame);
