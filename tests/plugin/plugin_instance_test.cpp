// The plugin's instance on its own: for any host block lengths and mode changes, the bits of
// the renderer's blocks with the switches at the next grid line; the levels of each
// grid block; a fresh state at every activation; no state shared between instances; no
// allocation or page fault in a run; and the same bits whatever the host's floating-point mode.

#include "plugin/plugin_instance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/platform/allocation_count.h"
#include "tests/plugin/plugin_test_support.h"
#include "tests/support/page_faults.h"

#if defined(__SSE2__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

struct Outputs {
  std::vector<StereoFrame> frames;
  // After each run: the level outputs and the frames done so far.
  std::vector<std::pair<float, float>> levels;
  std::vector<int64_t> doneAfter;
};

// Feeds `in` to the instance run after run, each run's buffers of exactly its length.
Outputs RunInstance(PluginInstance& instance, const std::vector<float>& in,
                    const std::vector<HostRun>& runs) {
  Outputs outputs;
  int64_t at = 0;
  for (const HostRun& run : runs) {
    std::vector<float> input(in.begin() + at, in.begin() + at + run.frames);
    std::vector<float> left(run.frames, 5.0f);
    std::vector<float> right(run.frames, -5.0f);
    instance.Run(input.data(), left.data(), right.data(), run.frames, {run.mode});
    for (uint32_t k = 0; k < run.frames; ++k) outputs.frames.push_back({left[k], right[k]});
    at += run.frames;
    outputs.levels.emplace_back(instance.LevelLeft(), instance.LevelRight());
    outputs.doneAfter.push_back(at);
  }
  return outputs;
}

std::unique_ptr<PluginInstance> Activated() {
  auto instance = std::make_unique<PluginInstance>();
  instance->Activate();
  return instance;
}

std::vector<StereoFrame> RenderedFor(const std::vector<float>& in,
                                     const std::vector<HostRun>& runs) {
  return Rendered(in, ModeFromControl(runs.front().mode), SwitchesOf(runs, ModeFromControl));
}

struct RunsCase {
  std::string name;
  std::vector<HostRun> runs;
};

std::vector<RunsCase> RunsCases() {
  std::vector<RunsCase> cases;
  const uint32_t block = kBlockFrames;
  for (uint32_t n : {1u, 2u, 7u, 64u, 1000u, block - 1, block, block + 1, 4 * block}) {
    cases.push_back({"Runs" + std::to_string(n), EvenRuns(n, kSignalFrames)});
  }
  for (uint32_t seed : {1u, 2u, 3u}) {
    cases.push_back(
        {"RandomRunsSeed" + std::to_string(seed), RandomRuns(seed, 3000, kSignalFrames)});
  }
  cases.push_back({"RandomShortRuns", RandomRuns(4, 40, kSignalFrames)});
  return cases;
}

void PrintTo(const RunsCase& c, std::ostream* os) {
  *os << c.name;
}

class HostBlocks : public ::testing::TestWithParam<RunsCase> {};

TEST_P(HostBlocks, GiveTheRenderersBitsWithTheSwitchesAtTheNextGridLine) {
  const std::vector<float> in = PluginTestSignal(kSignalFrames, 21);
  const std::vector<HostRun>& runs = GetParam().runs;
  auto instance = Activated();
  const Outputs outputs = RunInstance(*instance, in, runs);
  ASSERT_TRUE(SameBitsAs(outputs.frames, RenderedFor(in, runs)));
}

TEST_P(HostBlocks, LevelsAreThoseOfTheLatestGridBlocksFirstFrame) {
  const std::vector<float> in = PluginTestSignal(kSignalFrames, 22);
  const std::vector<HostRun>& runs = GetParam().runs;
  auto instance = Activated();
  const Outputs outputs = RunInstance(*instance, in, runs);
  for (size_t r = 0; r < runs.size(); ++r) {
    const int64_t first = (outputs.doneAfter[r] - 1) / kBlockFrames * kBlockFrames;
    const StereoFrame& frame = outputs.frames[static_cast<size_t>(first)];
    ASSERT_EQ(Bits(outputs.levels[r].first), Bits(std::fabs(frame.left))) << "run " << r;
    ASSERT_EQ(Bits(outputs.levels[r].second), Bits(std::fabs(frame.right))) << "run " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Patterns, HostBlocks, ::testing::ValuesIn(RunsCases()),
                         [](const auto& info) { return info.param.name; });

TEST(PluginInstance, ModeChangesInsideAGridBlockTakeEffectAtTheNextGridLine) {
  // Normal from frame 100 to 700 falls between grid lines: no block sees it.
  const std::vector<float> in(3 * kBlockFrames, 0.25f);
  auto instance = Activated();
  const std::vector<HostRun> runs = {{100, Reverb}, {600, Normal}, {2372, Reverb}};
  const Outputs outputs = RunInstance(*instance, in, runs);
  ASSERT_TRUE(SameBitsAs(outputs.frames, Rendered(in, Reverb, {})));
  // Normal from frame 1000: grid block 0 stays Reverb; from grid block 1 on, the output is the
  // input.
  auto other = Activated();
  const Outputs normal = RunInstance(*other, in, {{1000, Reverb}, {2072, Normal}});
  for (size_t k = kBlockFrames; k < normal.frames.size(); ++k) {
    ASSERT_EQ(normal.frames[k].left, 0.25f) << k;
  }
  EXPECT_NE(normal.frames[kBlockFrames - 1].left, 0.25f);
}

TEST(PluginInstance, ActivationStartsAFreshStateAndGrid) {
  const std::vector<float> in = PluginTestSignal(kSignalFrames, 23);
  const std::vector<HostRun> runs = RandomRuns(7, 2000, kSignalFrames);
  auto instance = Activated();
  // Leaves the echo and reverb full and the grid off its start, in Delay.
  const std::vector<float> before = PluginTestSignal(15000, 24);
  RunInstance(*instance, before, {{14999, Delay}});
  instance->Activate();
  ASSERT_TRUE(SameBitsAs(RunInstance(*instance, in, runs).frames, RenderedFor(in, runs)));
  EXPECT_EQ(instance->LevelLeft(), std::fabs(RenderedFor(in, runs)[39 * kBlockFrames].left));
}

// A live host runs the plugin from its activation, before any signal arrives. Silence leaves the
// effects' rings all zero (whatever the zeros' signs, every tap sum starts from +0) and only
// turns them, and with one effect the grid's phase changes nothing: a signal after any stretch
// of silence comes out as from the start state.
TEST(PluginInstance, SilenceBeforeTheSignalChangesNoBitOfOneEffect) {
  const std::vector<float> in = PluginTestSignal(kSignalFrames, 30);
  for (int32_t effect : {Reverb, Delay, Normal}) {
    const std::vector<StereoFrame> expected = Rendered(in, effect, {});
    for (uint32_t silence : {1u, 64u, 1000u, 1024u, 5000u, 13000u}) {
      SCOPED_TRACE(::testing::Message() << "effect " << effect << ", " << silence << " frames");
      auto instance = Activated();
      const std::vector<float> zeros(silence, 0.0f);
      RunInstance(*instance, zeros, {{silence, static_cast<float>(effect)}});
      std::vector<HostRun> constant = RandomRuns(12, 512, kSignalFrames);
      for (HostRun& run : constant) run.mode = static_cast<float>(effect);
      ASSERT_TRUE(SameBitsAs(RunInstance(*instance, in, constant).frames, expected));
    }
  }
}

TEST(PluginInstance, InstancesShareNoState) {
  const std::vector<float> inA = PluginTestSignal(kSignalFrames, 25);
  const std::vector<float> inB = PluginTestSignal(kSignalFrames, 26);
  const std::vector<HostRun> runsA = RandomRuns(8, 1500, kSignalFrames);
  const std::vector<HostRun> runsB = EvenRuns(333, kSignalFrames);
  auto a = Activated();
  auto b = Activated();
  Outputs outA;
  Outputs outB;
  // Interleaved run by run, as two instances in one host.
  size_t ra = 0;
  size_t rb = 0;
  int64_t atA = 0;
  int64_t atB = 0;
  while (ra < runsA.size() || rb < runsB.size()) {
    if (ra < runsA.size()) {
      std::vector<float> part(inA.begin() + atA, inA.begin() + atA + runsA[ra].frames);
      const Outputs o = RunInstance(*a, part, {runsA[ra]});
      outA.frames.insert(outA.frames.end(), o.frames.begin(), o.frames.end());
      atA += runsA[ra++].frames;
    }
    if (rb < runsB.size()) {
      std::vector<float> part(inB.begin() + atB, inB.begin() + atB + runsB[rb].frames);
      const Outputs o = RunInstance(*b, part, {runsB[rb]});
      outB.frames.insert(outB.frames.end(), o.frames.begin(), o.frames.end());
      atB += runsB[rb++].frames;
    }
  }
  EXPECT_TRUE(SameBitsAs(outA.frames, RenderedFor(inA, runsA)));
  EXPECT_TRUE(SameBitsAs(outB.frames, RenderedFor(inB, runsB)));
}

TEST(PluginInstance, InPlaceBuffersGiveTheSameBits) {
  const std::vector<float> in = PluginTestSignal(kSignalFrames, 27);
  const std::vector<HostRun> runs = RandomRuns(9, 2500, kSignalFrames);
  auto instance = Activated();
  std::vector<StereoFrame> frames;
  int64_t at = 0;
  for (const HostRun& run : runs) {
    std::vector<float> left(in.begin() + at, in.begin() + at + run.frames);
    std::vector<float> right(run.frames);
    instance->Run(left.data(), left.data(), right.data(), run.frames, {run.mode});
    for (uint32_t k = 0; k < run.frames; ++k) frames.push_back({left[k], right[k]});
    at += run.frames;
  }
  EXPECT_TRUE(SameBitsAs(frames, RenderedFor(in, runs)));
}

TEST(PluginInstance, RunAllocatesNothing) {
  const std::vector<float> in = PluginTestSignal(kSignalFrames, 28);
  const std::vector<HostRun> runs = RandomRuns(10, 4096, kSignalFrames);
  auto instance = Activated();
  std::vector<float> left(4096);
  std::vector<float> right(4096);
  int64_t at = 0;
  const int before = t_allocations;
  for (const HostRun& run : runs) {
    instance->Run(in.data() + at, left.data(), right.data(), run.frames, {run.mode});
    at += run.frames;
  }
  EXPECT_EQ(t_allocations, before);
}

// Activation, a bypass soon after it (its end clears the effects, whose rings are mostly
// untouched yet), the first pass through each ring: run by a host, at a few rates.
void RunThroughABypass(PluginInstance& instance, double rate) {
  constexpr uint32_t kHostBlock = 64;
  const std::vector<float> in(kHostBlock, 0.25f);
  std::vector<float> left(kHostBlock);
  std::vector<float> right(kHostBlock);
  PluginControls controls;
  controls.mode = 1.0f;  // Delay
  const auto runFor = [&](double seconds) {
    for (double done = 0; done < seconds * rate; done += kHostBlock) {
      instance.Run(in.data(), left.data(), right.data(), kHostBlock, controls);
    }
  };
  instance.Activate();
  runFor(0.005);
  controls.enabled = 0.0f;  // the fade-out, and the clear at its end, within 10 ms
  runFor(0.05);
  controls.enabled = 1.0f;
  runFor(1.0);           // longer than either echo line
  controls.mode = 0.0f;  // Reverb
  runFor(1.0);
}

// A page fault is the system's allocation, on the host's audio thread: a fresh instance finds
// every page that its runs write in memory already, once its code and the thread's stack are.
TEST(PluginInstance, RunTakesNoPageFault) {
  if (!kPageFaultsAreTheProgramsAlone) GTEST_SKIP() << "the sanitizer's run-time faults too";
  for (double rate : {44100.0, 48000.0, 192000.0}) {
    SCOPED_TRACE(::testing::Message() << rate << " Hz");
    auto warmUp = std::make_unique<PluginInstance>(rate);
    RunThroughABypass(*warmUp, rate);
    auto fresh = std::make_unique<PluginInstance>(rate);
    const int64_t before = ThreadPageFaults();
    RunThroughABypass(*fresh, rate);
    EXPECT_EQ(ThreadPageFaults() - before, 0);
  }
}

#if defined(__SSE2__) || defined(__x86_64__)
// Hosts commonly run audio with flush-to-zero and denormals-are-zero; the signal's subnormals
// and the effects' small values must still come out as IEEE arithmetic gives them.
TEST(PluginInstance, HostFlushToZeroModeChangesNoBitAndIsRestored) {
  std::vector<float> in = PluginTestSignal(kSignalFrames, 29);
  for (size_t k = 0; k < in.size(); k += 3) in[k] *= 1e-37f;  // many subnormal products
  const std::vector<HostRun> runs = RandomRuns(11, 2000, kSignalFrames);
  const std::vector<StereoFrame> expected = RenderedFor(in, runs);
  auto instance = Activated();
  const unsigned defaultMode = _mm_getcsr();
  const unsigned hostMode = defaultMode | 0x8040;  // flush-to-zero, denormals-are-zero
  std::vector<StereoFrame> frames;
  int64_t at = 0;
  bool restored = true;
  for (const HostRun& run : runs) {
    std::vector<float> left(run.frames);
    std::vector<float> right(run.frames);
    _mm_setcsr(hostMode);
    instance->Run(in.data() + at, left.data(), right.data(), run.frames, {run.mode});
    restored = restored && _mm_getcsr() == hostMode;
    _mm_setcsr(defaultMode);
    for (uint32_t k = 0; k < run.frames; ++k) frames.push_back({left[k], right[k]});
    at += run.frames;
  }
  EXPECT_TRUE(restored);
  EXPECT_TRUE(SameBitsAs(frames, expected));
}

// The host's MXCSR comes back whole: its mode and its status flags, neither the flags that the
// effects raise (inexact on almost every sum) nor a flag of the host's cleared.
TEST(PluginInstance, RunGivesTheHostItsWholeMxcsrBack) {
  const std::vector<float> in = PluginTestSignal(kBlockFrames, 30);
  const unsigned defaultMode = _mm_getcsr() & ~0x3Fu;
  const unsigned hostModes[] = {
      defaultMode,                  // the default mode, no flag raised
      defaultMode | 0x01,           // the host's own invalid-operation flag
      defaultMode | 0x8040,         // flush-to-zero and denormals-are-zero
      defaultMode | 0x8040 | 0x21,  // the same with the host's inexact and invalid flags
  };
  for (const unsigned hostMode : hostModes) {
    auto instance = Activated();
    std::vector<float> left(kBlockFrames);
    std::vector<float> right(kBlockFrames);
    _mm_setcsr(hostMode);
    instance->Run(in.data(), left.data(), right.data(), kBlockFrames, {});
    const unsigned after = _mm_getcsr();
    _mm_setcsr(defaultMode);
    EXPECT_EQ(after, hostMode) << std::hex << "host MXCSR 0x" << hostMode << ", after 0x" << after;
  }
}
#endif

struct ControlCase {
  float value;
  int32_t effect;
};

TEST(ModeFromControl, RoundsToTheNearestEffectAndHoldsToTheEnumeration) {
  const ControlCase cases[] = {
      {0.0f, Reverb},
      {1.0f, Delay},
      {2.0f, Normal},
      {0.49f, Reverb},
      {0.5f, Delay},
      {1.6f, Normal},
      {-1.0f, Reverb},
      {-0.0f, Reverb},
      {7.0f, Normal},
      {std::numeric_limits<float>::infinity(), Normal},
      {-std::numeric_limits<float>::infinity(), Reverb},
      {std::numeric_limits<float>::quiet_NaN(), Reverb},
  };
  for (const ControlCase& c : cases) EXPECT_EQ(ModeFromControl(c.value), c.effect) << c.value;
}

}  // namespace
