#pragma once

// Effect state in tests: the whole state compared as bytes, and positions set as a long run
// would have left them. Tests own their state through EffectStorage (effects/effect_storage.h).

#include <cstdint>
#include <cstring>

#include "effects/block_processor.h"
#include "effects/comb_reverb.h"
#include "effects/delay_line.h"
#include "effects/effect_storage.h"

// Every position of every stage and line, as a run that has made that many frames would.
inline void SetPositions(const EffectState& state, uint32_t reverbPosition, uint32_t echoPosition) {
  for (CombReverb* reverb : {state.reverbLeft, state.reverbRight}) {
    for (DelayLine& stage : reverb->stages) stage.position = reverbPosition;
  }
  state.echoLeft->position = echoPosition;
  state.echoRight->position = echoPosition;
}

// A reverb's state compared as bytes: its stages (samples of all of the capacity, lengths and
// positions). The block path's choice of arithmetic form is no part of it.
inline bool SameBits(const CombReverb& a, const CombReverb& b) {
  return std::memcmp(a.stages, b.stages, sizeof a.stages) == 0;
}

// The whole state compared as bytes: samples (all of the capacity), lengths and positions.
inline bool SameBits(const EffectState& a, const EffectState& b) {
  return std::memcmp(a.echoLeft, b.echoLeft, sizeof(DelayLine)) == 0 &&
         std::memcmp(a.echoRight, b.echoRight, sizeof(DelayLine)) == 0 &&
         SameBits(*a.reverbLeft, *b.reverbLeft) && SameBits(*a.reverbRight, *b.reverbRight);
}
