// The echo on lines of the test's own, through the block path (ProcessEchoBlock) and the
// per-sample definition (ProcessEchoByFrame) alike: first use, the impulse response, a constant
// input, leaving and returning, and the position wrap at 2^32.

#include "effects/echo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

#include "effects/effect_state.h"
#include "effects/sample_rate.h"
#include "tests/support/bits.h"
#include "tests/support/effect_state_support.h"
#include "tests/support/noise.h"

namespace {

constexpr int32_t kBlock = kBlockFrames;
constexpr size_t kLeftDelay = 12237;
constexpr size_t kRightDelay = 12236;

using EchoFunction = void (*)(DelayLine&, DelayLine&, StereoFrame*, const StereoFrame*, int32_t,
                              uint32_t);

struct EchoPath {
  const char* name;
  EchoFunction run;
};

class Echo : public ::testing::TestWithParam<EchoPath> {
 protected:
  // Runs the whole input through the echo in blocks of `block` frames.
  std::vector<StereoFrame> Run(const std::vector<StereoFrame>& input, int32_t block = kBlock) {
    std::vector<StereoFrame> output(input.size());
    for (size_t at = 0; at < input.size(); at += static_cast<size_t>(block)) {
      const int32_t n = static_cast<int32_t>(std::min(input.size() - at, size_t(block)));
      GetParam().run(*left_, *right_, output.data() + at, input.data() + at, n, kSampleRate);
    }
    return output;
  }

  std::unique_ptr<DelayLine> left_ = std::make_unique<DelayLine>();
  std::unique_ptr<DelayLine> right_ = std::make_unique<DelayLine>();
};

float Feedback(float out) {
  volatile double wide = static_cast<double>(out) * 0.5;
  return static_cast<float>(wide);
}

TEST_P(Echo, FirstUseRepeatsFromFrame972OnTheRightAnd973OnTheLeftOfThe12thBlock) {
  const std::vector<StereoFrame> input = Noise(12 * kBlock, 21);
  const std::vector<StereoFrame> output = Run(input);
  constexpr size_t rightRepeat = 11 * kBlock + 972;
  constexpr size_t leftRepeat = 11 * kBlock + 973;
  static_assert(rightRepeat == kRightDelay && leftRepeat == kLeftDelay);
  for (size_t k = 0; k < rightRepeat; ++k) {
    ASSERT_EQ(Bits(output[k].left), Bits(input[k].left)) << "frame " << k;
    ASSERT_EQ(Bits(output[k].right), Bits(input[k].left)) << "frame " << k;
  }
  EXPECT_EQ(Bits(output[rightRepeat].left), Bits(input[rightRepeat].left));
  volatile float right = input[rightRepeat].left + Feedback(input[0].left);
  EXPECT_EQ(Bits(output[rightRepeat].right), Bits(right));
  volatile float left = input[leftRepeat].left + Feedback(input[0].left);
  EXPECT_EQ(Bits(output[leftRepeat].left), Bits(left));
  EXPECT_NE(Bits(output[leftRepeat].left), Bits(input[leftRepeat].left));
}

TEST_P(Echo, ImpulseRepeatsAtEachDelayAtHalfTheLevel) {
  std::vector<StereoFrame> input(4 * kRightDelay, StereoFrame{0.0f, 0.0f});
  input[0].left = 1.0f;
  const std::vector<StereoFrame> output = Run(input);
  for (size_t k = 0; k < output.size(); ++k) {
    float left = 0.0f;
    float right = 0.0f;
    for (size_t n = 0; n < 4; ++n) {
      const float level = 1.0f / static_cast<float>(1 << n);
      if (k == n * kLeftDelay) left = level;
      if (k == n * kRightDelay) right = level;
    }
    ASSERT_EQ(Bits(output[k].left), Bits(left)) << "frame " << k;
    ASSERT_EQ(Bits(output[k].right), Bits(right)) << "frame " << k;
  }
}

TEST_P(Echo, ConstantInputClimbsOneStepPerDelay) {
  // 0.8f, then 0.8f + 0.5 * the step before, each rounded: 1.2f, 1.40000010f, 1.5f.
  const uint32_t steps[] = {0x3F4CCCCDu, 0x3F99999Au, 0x3FB33334u, 0x3FC00000u};
  float y = 0.8f;
  for (uint32_t bits : steps) {
    ASSERT_EQ(Bits(y), bits) << "the transcription below gives " << y;
    volatile float next = 0.8f + Feedback(y);
    y = next;
  }
  const std::vector<StereoFrame> input(4 * kLeftDelay, StereoFrame{0.8f, 0.0f});
  const std::vector<StereoFrame> output = Run(input);
  for (size_t k = 0; k < output.size(); ++k) {
    ASSERT_EQ(Bits(output[k].left), steps[k / kLeftDelay]) << "frame " << k;
    const size_t rightStep = std::min<size_t>(k / kRightDelay, 3);
    if (k < 4 * kRightDelay) {
      ASSERT_EQ(Bits(output[k].right), steps[rightStep]) << "frame " << k;
    }
  }
}

// The slot index jumps from r = 4294967295 mod L to 0. Each slot in use holds its own number
// plus one, and the input is silent, so every output names the slot that was read.
TEST_P(Echo, PositionWrapRestartsTheSlotIndexAtZero) {
  constexpr uint32_t kBeforeWrap = 10;
  const std::vector<StereoFrame> input(2 * kBeforeWrap, StereoFrame{0.0f, 0.0f});
  for (int32_t block : {1, 7, kBlock}) {
    SCOPED_TRACE(::testing::Message() << "blocks of " << block);
    for (DelayLine* line : {left_.get(), right_.get()}) {
      line->position = 0u - kBeforeWrap;
      for (uint32_t s = 0; s < kLeftDelay; ++s) line->samples[s] = static_cast<float>(s + 1);
    }
    const std::vector<StereoFrame> output = Run(input, block);
    for (const auto& [line, r, channel] : {std::tuple{left_.get(), 561u, &StereoFrame::left},
                                           std::tuple{right_.get(), 8935u, &StereoFrame::right}}) {
      ASSERT_EQ(4294967295u % line->length, r);
      for (uint32_t k = 0; k < input.size(); ++k) {
        const uint32_t slot = k < kBeforeWrap ? r - (kBeforeWrap - 1 - k) : k - kBeforeWrap;
        const float seed = static_cast<float>(slot + 1);
        ASSERT_EQ(output[k].*channel, seed) << "length " << line->length << ", frame " << k;
        ASSERT_EQ(line->samples[slot], Feedback(seed)) << "length " << line->length;
      }
      EXPECT_EQ(line->position, kBeforeWrap);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Echo,
                         ::testing::Values(EchoPath{"Block", ProcessEchoBlock},
                                           EchoPath{"ByFrame", ProcessEchoByFrame}),
                         [](const auto& info) { return std::string(info.param.name); });

// Leaving the echo freezes it: after the first 5000 Delay frames and blocks of other effects,
// the echo of Delay frame 0 comes 12237 - 5000 frames (left) and 12236 - 5000 frames (right)
// into the return.
TEST(EchoAcrossModes, LeavingAndReturningContinuesWhereTheEchoStopped) {
  using RunFunction =
      void (*)(int32_t, const EffectState&, StereoFrame*, const StereoFrame*, int32_t);
  for (RunFunction run : {RunEffectBlock, RunEffectByFrame}) {
    EffectStorage own;
    std::vector<StereoFrame> impulse(5000, StereoFrame{0.0f, 0.0f});
    impulse[0].left = 1.0f;
    std::vector<StereoFrame> out(19000);  // ends before the second repeat
    for (size_t at = 0; at < impulse.size(); at += 1000) {
      run(Delay, own.View(), out.data(), impulse.data() + at, 1000);
    }
    const std::vector<StereoFrame> noise = Noise(kBlock, 22);
    for (int32_t mode : {Normal, Reverb, Normal, Reverb}) {
      run(mode, own.View(), out.data(), noise.data(), kBlock);
    }
    const std::vector<StereoFrame> silence(out.size(), StereoFrame{0.0f, 0.0f});
    run(Delay, own.View(), out.data(), silence.data(), static_cast<int32_t>(silence.size()));
    for (size_t k = 0; k < out.size(); ++k) {
      ASSERT_EQ(out[k].left, k == kLeftDelay - 5000 ? 0.5f : 0.0f) << "frame " << k;
      ASSERT_EQ(out[k].right, k == kRightDelay - 5000 ? 0.5f : 0.0f) << "frame " << k;
    }
  }
}

// The delays at other rates: scaled by rate / 44100 and rounded to the nearest sample, halves
// up, at least one sample; at 44100 Hz the lengths themselves.
TEST(DelayAtRate, ScalesByTheRateAndRoundsToTheNearestSample) {
  struct RateCase {
    uint32_t rate;
    uint32_t left;
    uint32_t right;
  };
  const RateCase cases[] = {
      {44100, 12237, 12236}, {48000, 13319, 13318},
      {96000, 26638, 26636}, {22050, 6119, 6118},  // 6118.5 rounds up
      {88200, 24474, 24472}, {1, 1, 1},
      {0, 12237, 12236},     {kHighestSampleRate, 100000, 99992},
  };
  for (const RateCase& c : cases) {
    EXPECT_EQ(DelayAtRate(kEchoDelayLeft, c.rate), c.left) << c.rate;
    EXPECT_EQ(DelayAtRate(kEchoDelayRight, c.rate), c.right) << c.rate;
  }
  EXPECT_GT(DelayAtRate(kEchoDelayLeft, kHighestSampleRate + 1), kDelayLineCapacity);
}

// At 48000 Hz an impulse comes back 13319 frames later on the left and 13318 on the right, at
// half its level, as at 44100 Hz it does after 12237 and 12236 frames.
TEST(EchoAtRates, TheFirstRepeatComesAfterTheScaledDelay) {
  struct RateCase {
    uint32_t rate;
    size_t left;
    size_t right;
  };
  for (const RateCase& c : {RateCase{48000, 13319, 13318}, RateCase{44100, 12237, 12236},
                            RateCase{96000, 26638, 26636}, RateCase{1, 1, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz");
    EffectStorage own(c.rate);
    std::vector<StereoFrame> in(c.left + 2, StereoFrame{0.0f, 0.0f});
    in[0].left = 1.0f;
    std::vector<StereoFrame> out(in.size());
    for (size_t at = 0; at < in.size(); at += 1000) {
      const auto n = static_cast<int32_t>(std::min<size_t>(1000, in.size() - at));
      RunEffectBlock(Delay, own.View(), out.data() + at, in.data() + at, n);
    }
    EXPECT_EQ(out[0].left, 1.0f);
    EXPECT_EQ(out[0].right, 1.0f);
    // Up to the second repeat.
    for (size_t k = 1; k < std::min(out.size(), 2 * c.left); ++k) {
      ASSERT_EQ(out[k].left, k == c.left ? 0.5f : 0.0f) << "frame " << k;
    }
    for (size_t k = 1; k < std::min(out.size(), 2 * c.right); ++k) {
      ASSERT_EQ(out[k].right, k == c.right ? 0.5f : 0.0f) << "frame " << k;
    }
  }
}

}  // namespace
