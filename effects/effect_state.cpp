/*
 * Binds the effect table to raw memory: a region's base address becomes one typeless pointer per
 * row, and a mode picks both the row's function and the pointer handed to it. The storage class
 * owns such a region and runs the table's rate, prefault and clear hooks over it, skipping rows
 * whose hook is null.
 */
#include "effects/effect_state.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

EffectState ViewOfRegion(std::byte* region) {
  EffectState state{};
  for (int32_t i = 0; i < kEffectCount; ++i) {
    if (kEffects[i].state.bytes != 0) state.parts[i] = region + kEffectStateRegion.offsets[i];
  }
  return state;
}

void RunEffectBlock(int32_t mode, const EffectState& state, StereoFrame* output,
                    const StereoFrame* input, int32_t frameCount) {
  // The lookup also bounds the index: a non-null row means 0 <= mode < kEffectCount, and rows
  // stand in mode order, so mode 1 runs kEffects[1] on parts[1].
  if (const EffectEntry* effect = FindEffect(mode)) {
    effect->block(state.parts[mode], output, input, frameCount);
  }
}

void RunEffectPlanar(int32_t mode, const EffectState& state, float* outLeft, float* outRight,
                     const float* inLeft, int32_t frameCount) {
  if (const EffectEntry* effect = FindEffect(mode)) {
    effect->planar(state.parts[mode], outLeft, outRight, inLeft, frameCount);
  }
}

void RunEffectByFrame(int32_t mode, const EffectState& state, StereoFrame* output,
                      const StereoFrame* input, int32_t frameCount) {
  if (const EffectEntry* effect = FindEffect(mode)) {
    effect->byFrame(state.parts[mode], output, input, frameCount);
  }
}

// calloc's memory is zero, the start state, without a write: the system's zero pages, which
// take no memory until written. The prefault writes only the slots that the storage's rate uses,
// so of the megabytes of rings an instance holds only those.
static_assert(kEffectStateRegion.alignment <= alignof(std::max_align_t),
              "calloc's alignment serves the region");

EffectStorage::EffectStorage(uint32_t sampleRate)
    : region_(static_cast<std::byte*>(std::calloc(1, kEffectStateRegion.bytes))),
      sampleRate_(sampleRate) {
  if (region_ == nullptr) throw std::bad_alloc();
  // Must precede the prefault, which works out from the stored rate how many slots of each ring to
  // touch.
  SetRates();
  PrefaultEffectState(View());
}

void PrefaultEffectState(const EffectState& state) {
  for (int32_t i = 0; i < kEffectCount; ++i) {
    if (kEffects[i].state.prefault != nullptr) kEffects[i].state.prefault(state.parts[i]);
  }
}

void EffectStorage::Reset() {
  const EffectState own = View();
  for (int32_t i = 0; i < kEffectCount; ++i) {
    if (kEffects[i].state.clear != nullptr) kEffects[i].state.clear(own.parts[i]);
  }
  // Clearing zeroes the rate held in each state too, so it is set again afterwards.
  SetRates();
}

void EffectStorage::SetRates() {
  const EffectState own = View();
  for (int32_t i = 0; i < kEffectCount; ++i) {
    if (kEffects[i].state.setSampleRate != nullptr) {
      kEffects[i].state.setSampleRate(own.parts[i], sampleRate_);
    }
  }
}

void EffectStorage::CopyFrom(const EffectState& other) {
  const EffectState own = View();
  for (int32_t i = 0; i < kEffectCount; ++i) {
    if (kEffects[i].state.bytes != 0) {
      // The rate is among the bytes copied, so the delays follow the source's rate until Reset
      // restores sampleRate_. The two regions must not overlap.
      std::memcpy(own.parts[i], other.parts[i], kEffects[i].state.bytes);
    }
  }
}

void EffectStorage::Release::operator()(std::byte* region) const {
  // Pairs with calloc; unique_ptr's default delete[] would not match it.
  std::free(region);
}
