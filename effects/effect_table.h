#pragma once

// The effects, one row each: adding an effect is one row here (and its mode in EffectMode).
// The block processor's dispatch, the console's keys and banner and the renderer's effect names
// all come from this table. The table is constant: any thread may read it.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "effects/block_processor.h"
#include "effects/effect_mode.h"

// Runs one block of an effect on `state`: fills both samples of frames 0 to frameCount - 1.
using EffectFunction = void (*)(const EffectState& state, StereoFrame* output,
                                const StereoFrame* input, int32_t frameCount);

struct EffectEntry {
  EffectMode mode;
  int virtualKey;            // the key that chooses it; also the digit that the banner shows
  const char* bannerName;    // in the console banner
  const char* rendererName;  // on the renderer's command line
  EffectFunction block;      // the fast path that the stream and the renderer run
  EffectFunction byFrame;    // the per-sample definition that the block path is held to
};

inline constexpr EffectEntry kEffects[] = {
    {Reverb, '1', "Reverb", "reverb", ReverbBlock, ReverbByFrame},
    {Delay, '2', "Delay", "delay", DelayBlock, DelayByFrame},
    {Normal, '3', "Normal", "normal", NormalCopy, NormalCopy},
};

inline constexpr int32_t kEffectCount = static_cast<int32_t>(std::size(kEffects));

constexpr bool EveryModeHasItsRow() {
  for (int32_t i = 0; i < kEffectCount; ++i) {
    if (kEffects[i].mode != i) return false;
  }
  return kEffectCount == kEffectModeCount;
}
static_assert(EveryModeHasItsRow(), "kEffects holds the modes 0 .. kEffectModeCount - 1 in order");

// The row of a mode, or null for a value that selects no effect.
constexpr const EffectEntry* FindEffect(int32_t mode) {
  return mode >= 0 && mode < kEffectCount ? &kEffects[mode] : nullptr;
}

// The row whose rendererName is `name` (case matters), or null.
constexpr const EffectEntry* FindEffectByRendererName(std::string_view name) {
  for (const EffectEntry& effect : kEffects) {
    if (name == effect.rendererName) return &effect;
  }
  return nullptr;
}
