// The instance's mix, gain and bypass: each at rest, each gliding to a new value, and what a
// bypass leaves of the effects' state. The effect's own output is the renderer's, so every
// expected sample is built from the renderer's frames and the input.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "plugin/control_ramp.h"
#include "plugin/plugin_instance.h"
#include "tests/plugin/plugin_test_support.h"

namespace {

// One call of Run with its controls.
struct ControlRun {
  uint32_t frames;
  PluginControls controls;
};

// Feeds `in` run after run; the input buffer is the left output when `inPlace`.
std::vector<StereoFrame> RunControls(PluginInstance& instance, const std::vector<float>& in,
                                     const std::vector<ControlRun>& runs, bool inPlace = false) {
  std::vector<StereoFrame> frames;
  size_t at = 0;
  for (const ControlRun& run : runs) {
    std::vector<float> input(in.begin() + at, in.begin() + at + run.frames);
    std::vector<float> left(run.frames, 5.0f);
    std::vector<float> right(run.frames, -5.0f);
    float* leftOut = inPlace ? input.data() : left.data();
    instance.Run(input.data(), leftOut, right.data(), run.frames, run.controls);
    for (uint32_t k = 0; k < run.frames; ++k) frames.push_back({leftOut[k], right[k]});
    at += run.frames;
  }
  return frames;
}

// Runs of `length` frames over `total` frames, every one with `controls`.
std::vector<ControlRun> Steady(uint32_t length, int64_t total, const PluginControls& controls) {
  std::vector<ControlRun> runs;
  for (const HostRun& run : EvenRuns(length, total)) runs.push_back({run.frames, controls});
  return runs;
}

std::unique_ptr<PluginInstance> Activated(double rate = kSampleRate) {
  auto instance = std::make_unique<PluginInstance>(rate);
  instance->Activate();
  return instance;
}

PluginControls Controls(int32_t effect, float mix, float gain, float enabled = 1.0f) {
  return PluginControls{static_cast<float>(effect), mix, gain, enabled};
}

// At rest, each output is wet * a + dry * b, where wet is the effect's output, dry the left
// input, a = mix * gain and b = (1 - mix) * gain; a term whose factor is 0 is left out.
float AtRest(float wet, float dry, float mix, float gain) {
  const float a = mix * gain;
  const float b = (1.0f - mix) * gain;
  if (a == 0.0f) return dry * b;
  if (b == 0.0f) return wet * a;
  return wet * a + dry * b;
}

struct RestCase {
  float mixPercent;
  float gainDb;
};

TEST(PluginControls, AtRestEachOutputIsTheEffectAndTheInputMixedAndScaled) {
  const std::vector<float> in = PluginTestSignal(kSignalFrames, 51);
  const RestCase cases[] = {{50.0f, 0.0f},    {25.0f, -6.0f}, {100.0f, 6.0f},
                            {100.0f, -60.0f}, {0.0f, -20.0f}, {80.0f, 12.0f}};
  for (int32_t effect : {Reverb, Delay, Normal}) {
    const std::vector<StereoFrame> wet = Rendered(in, effect, {});
    for (const RestCase& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << "effect " << effect << ", mix " << c.mixPercent << ", gain " << c.gainDb);
      auto instance = Activated();
      const std::vector<StereoFrame> out = RunControls(
          *instance, in, Steady(700, kSignalFrames, Controls(effect, c.mixPercent, c.gainDb)));
      const float mix = c.mixPercent / 100.0f;
      const auto gain = static_cast<float>(std::pow(10.0, c.gainDb / 20.0));
      std::vector<StereoFrame> expected;
      for (size_t k = 0; k < in.size(); ++k) {
        expected.push_back(
            {AtRest(wet[k].left, in[k], mix, gain), AtRest(wet[k].right, in[k], mix, gain)});
      }
      ASSERT_TRUE(SameBitsAs(out, expected));
    }
  }
}

// Mix 0 at 0 dB is the dry input to the bit, NaN payloads and signed zeros included.
TEST(PluginControls, MixZeroIsTheLeftInputOnBothOutputs) {
  const std::vector<float> in = PluginTestSignal(kSignalFrames, 52);
  std::vector<StereoFrame> dry;
  for (float sample : in) dry.push_back({sample, sample});
  for (int32_t effect : {Reverb, Delay, Normal}) {
    SCOPED_TRACE(::testing::Message() << "effect " << effect);
    auto instance = Activated();
    EXPECT_TRUE(SameBitsAs(
        RunControls(*instance, in, Steady(300, kSignalFrames, Controls(effect, 0.0f, 0.0f))), dry));
  }
}

// Values that are not numbers take the defaults, values outside the ranges the nearest end.
TEST(PluginControls, ControlValuesAreHeldToThePortsRanges) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(MixFromControl(nan), 1.0f);
  EXPECT_EQ(MixFromControl(250.0f), 1.0f);
  EXPECT_EQ(MixFromControl(-3.0f), 0.0f);
  EXPECT_EQ(MixFromControl(50.0f), 0.5f);
  EXPECT_EQ(GainFromControl(nan), 1.0f);
  EXPECT_EQ(GainFromControl(0.0f), 1.0f);
  EXPECT_EQ(GainFromControl(-20.0f), 0.1f);
  EXPECT_EQ(GainFromControl(-500.0f), GainFromControl(kGainMinimumDb));
  EXPECT_EQ(GainFromControl(std::numeric_limits<float>::infinity()),
            GainFromControl(kGainMaximumDb));
  EXPECT_EQ(GlideFrames(44100.0), 441);
  EXPECT_EQ(GlideFrames(48000.0), 480);
  EXPECT_EQ(GlideFrames(1.0), 1);
  EXPECT_EQ(GlideFrames(nan), 1);
}

// Normal at a steady input of 1: the output is the gain itself, so a glide shows as it is.
// It must move in even steps from the old value to the new one and hold the new one exactly.
void ExpectGlide(const std::vector<StereoFrame>& out, size_t from, int32_t glide, float before,
                 float after) {
  ASSERT_EQ(out[from - 1].left, before);
  const float step = (after - before) / static_cast<float>(glide);
  for (int32_t k = 0; k < glide; ++k) {
    const float value = out[from + static_cast<size_t>(k)].left;
    ASSERT_NEAR(value, before + step * static_cast<float>(k + 1), std::fabs(step) * 1e-3f)
        << "frame " << k << " of the glide";
    ASSERT_EQ(Bits(out[from + static_cast<size_t>(k)].right), Bits(value));
  }
  for (size_t k = from + static_cast<size_t>(glide); k < out.size(); ++k) {
    ASSERT_EQ(Bits(out[k].left), Bits(after)) << "frame " << k << ", after the glide";
  }
}

TEST(PluginControls, AGainStepGlidesOverTenMillisecondsAtEveryRate) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    SCOPED_TRACE(::testing::Message() << rate << " Hz");
    const std::vector<float> in(4000, 1.0f);
    auto instance = Activated(rate);
    // The step comes in the middle of a run's worth of frames split into uneven runs.
    const std::vector<ControlRun> runs = {{1000, Controls(Normal, 100.0f, 0.0f)},
                                          {37, Controls(Normal, 100.0f, -20.0f)},
                                          {300, Controls(Normal, 100.0f, -20.0f)},
                                          {2663, Controls(Normal, 100.0f, -20.0f)}};
    const std::vector<StereoFrame> out = RunControls(*instance, in, runs);
    ExpectGlide(out, 1000, GlideFrames(rate), 1.0f, GainFromControl(-20.0f));
  }
}

// A change in the middle of a glide glides on from where it has got to.
TEST(PluginControls, AChangeDuringAGlideStartsANewGlideFromThereWithoutAJump) {
  const std::vector<float> in(3000, 1.0f);
  auto instance = Activated();
  const std::vector<ControlRun> runs = {{1000, Controls(Normal, 100.0f, 0.0f)},
                                        {200, Controls(Normal, 100.0f, -20.0f)},
                                        {1800, Controls(Normal, 100.0f, 6.0f)}};
  const std::vector<StereoFrame> out = RunControls(*instance, in, runs);
  ExpectGlide(out, 1200, GlideFrames(kSampleRate), out[1199].left, GainFromControl(6.0f));
  EXPECT_LT(out[1199].left, 1.0f);
  EXPECT_GT(out[1199].left, GainFromControl(-20.0f));
}

// The controls of the first run after Activate take hold at once: a host that starts an
// instance at -20 dB hears no glide down from 0 dB.
TEST(PluginControls, TheFirstRunAfterActivationTakesItsControlsAtOnce) {
  const std::vector<float> in(600, 1.0f);
  // A host may first run no frames, for the output ports, with the controls not yet set.
  for (const bool zeroRunFirst : {false, true}) {
    SCOPED_TRACE(zeroRunFirst ? "after a run of no frames" : "at once");
    auto instance = Activated();
    RunControls(*instance, in, Steady(600, 600, Controls(Normal, 100.0f, 0.0f)));
    instance->Activate();
    if (zeroRunFirst) RunControls(*instance, in, {{0, Controls(Normal, 100.0f, 0.0f)}});
    const std::vector<StereoFrame> out =
        RunControls(*instance, in, Steady(64, 600, Controls(Normal, 100.0f, -20.0f)));
    for (const StereoFrame& frame : out) ASSERT_EQ(frame.left, GainFromControl(-20.0f));
  }
}

// Bypassed, the outputs fade to the input over the glide and then are the input, bit for bit.
TEST(PluginControls, BypassCrossfadesToTheInputAndThenPassesItUnchanged) {
  std::vector<float> in(6000, 1.0f);
  const std::vector<float> noise = PluginTestSignal(6000, 53);
  std::copy(noise.begin() + 2000, noise.end(), in.begin() + 2000);
  auto instance = Activated();
  // Normal at -20 dB: the effect's output is 0.1 where the input is 1.
  const std::vector<ControlRun> runs = {{1000, Controls(Normal, 100.0f, -20.0f, 1.0f)},
                                        {5000, Controls(Normal, 100.0f, -20.0f, 0.0f)}};
  const std::vector<StereoFrame> out = RunControls(*instance, in, runs);
  const int32_t glide = GlideFrames(kSampleRate);
  const std::vector<StereoFrame> head(out.begin(), out.begin() + 2000);
  ExpectGlide(head, 1000, glide, GainFromControl(-20.0f), 1.0f);
  for (size_t k = 2000; k < in.size(); ++k) {
    ASSERT_EQ(Bits(out[k].left), Bits(in[k])) << k;
    ASSERT_EQ(Bits(out[k].right), Bits(in[k])) << k;
  }
}

// Negative values bypass too, as LV2 asks; any value above zero enables.
TEST(PluginControls, EnabledBelowOrAtZeroBypassesAndAboveZeroProcesses) {
  const std::vector<float> in = PluginTestSignal(3000, 54);
  const std::vector<StereoFrame> wet = Rendered(in, Delay, {});
  for (float enabled : {0.0f, -1.0f, -0.0f}) {
    auto instance = Activated();
    const std::vector<StereoFrame> out =
        RunControls(*instance, in, Steady(512, 3000, Controls(Delay, 100.0f, 0.0f, enabled)));
    for (size_t k = 0; k < in.size(); ++k) ASSERT_EQ(Bits(out[k].left), Bits(in[k])) << enabled;
  }
  for (float enabled : {1.0f, 0.5f, 3.0f}) {
    auto instance = Activated();
    EXPECT_TRUE(SameBitsAs(
        RunControls(*instance, in, Steady(512, 3000, Controls(Delay, 100.0f, 0.0f, enabled))),
        wet));
  }
}

// Once the fade-out has ended the effects are cleared: enabled again at a grid line, the
// instance gives, after the fade-in, the bits of a fresh instance on the input from there with
// its first frames faded in as the outputs are, so that the echo and the reverb of them start
// without a jump. An echo or reverb tail from before the bypass never comes back. The same for
// an instance activated bypassed (a session restored so, a host that activates again).
TEST(PluginControls, AFinishedBypassStartsTheEffectsAfreshWhenEnabledAgain) {
  const int64_t back = 20 * kBlockFrames;
  const std::vector<float> in = PluginTestSignal(back + kSignalFrames, 55);
  const int32_t glide = GlideFrames(kSampleRate);
  std::vector<float> after(in.begin() + back, in.end());
  ControlRamp fadeIn;
  fadeIn.SetLength(glide);
  fadeIn.Jump(0.0f);
  fadeIn.SetTarget(1.0f);
  std::vector<float> ramp(static_cast<size_t>(glide));
  fadeIn.Fill(ramp.data(), glide);
  for (int32_t k = 0; k < glide; ++k) after[static_cast<size_t>(k)] *= ramp[static_cast<size_t>(k)];
  for (int32_t effect : {Reverb, Delay}) {
    const std::vector<StereoFrame> fresh = Rendered(after, effect, {});
    // Frames processed before the bypass: none for an instance activated bypassed.
    for (uint32_t enabledFirst : {9000u, 0u}) {
      SCOPED_TRACE(::testing::Message()
                   << "effect " << effect << ", enabled first for " << enabledFirst << " frames");
      auto instance = Activated();
      std::vector<ControlRun> runs = {
          {static_cast<uint32_t>(back) - enabledFirst, Controls(effect, 100.0f, 0.0f, 0.0f)},
          {static_cast<uint32_t>(kSignalFrames), Controls(effect, 100.0f, 0.0f, 1.0f)}};
      if (enabledFirst > 0) {
        runs.insert(runs.begin(), {enabledFirst, Controls(effect, 100.0f, 0.0f, 1.0f)});
      }
      const std::vector<StereoFrame> out = RunControls(*instance, in, runs);
      const std::vector<StereoFrame> tail(out.begin() + back + glide, out.end());
      EXPECT_TRUE(SameBitsAs(tail, std::vector<StereoFrame>(fresh.begin() + glide, fresh.end())));
    }
  }
}

// A bypass taken back before its fade-out ends never stops the effects: after the glides the
// output is that of an instance that was never bypassed.
TEST(PluginControls, ABypassUndoneDuringItsFadeLeavesTheEffectsRunning) {
  const std::vector<float> in = PluginTestSignal(kSignalFrames, 56);
  for (int32_t effect : {Reverb, Delay}) {
    SCOPED_TRACE(::testing::Message() << "effect " << effect);
    const std::vector<StereoFrame> wet = Rendered(in, effect, {});
    auto instance = Activated();
    const std::vector<ControlRun> runs = {
        {5000, Controls(effect, 100.0f, 0.0f, 1.0f)},
        {200, Controls(effect, 100.0f, 0.0f, 0.0f)},
        {static_cast<uint32_t>(kSignalFrames - 5200), Controls(effect, 100.0f, 0.0f, 1.0f)}};
    const std::vector<StereoFrame> out = RunControls(*instance, in, runs);
    const size_t settled = 5200 + static_cast<size_t>(GlideFrames(kSampleRate));
    EXPECT_TRUE(SameBitsAs(std::vector<StereoFrame>(out.begin() + settled, out.end()),
                           std::vector<StereoFrame>(wet.begin() + settled, wet.end())));
  }
}

// In place, with every control away from its default and gliding.
TEST(PluginControls, InPlaceBuffersGiveTheSameBitsWithControlsInMotion) {
  const std::vector<float> in = PluginTestSignal(kSignalFrames, 57);
  std::vector<ControlRun> runs;
  const PluginControls settings[] = {
      Controls(Reverb, 40.0f, -3.0f, 1.0f), Controls(Delay, 90.0f, 3.0f, 1.0f),
      Controls(Delay, 90.0f, 3.0f, 0.0f), Controls(Normal, 10.0f, -12.0f, 1.0f)};
  for (const HostRun& run : RandomRuns(58, 900, kSignalFrames)) {
    runs.push_back({run.frames, settings[run.frames % std::size(settings)]});
  }
  auto apart = Activated();
  auto inPlace = Activated();
  EXPECT_TRUE(SameBitsAs(RunControls(*inPlace, in, runs, true), RunControls(*apart, in, runs)));
}

}  // namespace
