// Per-frame cost of the LV2 plugin's instance at host block lengths from 1 frame to 4096, for
// each effect: the effects' planar block paths plus the plugin's grid and its floating-point mode
// guard, against the effects alone on the live program's interleaved blocks. Items are
// frames; every iteration is one second of noise.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "effects/effect_mode.h"
#include "effects/effect_state.h"
#include "effects/stream_format.h"
#include "plugin/plugin_instance.h"

namespace {

std::vector<float> NoiseSecond() {
  std::mt19937 random(20240611);
  std::uniform_real_distribution<float> level(-1.0f, 1.0f);
  std::vector<float> noise(kSampleRate);
  for (float& sample : noise) sample = level(random);
  return noise;
}

// Runs one second of noise per iteration, in host blocks of range(1) frames, in effect range(0).
void BM_PluginRun(benchmark::State& state) {
  const float mode = static_cast<float>(state.range(0));
  const auto block = static_cast<uint32_t>(state.range(1));
  const std::vector<float> in = NoiseSecond();
  std::vector<float> left(in.size());
  std::vector<float> right(in.size());
  auto instance = std::make_unique<PluginInstance>();
  instance->Activate();
  for (auto _ : state) {
    for (size_t at = 0; at < in.size(); at += block) {
      const auto n = static_cast<uint32_t>(std::min<size_t>(block, in.size() - at));
      instance->Run(in.data() + at, left.data() + at, right.data() + at, n, {mode});
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_PluginRun)
    ->ArgNames({"mode", "block"})
    ->ArgsProduct({{Reverb, Delay, Normal}, {1, 16, 64, 256, kBlockFrames, 4096}})
    ->Unit(benchmark::kMicrosecond);

// The baseline: RunEffectBlock over the same second in blocks of range(1) frames (the live
// program's are kBlockFrames), on frames that are already interleaved.
void BM_EffectsAlone(benchmark::State& state) {
  const auto mode = static_cast<int32_t>(state.range(0));
  const auto block = static_cast<size_t>(state.range(1));
  const std::vector<float> noise = NoiseSecond();
  std::vector<StereoFrame> in(noise.size());
  for (size_t k = 0; k < noise.size(); ++k) in[k] = StereoFrame{noise[k], 0.0f};
  std::vector<StereoFrame> out(in.size());
  const EffectStorage storage;
  for (auto _ : state) {
    for (size_t at = 0; at < in.size(); at += block) {
      const auto n = static_cast<int32_t>(std::min(block, in.size() - at));
      RunEffectBlock(mode, storage.View(), out.data() + at, in.data() + at, n);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_EffectsAlone)
    ->ArgNames({"mode", "block"})
    ->ArgsProduct({{Reverb, Delay, Normal}, {64, kBlockFrames}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
