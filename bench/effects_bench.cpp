// Per-frame cost of the effects: the block paths that the stream runs against the by-frame
// (per-sample) definitions they are held to, the Normal copy against memcpy, and the reverb in the
// state it reaches after minutes of silence, when its rings hold subnormal values that never reach
// zero. Every case runs blocks of kBlockFrames, the live case; items are frames.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "effects/comb_reverb.h"
#include "effects/comb_reverb_forms.h"
#include "effects/delay_line.h"
#include "effects/echo.h"
#include "effects/effect_state.h"
#include "effects/stream_format.h"

namespace {

// Whole blocks only: the division drops a last partial block.
constexpr int32_t kNoiseBlocks = kSampleRate / kBlockFrames;  // about one second

using RunFunction = void (*)(int32_t, const EffectState&, StereoFrame*, const StereoFrame*,
                             int32_t);

// The fixed seed gives the same samples on each run, so timings of different runs compare like
// with like.
std::vector<StereoFrame> Noise(int32_t frames) {
  std::mt19937 random(20240611);
  std::uniform_real_distribution<float> level(-1.0f, 1.0f);
  std::vector<StereoFrame> noise(static_cast<size_t>(frames));
  for (StereoFrame& frame : noise) frame = StereoFrame{level(random), level(random)};
  return noise;
}

const std::vector<StereoFrame>& NoiseBlocks() {
  // Built on first use and then shared, so the noise cases all read the same input and none pays
  // for it inside its timed loop.
  static const std::vector<StereoFrame> noise = Noise(kNoiseBlocks * kBlockFrames);
  return noise;
}

// Two seconds of noise through the block path, so that every ring is full of sound.
void WarmUp(const EffectStorage& own) {
  std::vector<StereoFrame> out(kBlockFrames);
  const std::vector<StereoFrame>& noise = NoiseBlocks();
  // Two passes over the one second of noise; the modulo below starts it again at block
  // kNoiseBlocks. Both effects are fed, so the warmed storage serves whichever mode is measured
  // next.
  for (int32_t b = 0; b < 2 * kNoiseBlocks; ++b) {
    const StereoFrame* in = noise.data() + (b % kNoiseBlocks) * kBlockFrames;
    RunEffectBlock(Reverb, own.View(), out.data(), in, kBlockFrames);
    RunEffectBlock(Delay, own.View(), out.data(), in, kBlockFrames);
  }
}

struct RingCensus {
  int64_t zero = 0;
  int64_t subnormal = 0;
  int64_t normal = 0;
};

// Counts each slot of the first kCombGainStages stages in both channels, wherever the ring's
// current position is. Infinities and NaNs would fall under `normal`, the default case.
RingCensus CountReverbRings(const EffectStorage& own) {
  RingCensus census;
  const ReverbState& reverbs = StateOf<ReverbState>(own.View(), Reverb);
  for (const CombReverb* reverb : {&reverbs.left, &reverbs.right}) {
    for (int32_t c = 0; c < kCombGainStages; ++c) {
      const DelayLine& stage = reverb->stages[c];
      for (uint32_t i = 0; i < stage.length; ++i) {
        switch (std::fpclassify(stage.samples[i])) {
          case FP_ZERO:
            ++census.zero;
            break;
          case FP_SUBNORMAL:
            ++census.subnormal;
            break;
          default:
            ++census.normal;
            break;
        }
      }
    }
  }
  return census;
}

// Noise, then silence until no ring slot of the reverb holds a normal value any more, and at
// least three minutes of it. Built once; each repetition starts from a copy.
const EffectStorage& SubnormalReverbState() {
  // A static pointer to a heap object that is kept until the process ends. The lambda runs once,
  // on the first call, so the minutes of simulated silence are paid for a single time.
  static const EffectStorage* prepared = [] {
    auto* own = new EffectStorage;
    WarmUp(*own);
    const std::vector<StereoFrame> silence(kBlockFrames, StereoFrame{0.0f, 0.0f});
    std::vector<StereoFrame> out(kBlockFrames);
    const int64_t blocksPerTenSeconds = int64_t{10} * kSampleRate / kBlockFrames;
    const int64_t minimumBlocks = int64_t{180} * kSampleRate / kBlockFrames;
    // The cap of twenty minutes of simulated time ends the loop even if normal values never
    // disappear.
    const int64_t maximumBlocks = int64_t{1200} * kSampleRate / kBlockFrames;
    int64_t blocks = 0;
    while (blocks < maximumBlocks) {
      // The census walks whole rings, so it is taken only between batches of about ten seconds.
      // The cap is tested there too and can be overshot by less than one batch.
      for (int64_t b = 0; b < blocksPerTenSeconds; ++b, ++blocks) {
        RunEffectBlock(Reverb, own->View(), out.data(), silence.data(), kBlockFrames);
      }
      // The minimum is tested first, which spares the census during the first three minutes.
      if (blocks >= minimumBlocks && CountReverbRings(*own).normal == 0) break;
    }
    const RingCensus census = CountReverbRings(*own);
    // Shows what state was really reached: a count of normal slots above zero means that the cap
    // ended the loop.
    std::printf(
        "reverb after %.1f minutes of silence: ring slots of stages 0-3 (both channels): "
        "%lld subnormal, %lld zero, %lld normal\n",
        static_cast<double>(blocks) * kBlockFrames / kSampleRate / 60.0,
        static_cast<long long>(census.subnormal), static_cast<long long>(census.zero),
        static_cast<long long>(census.normal));
    return own;
  }();
  return *prepared;
}

// The timed loop shared by the effect cases. `input` must hold at least inputBlocks * kBlockFrames
// frames. The effect's state carries over from one iteration to the next, as in a running stream,
// so what `own` holds at the start matters.
void RunBlocks(benchmark::State& state, int32_t mode, RunFunction run, const EffectStorage& own,
               const std::vector<StereoFrame>& input, int32_t inputBlocks) {
  std::vector<StereoFrame> out(kBlockFrames);
  int32_t b = 0;
  for (auto _ : state) {
    run(mode, own.View(), out.data(), input.data() + b * kBlockFrames, kBlockFrames);
    // Together with ClobberMemory this makes the output count as used; otherwise the compiler
    // could drop work whose result nobody reads.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    // With a single input block, as for silence, b stays 0: (0 + 1) % 1 = 0.
    b = (b + 1) % inputBlocks;
  }
  state.SetItemsProcessed(state.iterations() * kBlockFrames);
}

void BM_Effect(benchmark::State& state, int32_t mode, RunFunction run) {
  // The library calls this function several times, for its trial runs and for each repetition.
  // Fresh, warmed storage each time keeps one call from inheriting the state of another; the
  // warm-up lies outside the timed loop.
  EffectStorage own;
  WarmUp(own);
  RunBlocks(state, mode, run, own, NoiseBlocks(), kNoiseBlocks);
}

// The reverb's block path with fewer of its forms than it takes by itself.
template <bool tiny, bool fused>
void RunReverbIn(int32_t, const EffectState& state, StereoFrame* output, const StereoFrame* input,
                 int32_t frameCount) {
  // The mode parameter goes unused and is there only to fit RunFunction; the state is always the
  // reverb's, so callers pass Reverb.
  ReverbBlockInForms(StateOf<ReverbState>(state, Reverb),
                     StageForms{.tinyWhereItApplies = tiny, .fused = fused}, output, input,
                     frameCount);
}

void BM_ReverbInForm(benchmark::State& state, RunFunction run) {
  EffectStorage own;
  WarmUp(own);
  RunBlocks(state, Reverb, run, own, NoiseBlocks(), kNoiseBlocks);
}

void BM_ReverbInSubnormalTail(benchmark::State& state, RunFunction run) {
  EffectStorage own;
  // Works on a copy, because running the reverb changes its rings and the prepared state must stay
  // as it is for later calls.
  own.CopyFrom(SubnormalReverbState().View());
  // Silence goes on as input, since noise would put normal values back into the rings.
  const std::vector<StereoFrame> silence(kBlockFrames, StereoFrame{0.0f, 0.0f});
  RunBlocks(state, Reverb, run, own, silence, 1);
}

// Input whose every left sample is subnormal (the noise scaled by 2^-130): the multiplies on the
// input side (the reverb's input gain and its stages' half of x, the echo's feedback) see
// subnormal operands, and the reverb's rings fill with subnormal values.
const std::vector<StereoFrame>& SubnormalNoiseBlocks() {
  static const std::vector<StereoFrame> noise = [] {
    std::vector<StereoFrame> scaled = NoiseBlocks();
    // The noise lies within -1 and 1, so the result is at most 2^-130 in size, below 2^-126, the
    // smallest normal float: 0.5 becomes 2^-131. The right samples keep their normal level.
    for (StereoFrame& frame : scaled) frame.left = std::ldexp(frame.left, -130);
    return scaled;
  }();
  return noise;
}

void BM_SubnormalInput(benchmark::State& state, int32_t mode) {
  EffectStorage own;
  WarmUp(own);
  RunBlocks(state, mode, RunEffectBlock, own, SubnormalNoiseBlocks(), kNoiseBlocks);
}

// The baseline for the Normal effect. It has the same blocks, wrap-around and barriers as
// RunBlocks, so that the ratio of the two compares only the copying.
void BM_Memcpy(benchmark::State& state) {
  const std::vector<StereoFrame>& input = NoiseBlocks();
  std::vector<StereoFrame> out(kBlockFrames);
  int32_t b = 0;
  for (auto _ : state) {
    std::memcpy(out.data(), input.data() + b * kBlockFrames, kBlockFrames * sizeof(StereoFrame));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    b = (b + 1) % kNoiseBlocks;
  }
  state.SetItemsProcessed(state.iterations() * kBlockFrames);
}

void Configure(benchmark::internal::Benchmark* b) {
  // The summary reads the median that these repetitions produce, and its heading states their
  // number as fixed text: change both together.
  b->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);
}

// The function and case name together form the name "BM_Effect/reverb_block", by which
// PrintSummary finds the result. After a rename on one side only, the ratio silently disappears
// from the summary.
BENCHMARK_CAPTURE(BM_Effect, reverb_block, Reverb, RunEffectBlock)->Apply(Configure);
BENCHMARK_CAPTURE(BM_Effect, reverb_by_frame, Reverb, RunEffectByFrame)->Apply(Configure);
BENCHMARK_CAPTURE(BM_ReverbInSubnormalTail, chosen, RunEffectBlock)->Apply(Configure);
// The template arguments are tiny, then fused: this case turns the tiny form off, the next one the
// fused form.
BENCHMARK_CAPTURE(BM_ReverbInForm, single_only, RunReverbIn<false, true>)->Apply(Configure);
BENCHMARK_CAPTURE(BM_ReverbInForm, unfused, RunReverbIn<true, false>)->Apply(Configure);
BENCHMARK_CAPTURE(BM_ReverbInSubnormalTail, single_only, RunReverbIn<false, true>)
    ->Apply(Configure);
BENCHMARK_CAPTURE(BM_ReverbInSubnormalTail, unfused, RunReverbIn<true, false>)->Apply(Configure);
BENCHMARK_CAPTURE(BM_SubnormalInput, reverb_block, Reverb)->Apply(Configure);
BENCHMARK_CAPTURE(BM_Effect, delay_block, Delay, RunEffectBlock)->Apply(Configure);
BENCHMARK_CAPTURE(BM_SubnormalInput, delay_block, Delay)->Apply(Configure);
BENCHMARK_CAPTURE(BM_Effect, delay_by_frame, Delay, RunEffectByFrame)->Apply(Configure);
BENCHMARK_CAPTURE(BM_Effect, normal_block, Normal, RunEffectBlock)->Apply(Configure);
BENCHMARK(BM_Memcpy)->Apply(Configure);

// The console report, then the medians per frame and the ratios that matter.
class PerFrameReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Passes over single repetitions and the other aggregates, such as mean and standard
      // deviation.
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      // The adjusted time is per iteration in the run's own unit: 5 us / 1e6 = 5e-6 s. The next
      // line makes that 5000 ns and shares it among the frames of one block.
      const double seconds =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      // The key is built from function name and arguments alone, because the full run name also
      // carries the repetition count.
      nsPerFrame_[run.run_name.function_name + run.run_name.args] = seconds * 1e9 / kBlockFrames;
    }
  }

  // Call after the benchmarks have run. In the by-frame ratios a value above 1 means that the
  // block path is faster; in the others, that the first-named case is slower.
  void PrintSummary() const {
    std::printf("\nmedian of 10 repetitions, ns per frame (%d-frame blocks):\n", kBlockFrames);
    for (const auto& [name, ns] : nsPerFrame_) std::printf("  %-40s %10.3f\n", name.c_str(), ns);
    PrintRatio("reverb: by-frame / block", "BM_Effect/reverb_by_frame", "BM_Effect/reverb_block");
    PrintRatio("delay: by-frame / block", "BM_Effect/delay_by_frame", "BM_Effect/delay_block");
    PrintRatio("normal / memcpy", "BM_Effect/normal_block", "BM_Memcpy");
    PrintRatio("reverb: subnormal tail / normal case", "BM_ReverbInSubnormalTail/chosen",
               "BM_Effect/reverb_block");
    PrintRatio("reverb: subnormal input / normal case", "BM_SubnormalInput/reverb_block",
               "BM_Effect/reverb_block");
    PrintRatio("delay: subnormal input / normal case", "BM_SubnormalInput/delay_block",
               "BM_Effect/delay_block");
    PrintRatio("reverb, subnormal tail: single only / chosen",
               "BM_ReverbInSubnormalTail/single_only", "BM_ReverbInSubnormalTail/chosen");
    PrintRatio("reverb, normal case: unfused / chosen", "BM_ReverbInForm/unfused",
               "BM_Effect/reverb_block");
  }

 private:
  void PrintRatio(const char* what, const std::string& numerator,
                  const std::string& denominator) const {
    const auto n = nsPerFrame_.find(numerator);
    const auto d = nsPerFrame_.find(denominator);
    // A case left out by a benchmark filter has no median, so its ratios are skipped.
    if (n == nsPerFrame_.end() || d == nsPerFrame_.end()) return;
    std::printf("  %-40s %10.2fx\n", what, n->second / d->second);
  }

  std::map<std::string, double> nsPerFrame_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already taken out the flags it knows; whatever is left is refused before any
  // time is spent measuring.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PerFrameReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
