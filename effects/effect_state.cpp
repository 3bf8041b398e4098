#include "effects/effect_state.h"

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
  if (const EffectEntry* effect = FindEffect(mode)) {
    effect->block(state.parts[mode], output, input, frameCount);
  }
}

void RunEffectByFrame(int32_t mode, const EffectState& state, StereoFrame* output,
                      const StereoFrame* input, int32_t frameCount) {
  if (const EffectEntry* effect = FindEffect(mode)) {
    effect->byFrame(state.parts[mode], output, input, frameCount);
  }
}

EffectStorage::EffectStorage(uint32_t sampleRate)
    : region_(static_cast<std::byte*>(::operator new (
          kEffectStateRegion.bytes, std::align_val_t{kEffectStateRegion.alignment}))),
      sampleRate_(sampleRate) {
  Reset();
}

void EffectStorage::Reset() {
  std::memset(region_.get(), 0, kEffectStateRegion.bytes);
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
      std::memcpy(own.parts[i], other.parts[i], kEffects[i].state.bytes);
    }
  }
}

void EffectStorage::Release::operator()(std::byte* region) const {
  ::operator delete (region, std::align_val_t{kEffectStateRegion.alignment});
}
