// The build's floating-point settings, shown on the built library and on code built with the
// same flags: every single-precision operation is rounded to single on its own (no extended
// precision), a multiply followed by an add is never fused, and subnormal values are kept
// (no flush to zero). Each case is chosen so that the other setting would give other bits,
// and checks that it does.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "effects/comb_reverb.h"
#include "effects/effect_state.h"
#include "tests/effects/mul_add.h"
#include "tests/support/bits.h"
#include "tests/support/effect_state_support.h"

static_assert(FLT_EVAL_METHOD == 0, "float and double operations are evaluated in their own type");

namespace {

// The result of a fresh reverb object's first call: eight single sums of x, then half of x,
// then the product with 0.3, each step rounded as the reverb rounds it.
float SingleStepResult(float x) {
  volatile float s = 0.0f;
  for (int c = 0; c < 8; ++c) s = s + x;
  volatile double half = static_cast<double>(x) * 0.5;
  s = s + static_cast<float>(half);
  volatile double out = static_cast<double>(s) * 0.3;
  return static_cast<float>(out);
}

// The same with the sum kept in a wider type until the end.
template <typename Wide>
float WideSumResult(float x) {
  volatile Wide s = 0;
  for (int c = 0; c < 8; ++c) s = s + static_cast<Wide>(x);
  s = s + static_cast<Wide>(static_cast<double>(x) * 0.5);
  return static_cast<float>(static_cast<double>(s) * 0.3);
}

TEST(FloatSemantics, ReverbSumsAreRoundedToSingleAtEveryStep) {
  const float x = 0.1f;
  const float single = SingleStepResult(x);
  ASSERT_NE(Bits(single), Bits(WideSumResult<double>(x))) << "x must tell the settings apart";
  ASSERT_NE(Bits(single), Bits(WideSumResult<long double>(x))) << "x must tell the settings apart";
  for (int32_t channel : {0, 1}) {
    auto reverb = std::make_unique<CombReverb>();
    EXPECT_EQ(Bits(reverb->Process(x, 0, channel, 4)), Bits(single)) << "channel " << channel;
  }
  // The block path as well: the reverb object receives 0.5 * left, so feed 2 * x.
  EffectStorage own;
  const StereoFrame in{2.0f * x, 0.0f};
  StereoFrame out{};
  RunEffectBlock(Reverb, own.View(), &out, &in, 1);
  volatile double leftWide = static_cast<double>(single) + static_cast<double>(x) * 0.5;
  EXPECT_EQ(Bits(out.left), Bits(static_cast<float>(leftWide)));
}

TEST(FloatSemantics, SubnormalSamplesAreKeptNotFlushedToZero) {
  // The smallest subnormal through a fresh reverb: 8 of it, plus its half rounded to even (0),
  // times 0.3 is 2.4 of it, rounded to 2.
  auto reverb = std::make_unique<CombReverb>();
  float smallest;
  SetBits(smallest, 0x00000001u);
  EXPECT_EQ(Bits(reverb->Process(smallest, 0, 0, 4)), 0x00000002u);
  // 1e-40f through the echo: heard at once, then at half its level one delay later.
  EffectStorage own;
  std::vector<StereoFrame> input(12237 + 1, StereoFrame{0.0f, 0.0f});
  SetBits(input[0].left, 0x000116C2u);  // 1e-40f
  std::vector<StereoFrame> output(input.size());
  RunEffectBlock(Delay, own.View(), output.data(), input.data(),
                 static_cast<int32_t>(input.size()));
  EXPECT_EQ(Bits(output[0].left), 0x000116C2u);
  EXPECT_EQ(Bits(output[12236].right), 0x00008B61u);
  EXPECT_EQ(Bits(output[12237].left), 0x00008B61u);
}

// 1 + e times 1 - e is 1 - e^2, which rounds to 1: the separately rounded sum with -1 is 0,
// the fused one -e^2.
template <typename T>
struct MulAddCase {
  T a, b, c;
};

template <typename T, typename F>
void ExpectSeparatelyRounded(const MulAddCase<T>& m, F mulAdd) {
  volatile T product = m.a * m.b;
  volatile T separate = product + m.c;
  const T fused = std::fma(m.a, m.b, m.c);
  ASSERT_NE(fused, separate) << "the case must tell fused and separate rounding apart";
  EXPECT_EQ(mulAdd(m.a, m.b, m.c), separate);
  EXPECT_NE(mulAdd(m.a, m.b, m.c), fused);
}

const MulAddCase<float> kFloatCase{1.0f + 0x1p-13f, 1.0f - 0x1p-13f, -1.0f};
const MulAddCase<double> kDoubleCase{1.0 + 0x1p-27, 1.0 - 0x1p-27, -1.0};

TEST(FloatSemantics, MultiplyAddIsNotContracted) {
  ExpectSeparatelyRounded(kFloatCase, [](float a, float b, float c) { return MulAdd(a, b, c); });
  ExpectSeparatelyRounded(kDoubleCase,
                          [](double a, double b, double c) { return MulAdd(a, b, c); });
}

// Without the FMA instructions the compiler could not fuse even if allowed to; this source is
// built with them, so only the build's contraction setting keeps the operations apart.
TEST(FloatSemantics, MultiplyAddIsNotContractedWhereFmaInstructionsExist) {
#if defined(__x86_64__) || defined(__i386__)
  if (!__builtin_cpu_supports("fma")) GTEST_SKIP() << "this processor has no FMA instructions";
#else
  GTEST_SKIP() << "FMA instructions are selected on x86 only";
#endif
  ExpectSeparatelyRounded(
      kFloatCase, [](float a, float b, float c) { return MulAddWithFmaInstructions(a, b, c); });
  ExpectSeparatelyRounded(
      kDoubleCase, [](double a, double b, double c) { return MulAddWithFmaInstructions(a, b, c); });
}

}  // namespace
