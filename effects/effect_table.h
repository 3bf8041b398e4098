#pragma once

// The effects, one row each. Adding an effect is its unit (its block and per-sample functions,
// and the type of its state if it keeps one) plus one row here and its mode in EffectMode. The
// block processor's dispatch, the console's keys and banner, the renderer's effect names and the
// effect state (effects/effect_state.h) all come from this table, as does the test that holds
// every block path to its per-sample definition. The table is constant: any thread may read it.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <type_traits>

#include "effects/echo.h"
#include "effects/effect_mode.h"
#include "effects/normal_copy.h"
#include "effects/reverb_mix.h"
#include "effects/stream_format.h"

// Runs one block of an effect on its state (null for an effect that keeps none): fills both
// samples of frames 0 to frameCount - 1.
using EffectFunction = void (*)(void* state, StereoFrame* output, const StereoFrame* input,
                                int32_t frameCount);
// The same on planar samples (effects/frame_layout.h): the left input and each output in an array
// of its own; the input may be the same array as either output.
using PlanarEffectFunction = void (*)(void* state, float* outLeft, float* outRight,
                                      const float* inLeft, int32_t frameCount);

// The state that an effect keeps, private to its unit: the table knows only its size and which
// type it is. All zero bytes is the start state, and the state is copied and cleared as bytes.
struct EffectStateLayout {
  size_t bytes;      // 0 for an effect that keeps no state
  size_t alignment;  // 1 for an effect that keeps no state
  // Sets the sample rate that the state's delays are scaled to (effects/sample_rate.h); null for
  // an effect that keeps no state. The start state's rate is kSampleRate.
  void (*setSampleRate)(void* state, uint32_t sampleRate);
  // Puts the state back to all zero bytes, writing only what the effect has touched, so that a
  // state whose most bytes were never written stays out of memory; null for an effect that
  // keeps no state.
  void (*clear)(void* state);
  // Makes the memory that the effect writes at the state's rate the process's own, so that its
  // first pass takes no page fault on the audio path, changing no byte; on a thread that may wait
  // and owns the state at the time. Null for an effect that keeps no state.
  void (*prefault)(void* state);
  const void* type;  // one address per state type (kStateTypeTag), so that a view is read as
                     // the type it holds
};

template <typename State>
inline constexpr char kStateTypeTag = 0;

struct EffectEntry {
  EffectMode mode;
  int virtualKey;            // the key that chooses it; also the digit that the banner shows
  const char* bannerName;    // in the console banner
  const char* rendererName;  // on the renderer's command line
  EffectStateLayout state;
  EffectFunction block;         // the fast path that the stream and the renderer run
  EffectFunction byFrame;       // the per-sample definition that the block path is held to
  PlanarEffectFunction planar;  // the block path on planar samples, which the plugin runs
};

template <typename State>
using StatefulFunction = void (*)(State& state, StereoFrame* output, const StereoFrame* input,
                                  int32_t frameCount);
using StatelessFunction = void (*)(StereoFrame* output, const StereoFrame* input,
                                   int32_t frameCount);
template <typename State>
using StatefulPlanarFunction = void (*)(State& state, float* outLeft, float* outRight,
                                        const float* inLeft, int32_t frameCount);
using StatelessPlanarFunction = void (*)(float* outLeft, float* outRight, const float* inLeft,
                                         int32_t frameCount);

template <typename State, StatefulFunction<State> run>
void RunOnState(void* state, StereoFrame* output, const StereoFrame* input, int32_t frameCount) {
  run(*static_cast<State*>(state), output, input, frameCount);
}

template <typename State, StatefulPlanarFunction<State> run>
void RunPlanarOnState(void* state, float* outLeft, float* outRight, const float* inLeft,
                      int32_t frameCount) {
  run(*static_cast<State*>(state), outLeft, outRight, inLeft, frameCount);
}

template <typename State>
void SetRateOfState(void* state, uint32_t sampleRate) {
  SetSampleRate(*static_cast<State*>(state), sampleRate);
}

template <typename State>
void ClearTheState(void* state) {
  ClearState(*static_cast<State*>(state));
}

template <typename State>
void PrefaultTheState(void* state) {
  PrefaultState(*static_cast<State*>(state));
}

template <StatelessFunction run>
void RunWithoutState(void*, StereoFrame* output, const StereoFrame* input, int32_t frameCount) {
  run(output, input, frameCount);
}

template <StatelessPlanarFunction run>
void RunPlanarWithoutState(void*, float* outLeft, float* outRight, const float* inLeft,
                           int32_t frameCount) {
  run(outLeft, outRight, inLeft, frameCount);
}

// The row of an effect whose state is a State.
template <typename State, StatefulFunction<State> block, StatefulFunction<State> byFrame,
          StatefulPlanarFunction<State> planar>
constexpr EffectEntry StatefulEffect(EffectMode mode, int virtualKey, const char* bannerName,
                                     const char* rendererName) {
  static_assert(std::is_trivially_copyable_v<State> && std::is_trivially_destructible_v<State>,
                "an effect's state is copied and cleared as bytes");
  return EffectEntry{
      mode,
      virtualKey,
      bannerName,
      rendererName,
      EffectStateLayout{sizeof(State), alignof(State), &SetRateOfState<State>,
                        &ClearTheState<State>, &PrefaultTheState<State>, &kStateTypeTag<State>},
      &RunOnState<State, block>,
      &RunOnState<State, byFrame>,
      &RunPlanarOnState<State, planar>};
}

// The row of an effect that keeps no state; `block` is its own per-sample definition.
template <StatelessFunction block, StatelessPlanarFunction planar>
constexpr EffectEntry StatelessEffect(EffectMode mode, int virtualKey, const char* bannerName,
                                      const char* rendererName) {
  return EffectEntry{mode,
                     virtualKey,
                     bannerName,
                     rendererName,
                     EffectStateLayout{0, 1, nullptr, nullptr, nullptr, nullptr},
                     &RunWithoutState<block>,
                     &RunWithoutState<block>,
                     &RunPlanarWithoutState<planar>};
}

inline constexpr EffectEntry kEffects[] = {
    StatefulEffect<ReverbState, ReverbBlock, ReverbByFrame, ReverbBlockPlanar>(Reverb, '1',
                                                                               "Reverb", "reverb"),
    StatefulEffect<EchoState, EchoBlock, EchoByFrame, EchoBlockPlanar>(Delay, '2', "Delay",
                                                                       "delay"),
    StatelessEffect<NormalCopy, NormalCopyPlanar>(Normal, '3', "Normal", "normal"),
};

inline constexpr int32_t kEffectCount = static_cast<int32_t>(std::size(kEffects));

constexpr bool EveryModeHasItsRow() {
  for (int32_t i = 0; i < kEffectCount; ++i) {
    if (kEffects[i].mode != i) return false;
  }
  return true;
}
static_assert(EveryModeHasItsRow(), "kEffects holds the modes 0, 1, 2, ... in order");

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
