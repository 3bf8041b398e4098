#include "effects/block_processor.h"

#include "effects/effect_state.h"
#include "effects/global_effect_state.h"
#include "effects/readout_queue.h"
#include "effects/stream_format.h"

std::atomic<int32_t> g_effectMode{Reverb};

void ProcessBlock(void* output, const void* input, uint32_t byteCount) {
  const int32_t frameCount = static_cast<int32_t>(byteCount / kFrameBytes);
  auto* out = static_cast<StereoFrame*>(output);
  const auto* in = static_cast<const StereoFrame*>(input);
  const int32_t mode = g_effectMode.load(std::memory_order_relaxed);
  RunEffectBlock(mode, GlobalEffectState(), out, in, frameCount);
  // A line that the console cannot take now is dropped: the sound never waits for it.
  if (frameCount > 0) g_readoutQueue.Push(out[0]);
}

void PrefaultBlockState() {
  PrefaultEffectState(GlobalEffectState());
}
