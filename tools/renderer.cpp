/*
 * Pulls frames through `read`, processes them block by block and pushes them through `write` until
 * input and tail are used up, a callback fails or `keepGoing` says stop. The frame count `done` is
 * the render's clock: EffectAt picks each block's effect from it.
 */
#include "tools/renderer.h"

#include <algorithm>
#include <array>

#include "effects/readout_format.h"

namespace {

// Fills the block from the input as far as it goes; short only at the end of the input.
int32_t FillBlock(const ReadFrames& read, StereoFrame* block) {
  int32_t filled = 0;
  while (filled < kBlockFrames) {
    const int32_t got = read(block + filled, kBlockFrames - filled);
    if (got < 0) return -1;
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

}  // namespace

int32_t EffectAt(const RenderSettings& settings, int64_t frame) {
  int32_t effect = settings.effect;
  for (const EffectSwitch& change : settings.switches) {
    // Correct only because the switches' frames increase strictly.
    if (change.frame > frame) break;
    effect = change.effect;
  }
  return effect;
}

RenderStatus RenderBlocks(const RenderSettings& settings, const EffectState& state,
                          const ReadFrames& read, const WriteFrames& write,
                          const KeepGoing& keepGoing) {
  std::array<StereoFrame, kBlockFrames> input{};
  std::array<StereoFrame, kBlockFrames> output{};
  int64_t done = 0;
  bool inputEnded = false;
  int64_t tailLeft = settings.tailFrames;
  for (;;) {
    int32_t count = 0;
    if (!inputEnded) {
      count = FillBlock(read, input.data());
      if (count < 0) return RenderStatus::ReadFailed;
      if (count < kBlockFrames) inputEnded = true;
    }
    // Without a tail, an input ending exactly on a block boundary finishes here, so no empty block
    // is processed.
    if (count == 0 && tailLeft == 0) return RenderStatus::Done;
    // The tail's silence, after the input's last frames in the same block.
    const int32_t silence = static_cast<int32_t>(std::min<int64_t>(tailLeft, kBlockFrames - count));
    std::fill_n(input.begin() + count, silence, StereoFrame{0.0f, 0.0f});
    count += silence;
    tailLeft -= silence;
    RunEffectBlock(EffectAt(settings, done), state, output.data(), input.data(), count);
    if (settings.readout != nullptr) WriteReadoutLine(settings.readout, output[0]);
    if (!write(output.data(), count)) return RenderStatus::WriteFailed;
    done += count;
    if (!keepGoing(done)) return RenderStatus::Stopped;
  }
}
