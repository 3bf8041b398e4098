// The reverb's stage forms give the bits of the single steps: the tiny form on its range, over a
// sample of all float patterns (every 4099th, so every exponent and sign, plus every pattern
// around zero, the subnormals' edge and the largest finite values); bench/stage_forms_check walks
// all 2^32. The fused written value gives the plain one's bits or raises underflow. Then the
// block path gives the caller its flags back.

#include "effects/stage_arithmetic.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "effects/comb_reverb.h"
#include "effects/echo.h"
#include "effects/stream_format.h"
#include "tests/support/bits.h"
#include "tests/support/fused_in_hardware.h"
#include "tests/support/noise.h"

namespace {

std::vector<uint32_t> SampledPatterns() {
  std::vector<uint32_t> patterns;
  for (uint64_t bits = 0; bits < (uint64_t{1} << 32); bits += 4099) {
    patterns.push_back(static_cast<uint32_t>(bits));
  }
  for (uint32_t sign : {0x00000000u, 0x80000000u}) {
    for (uint32_t low = 0; low < 0x10000u; ++low) {
      patterns.push_back(sign | low);                  // the smallest subnormals and zero
      patterns.push_back(sign | (0x00800000u - low));  // the largest subnormals, smallest normals
      patterns.push_back(sign | (0x7F800000u - low));  // the largest finite values and infinity
    }
  }
  return patterns;
}

// The tiny form on its range, every float below 2^-125 in magnitude: the stage term for x = +0,
// and the value written for every term but -0 (which a term never is); in its plain form and,
// where the processor has fused multiply-add, in its fused one.
TEST(StageArithmetic, TinyFormGivesTheSingleBitsOnItsRange) {
  const bool fused = HasFusedMultiplyAdd();
  int64_t compared = 0;
  for (uint32_t bits : SampledPatterns()) {
    if ((bits & 0x7FFFFFFFu) >= kTinyRangeBits) continue;
    float value;
    SetBits(value, bits);
    const float term = TapAverageSingle(value) + 0.0f;
    std::vector<double> tinyTerms = {StageTermTiny(value)};
    if (fused) tinyTerms.push_back(StageTermTinyFusedInHardware(value));
    for (double tinyTerm : tinyTerms) {
      ASSERT_EQ(Bits(static_cast<float>(tinyTerm)), Bits(term)) << std::hex << bits;
      ASSERT_EQ(static_cast<double>(static_cast<float>(tinyTerm)), tinyTerm) << std::hex << bits;
    }
    if (bits == 0x80000000u) continue;
    for (float gain : kCombGains) {
      const float written = static_cast<float>(static_cast<double>(GainProductSingle(gain, value)) *
                                               kCombFeedbackScale);
      const double magnitude = -WideGain(gain);
      ASSERT_EQ(Bits(WrittenTiny(magnitude, -kCombFeedbackScale, value)), Bits(written))
          << "gain " << gain << ", t " << std::hex << bits;
      if (fused) {
        ASSERT_EQ(Bits(WrittenTinyFusedInHardware(magnitude, -kCombFeedbackScale, value)),
                  Bits(written))
            << "fused, gain " << gain << ", t " << std::hex << bits;
      }
    }
    ++compared;
  }
  EXPECT_GT(compared, 100000);
}

// Every sampled value but NaN (which no gain product is): the fused written value gives the plain
// one's bits, or it raised the underflow flag (and the block path runs the piece again).
TEST(StageArithmetic, FusedWrittenValueHasTheDoubleBitsOrRaisesUnderflow) {
  if (!HasFusedMultiplyAdd()) GTEST_SKIP() << "no fused multiply-add on this processor";
  int64_t exact = 0;
  int64_t flagged = 0;
  for (uint32_t bits : SampledPatterns()) {
    float v;
    SetBits(v, bits);
    if (std::isnan(v)) continue;
    const float wide = static_cast<float>(static_cast<double>(v) * kCombFeedbackScale);
    // Out of line and opaque to the optimizer (noipa), so that the compiler cannot move the
    // arithmetic to the other side of the flag calls.
    std::feclearexcept(FE_UNDERFLOW);
    const float fused = WrittenFusedInHardware(v);
    if (std::fetestexcept(FE_UNDERFLOW) != 0) {
      // Only where v * tail falls below the normal floats: ordinary sound keeps the fused form.
      ASSERT_LT(std::fabs(v), 0x1p-100f) << "v " << std::hex << bits;
      ++flagged;
      continue;
    }
    ASSERT_EQ(Bits(fused), Bits(wide)) << "v " << std::hex << bits;
    ++exact;
  }
  std::feclearexcept(FE_UNDERFLOW);
  EXPECT_GT(exact, 900000);
  EXPECT_GT(flagged, 0);
}

// The sample reaches the values halfway between two floats in 11/10 whose rounding the double
// product decides: a tail that always rounds them to even differs.
TEST(StageArithmetic, TheSampleTellsAWrongFusedFormApart) {
  if (!HasFusedMultiplyAdd()) GTEST_SKIP() << "no fused multiply-add on this processor";
  int64_t differ = 0;
  for (uint32_t bits : SampledPatterns()) {
    float v;
    SetBits(v, bits);
    if (!std::isnormal(v) || std::fabs(v) < 0x1p-100f) continue;
    const float wide = static_cast<float>(static_cast<double>(v) * kCombFeedbackScale);
    if (Bits(std::fma(v, kWrittenHead, v * kWrittenTail)) != Bits(wide)) ++differ;
  }
  EXPECT_GT(differ, 0);
}

constexpr int32_t kBlock = kBlockFrames;

// Runs one block of `x` through the reverb's block path.
void RunBlock(CombReverb& reverb, const std::vector<float>& x) {
  std::vector<float> out(x.size());
  reverb.ProcessBlock(x.data(), out.data(), static_cast<int32_t>(x.size()), 0);
}

std::vector<float> NoiseSamples(uint32_t seed) {
  std::vector<float> x;
  for (const StereoFrame& frame : Noise(kBlock, seed)) x.push_back(frame.left);
  return x;
}

// Subnormal input raises underflow, huge input overflow, inside the block path; the caller's
// two flags are as they were before the call, raised or not.
// Each block path that watches the flags: one reverb object, the reverb effect's two objects
// under one watch, and the echo.
void RunPair(const std::vector<float>& x) {
  auto first = std::make_unique<CombReverb>();
  auto second = std::make_unique<CombReverb>();
  std::vector<float> out0(x.size());
  std::vector<float> out1(x.size());
  ProcessReverbPair(*first, *second, x.data(), out0.data(), out1.data(),
                    static_cast<int32_t>(x.size()));
}

void RunEcho(const std::vector<float>& x) {
  auto lines = std::make_unique<EchoState>();
  std::vector<float> left(x.size());
  std::vector<float> right(x.size());
  ProcessEchoPlanar(lines->left, lines->right, left.data(), right.data(), x.data(),
                    static_cast<int32_t>(x.size()));
}

TEST(BlockPathFlags, EachGivesTheCallerItsFlagsBack) {
  struct Input {
    const char* name;
    std::vector<float> x;
  };
  std::vector<float> longer = NoiseSamples(8);
  for (int32_t k = 0; k < 2 * kBlock + 77; ++k) longer.push_back(k % 3 == 0 ? 1e-40f : 3e38f);
  const Input inputs[] = {{"subnormal", std::vector<float>(kBlock, 1e-40f)},
                          {"huge", std::vector<float>(kBlock, 3e38f)},
                          {"noise", NoiseSamples(7)},
                          {"noise, then subnormal and huge over several chunks", longer}};
  struct Path {
    const char* name;
    void (*run)(const std::vector<float>&);
  };
  const Path paths[] = {{"one object",
                         [](const std::vector<float>& x) {
                           auto reverb = std::make_unique<CombReverb>();
                           RunBlock(*reverb, x);
                         }},
                        {"two objects", RunPair},
                        {"echo", RunEcho}};
  for (const Path& path : paths) {
    for (int callerFlags : {0, FE_UNDERFLOW, FE_OVERFLOW, FE_UNDERFLOW | FE_OVERFLOW}) {
      for (const Input& input : inputs) {
        std::feclearexcept(FE_ALL_EXCEPT);
        if (callerFlags != 0) std::feraiseexcept(callerFlags);
        path.run(input.x);
        EXPECT_EQ(std::fetestexcept(FE_UNDERFLOW | FE_OVERFLOW), callerFlags)
            << path.name << ", " << input.name << ", caller's flags " << callerFlags;
      }
    }
  }
  std::feclearexcept(FE_ALL_EXCEPT);
}

}  // namespace
