#pragma once

// The state of every effect in the effect table, and the one owner of it. Each effect's state is
// private to its unit; here it is a part of a region laid out from the table's rows, so that
// clearing, copying and viewing the state follow from the table alone:
//
//   region:  [ row 0's state | row 1's state | ... ]   (a row without state takes no room)
//   view:    one pointer per row into a region (null for a row without state)
//
// The live program's region is the process-wide one (effects/global_effect_state.h); the
// renderer, the plugin, tests and benchmarks own theirs through EffectStorage.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "effects/effect_table.h"
#include "effects/stream_format.h"

// Where each row's state lies in a region, and the region's size and alignment.
struct EffectStateRegion {
  size_t offsets[kEffectCount];
  size_t bytes;
  size_t alignment;
};

constexpr EffectStateRegion LayOutEffectState() {
  EffectStateRegion region{};
  region.alignment = 1;
  for (int32_t i = 0; i < kEffectCount; ++i) {
    const EffectStateLayout& layout = kEffects[i].state;
    region.bytes = (region.bytes + layout.alignment - 1) / layout.alignment * layout.alignment;
    region.offsets[i] = region.bytes;
    region.bytes += layout.bytes;
    if (layout.alignment > region.alignment) region.alignment = layout.alignment;
  }
  return region;
}

inline constexpr EffectStateRegion kEffectStateRegion = LayOutEffectState();

// A view of the state of every effect: pointers to the parts of a region that its owner keeps.
// Copies of a view name the same state.
struct EffectState {
  void* parts[kEffectCount];
};

// The view of a region laid out as kEffectStateRegion.
EffectState ViewOfRegion(std::byte* region);

// The state of the effect `mode`, which must be one whose state is a State (the process ends
// otherwise: a caller's error). Any thread that may touch that state.
template <typename State>
State& StateOf(const EffectState& state, EffectMode mode) {
  const EffectEntry* effect = FindEffect(mode);
  if (effect == nullptr || effect->state.type != &kStateTypeTag<State>) std::abort();
  return *static_cast<State*>(state.parts[mode]);
}

// The effect arithmetic of one block without the readout, through the effect table: a mode of
// the table fills both samples of frames 0 to frameCount - 1 and advances that effect's state
// alone; any other mode leaves the output and the state as they were. Reverb and Delay take a
// non-finite left input sample as 0.0; Normal copies it unchanged. Stream thread for
// GlobalEffectState(); a state of a caller's own on its thread (the renderer's main thread, the
// plugin host's audio thread, a test thread). No allocation, lock or wait.
void RunEffectBlock(int32_t mode, const EffectState& state, StereoFrame* output,
                    const StereoFrame* input, int32_t frameCount);

// The same on planar samples (effects/frame_layout.h), as the plugin has them: the left input
// and each output in an array of its own, and `inLeft` may be the same array as either output.
// The same bits as RunEffectBlock on the same samples interleaved.
void RunEffectPlanar(int32_t mode, const EffectState& state, float* outLeft, float* outRight,
                     const float* inLeft, int32_t frameCount);

// The same, frame by frame through the per-sample definitions: what RunEffectBlock's block paths
// are held to, bit for bit.
void RunEffectByFrame(int32_t mode, const EffectState& state, StereoFrame* output,
                      const StereoFrame* input, int32_t frameCount);

// Makes the memory that every effect of `state` writes at its rate the process's own, so that no
// effect's first pass through a ring takes a page fault on the audio path; the rest of the
// region stays out of memory. Changes no byte of the state. On a thread that may wait and that
// owns the state at the time (before the audio thread that uses it runs).
void PrefaultEffectState(const EffectState& state);

// Effect state of a caller's own, on the heap (it holds several megabytes). Made on one thread
// (the renderer's main thread, the plugin's instantiation, a test thread), never on the stream
// thread, since it allocates; its member functions allocate nothing and run on the thread that
// uses the state.
class EffectStorage {
 public:
  // Allocates the region, in the start state with the delays at `sampleRate` (1 to
  // kHighestSampleRate, effects/sample_rate.h), and prefaults it (PrefaultEffectState).
  explicit EffectStorage(uint32_t sampleRate = kSampleRate);
  EffectStorage(const EffectStorage&) = delete;
  EffectStorage& operator=(const EffectStorage&) = delete;

  // Every effect back to its start state, its delays at the storage's rate. Writes only what the
  // effects have touched (a few hundred kilobytes at 44100 Hz, all of it prefaulted), so that it
  // may run on the audio path: no allocation, lock, wait or page fault.
  void Reset();

  EffectState View() const { return ViewOfRegion(region_.get()); }

  // Makes this state a copy of `other`, bit for bit.
  void CopyFrom(const EffectState& other);

 private:
  struct Release {
    void operator()(std::byte* region) const;
  };
  void SetRates();

  std::unique_ptr<std::byte[], Release> region_;
  uint32_t sampleRate_;
};
