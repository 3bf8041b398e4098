#pragma once

// Effect state in tests: the whole state compared as bytes, and positions set as a long run
// would have left them. Tests own their state through EffectStorage (effects/effect_state.h).

#include <cstdint>
#include <cstring>

#include "effects/comb_reverb.h"
#include "effects/delay_line.h"
#include "effects/echo.h"
#include "effects/effect_state.h"
#include "effects/reverb_mix.h"

// Every position of every stage and line, as a run that has made that many frames would.
inline void SetPositions(const EffectState& state, uint32_t reverbPosition, uint32_t echoPosition) {
  ReverbState& reverb = StateOf<ReverbState>(state, Reverb);
  for (CombReverb* object : {&reverb.left, &reverb.right}) {
    for (DelayLine& stage : object->stages) stage.position = reverbPosition;
  }
  EchoState& echo = StateOf<EchoState>(state, Delay);
  echo.left.position = echoPosition;
  echo.right.position = echoPosition;
}

// A reverb's state compared as bytes: its stages (samples of all of the capacity, lengths and
// positions).
inline bool SameBits(const CombReverb& a, const CombReverb& b) {
  return std::memcmp(a.stages, b.stages, sizeof a.stages) == 0;
}

// The whole state of every effect in the table compared as bytes.
inline bool SameBits(const EffectState& a, const EffectState& b) {
  for (int32_t i = 0; i < kEffectCount; ++i) {
    const size_t bytes = kEffects[i].state.bytes;
    if (bytes != 0 && std::memcmp(a.parts[i], b.parts[i], bytes) != 0) return false;
  }
  return true;
}
