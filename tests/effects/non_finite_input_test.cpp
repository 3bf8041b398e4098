// A NaN or an infinity in the left input of a Reverb or Delay block is taken as 0.0: the
// outputs and the whole state stay finite and are, bit for bit, those of the same input with
// 0.0 in its place. (Normal copies such samples unchanged; see the block processor's tests.)

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "effects/block_processor.h"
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
  bool finite = AllFinite(state.echoLeft->samples, kDelayLineCapacity) &&
                AllFinite(state.echoRight->samples, kDelayLineCapacity);
  for (const CombReverb* reverb : {state.reverbLeft, state.reverbRight}) {
    for (const DelayLine& stage : reverb->stages) {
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

}  // namespace
