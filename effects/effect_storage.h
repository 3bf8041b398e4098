#pragma once

// Effect state of a caller's own (the renderer, a test, a benchmark), in the start state, so that
// a run can begin from it without touching the process-wide objects. On the heap: the four
// objects hold several megabytes. Made and used on one thread (the renderer's main thread, a
// test thread); never on the stream thread, since it allocates.

#include <memory>

#include "effects/block_processor.h"
#include "effects/comb_reverb.h"
#include "effects/delay_line.h"

struct EffectStorage {
  std::unique_ptr<DelayLine> echoLeft = std::make_unique<DelayLine>();
  std::unique_ptr<DelayLine> echoRight = std::make_unique<DelayLine>();
  std::unique_ptr<CombReverb> reverbLeft = std::make_unique<CombReverb>();
  std::unique_ptr<CombReverb> reverbRight = std::make_unique<CombReverb>();

  EffectState View() const {
    return EffectState{echoLeft.get(), echoRight.get(), reverbLeft.get(), reverbRight.get()};
  }

  // Makes this state a copy of `other`, bit for bit.
  void CopyFrom(const EffectState& other) {
    *echoLeft = *other.echoLeft;
    *echoRight = *other.echoRight;
    *reverbLeft = *other.reverbLeft;
    *reverbRight = *other.reverbRight;
  }
};
