// A NaN or an infinity in the left input of a Reverb or Delay block is taken as 0.0: the
// outputs and the whole state stay finite and are, bit for bit, those of the same input with
// 0.0 in its place. (Normal copies such samples unchanged; see the block processor's tests.)
// Finite input so large that a sum overflows: what would be stored as non-finite is stored as
// 0.0, so the state stays finite and the effect recovers once the input is ordinary again; the
// outputs of the frames that overflowed may be infinite or NaN.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <vector>

#include "effects/echo.h"
#include "effects/effect_state.h"
#include "effects/stream_format.h"
#include "tests/support/bits.h"
#include "tests/support/effect_state_support.h"
#include "tests/support/noise.h"

namespace {

constexpr int32_t kBlock = kBlockFrames;

using RunFunction = void (*)(int32_t, const EffectState&, StereoFrame*, const StereoFrame*,
                             int32_t);

struct MendCase {
  const char* name;
  int32_t mode;
  RunFunction run;
  float value;
};

bool AllFinite(const float* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!std::isfinite(samples[i])) return false;
  }
  return true;
}

bool StateFinite(const EffectState& state) {
  const EchoState& echo = StateOf<EchoState>(state, Delay);
  bool finite = AllFinite(echo.left.samples, kDelayLineCapacity) &&
                AllFinite(echo.right.samples, kDelayLineCapacity);
  const ReverbState& reverb = StateOf<ReverbState>(state, Reverb);
  for (const CombReverb* object : {&reverb.left, &reverb.right}) {
    for (const DelayLine& stage : object->stages) {
      finite = finite && AllFinite(stage.samples, kDelayLineCapacity);
    }
  }
  return finite;
}

class NonFiniteInput : public ::testing::TestWithParam<MendCase> {};

TEST_P(NonFiniteInput, IsTakenAsZeroAndNeverReachesTheOutputOrTheState) {
  const MendCase param = GetParam();
  // Past the echo's first repeat and many passes through every reverb ring.
  constexpr size_t kFrames = 14 * kBlock;
  const std::vector<StereoFrame> zeroed = [] {
    std::vector<StereoFrame> input = Noise(kFrames, 41);
    for (size_t k : {size_t{0}, size_t{5}, size_t{1023}, size_t{1500}, size_t{4000}}) {
      input[k].left = 0.0f;
    }
    return input;
  }();
  std::vector<StereoFrame> mended = zeroed;
  for (size_t k : {size_t{0}, size_t{5}, size_t{1023}, size_t{1500}, size_t{4000}}) {
    mended[k].left = param.value;
  }
  EffectStorage a;
  EffectStorage b;
  std::vector<StereoFrame> outZeroed(kBlock);
  std::vector<StereoFrame> outMended(kBlock);
  for (size_t at = 0; at < kFrames; at += kBlock) {
    param.run(param.mode, a.View(), outZeroed.data(), zeroed.data() + at, kBlock);
    param.run(param.mode, b.View(), outMended.data(), mended.data() + at, kBlock);
    ASSERT_TRUE(SameBits(outMended, outZeroed)) << "block at frame " << at;
    ASSERT_TRUE(AllFinite(&outMended[0].left, 2 * kBlock)) << "block at frame " << at;
  }
  EXPECT_TRUE(SameBits(b.View(), a.View()));
  EXPECT_TRUE(StateFinite(b.View()));
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    ModesPathsAndValues, NonFiniteInput,
    ::testing::Values(MendCase{"ReverbBlockNaN", Reverb, RunEffectBlock, kNaN},
                      MendCase{"ReverbBlockPlusInf", Reverb, RunEffectBlock, kInf},
                      MendCase{"ReverbBlockMinusInf", Reverb, RunEffectBlock, -kInf},
                      MendCase{"ReverbByFrameNaN", Reverb, RunEffectByFrame, kNaN},
                      MendCase{"ReverbByFrameMinusInf", Reverb, RunEffectByFrame, -kInf},
                      MendCase{"DelayBlockNaN", Delay, RunEffectBlock, kNaN},
                      MendCase{"DelayBlockPlusInf", Delay, RunEffectBlock, kInf},
                      MendCase{"DelayBlockMinusInf", Delay, RunEffectBlock, -kInf},
                      MendCase{"DelayByFrameNaN", Delay, RunEffectByFrame, kNaN},
                      MendCase{"DelayByFramePlusInf", Delay, RunEffectByFrame, kInf}),
    [](const auto& info) { return std::string(info.param.name); });

// Seeded huge samples of either sign.
std::vector<StereoFrame> HugeBurst(size_t frames, float magnitude, uint32_t seed) {
  std::vector<StereoFrame> burst = Noise(frames, seed);
  for (StereoFrame& frame : burst) frame.left = frame.left < 0.0f ? -magnitude : magnitude;
  return burst;
}

struct PathCase {
  const char* name;
  RunFunction run;
};

void PrintTo(const PathCase& path, std::ostream* os) {
  *os << path.name;
}

class HugeInput : public ::testing::TestWithParam<PathCase> {};

// 0.1 s of +-1e38, then 30 s of silence: once the rings held NaN from there to the end.
TEST_P(HugeInput, ReverbStateStaysFiniteAndItsSilentTailTurnsFinite) {
  constexpr size_t kBurst = kSampleRate / 10;
  constexpr size_t kTailBlocks = 30 * kSampleRate / kBlock;
  const std::vector<StereoFrame> burst = HugeBurst(kBurst, 1e38f, 51);
  EffectStorage state;
  std::vector<StereoFrame> out(kBurst);
  GetParam().run(Reverb, state.View(), out.data(), burst.data(), static_cast<int32_t>(kBurst));
  EXPECT_FALSE(AllFinite(&out[0].left, 2 * kBurst)) << "the burst must overflow";
  ASSERT_TRUE(StateFinite(state.View()));
  const std::vector<StereoFrame> silence(kBlock, StereoFrame{0.0f, 0.0f});
  out.resize(kBlock);
  size_t lastNonFiniteBlock = 0;
  for (size_t b = 1; b <= kTailBlocks; ++b) {
    GetParam().run(Reverb, state.View(), out.data(), silence.data(), kBlock);
    if (!AllFinite(&out[0].left, 2 * kBlock)) lastNonFiniteBlock = b;
    if (b % 64 == 0) {
      ASSERT_TRUE(StateFinite(state.View())) << "tail block " << b;
    }
  }
  EXPECT_TRUE(StateFinite(state.View()));
  // The rings' huge values decay by some 10% a pass; within a second every output is finite.
  EXPECT_LT(lastNonFiniteBlock, size_t{kSampleRate / kBlock});
}

// Constant FLT_MAX into the echo: once infinity from the second repeat on, for ever. Now an
// output that overflows stores 0.0, so the repeats alternate: FLT_MAX + 0 is heard (and half of
// it stored), then FLT_MAX + FLT_MAX / 2 overflows (and 0.0 is stored), and so on. Silence
// afterwards rings out finite.
TEST_P(HugeInput, EchoOfConstantFltMaxAlternatesAndItsTailIsFinite) {
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr size_t kPasses = 6;
  const std::vector<StereoFrame> input(kPasses * kEchoDelayLeft, StereoFrame{kMax, 0.0f});
  EffectStorage state;
  std::vector<StereoFrame> out(input.size());
  GetParam().run(Delay, state.View(), out.data(), input.data(), static_cast<int32_t>(input.size()));
  ASSERT_TRUE(StateFinite(state.View()));
  for (size_t pass = 0; pass < kPasses; ++pass) {
    const float expected = pass % 2 == 0 ? kMax : kInf;
    for (size_t k = pass * kEchoDelayLeft; k < (pass + 1) * kEchoDelayLeft; ++k) {
      ASSERT_EQ(Bits(out[k].left), Bits(expected)) << "left, frame " << k;
    }
    for (size_t k = pass * kEchoDelayRight; k < (pass + 1) * kEchoDelayRight; ++k) {
      ASSERT_EQ(Bits(out[k].right), Bits(expected)) << "right, frame " << k;
    }
  }
  const std::vector<StereoFrame> silence(4 * kEchoDelayLeft, StereoFrame{0.0f, 0.0f});
  out.resize(silence.size());
  GetParam().run(Delay, state.View(), out.data(), silence.data(),
                 static_cast<int32_t>(silence.size()));
  EXPECT_TRUE(AllFinite(&out[0].left, 2 * out.size()));
  EXPECT_TRUE(StateFinite(state.View()));
}

INSTANTIATE_TEST_SUITE_P(Paths, HugeInput,
                         ::testing::Values(PathCase{"Block", RunEffectBlock},
                                           PathCase{"ByFrame", RunEffectByFrame}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
