// CombReverb::Process against a transcription of the reverb's arithmetic done here, one IEEE
// rounding per step, and the behaviour that follows from it: the fresh start, the impulse
// response, the stored lengths, tap span 0, the position wrap, arguments outside the length
// table and the silent stages.

#include "effects/comb_reverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/bits.h"

namespace {

constexpr int kStages = 8;
constexpr int kGainStages = 4;
constexpr uint32_t kRingSlots = 10000;  // above the longest stage, 9949
const float kGains[kStages] = {-0.8733f, -0.8223f, -0.8513f, -0.8503f, 0.0f, 0.0f, 0.0f, 0.0f};

struct Lengths {
  int32_t size;
  int32_t channel;
  uint32_t stage[kStages];
};

const Lengths kLengthTable[] = {
    {0, 0, {2063, 1847, 1523, 1277, 3089, 2927, 2801, 2111}},
    {0, 1, {2053, 1867, 1531, 1259, 3109, 2939, 2803, 2113}},
    {1, 0, {3089, 2927, 2801, 2111, 5479, 5077, 4987, 4057}},
    {1, 1, {3109, 2939, 2803, 2113, 5477, 5059, 4993, 4051}},
    {2, 0, {5479, 5077, 4987, 4057, 9929, 7411, 4951, 1063}},
    {2, 1, {5477, 5059, 4993, 4051, 9949, 7393, 4957, 1097}},
};

const Lengths& LengthsOf(int32_t size, int32_t channel) {
  for (const Lengths& l : kLengthTable) {
    if (l.size == size && l.channel == channel) return l;
  }
  ADD_FAILURE() << "no lengths for size " << size << ", channel " << channel;
  return kLengthTable[0];
}

// The slot of the tap at `offset`: the sum wraps at 2^32, then the remainder by the length.
uint32_t TapSlot(uint32_t position, uint32_t offset, uint32_t length) {
  const uint64_t wrapped = (uint64_t{position} + offset) % (uint64_t{1} << 32);
  return static_cast<uint32_t>(wrapped % length);
}

// The reverb's arithmetic step by step. Every intermediate goes through a volatile of the
// precision that its step has, so each step is rounded on its own whatever the compiler does.
struct Transcription {
  std::vector<float> ring[kStages];
  uint32_t position[kStages] = {};

  Transcription() {
    for (auto& r : ring) r.assign(kRingSlots, 0.0f);
  }

  float Call(float x, const Lengths& lengths, int32_t span) {
    volatile double halfWide = static_cast<double>(x) * 0.5;
    volatile float half = static_cast<float>(halfWide);
    volatile float s = 0.0f;
    for (int c = 0; c < kStages; ++c) {
      const uint32_t length = lengths.stage[c];
      const uint32_t p = position[c];
      volatile float sum = 0.0f;
      for (int32_t j = 0; j <= span; ++j) {
        sum = sum + ring[c][TapSlot(p, static_cast<uint32_t>(2 * j), length)];
      }
      volatile float avg = sum / static_cast<float>(span + 1);
      volatile float t = avg + x;
      volatile float v = kGains[c] * t;
      volatile double wWide = static_cast<double>(v) * 1.1;
      volatile float w = static_cast<float>(wWide);
      ring[c][p % length] = w;
      position[c] = p + 1;
      s = s + t;
    }
    s = s + half;
    volatile double out = static_cast<double>(s) * 0.3;
    return static_cast<float>(out);
  }

  void CopyFrom(const CombReverb& reverb) {
    for (int c = 0; c < kStages; ++c) {
      ring[c].assign(reverb.stages[c].samples, reverb.stages[c].samples + kRingSlots);
      position[c] = reverb.stages[c].position;
    }
  }
};

// Compares every slot of every stage (the whole capacity), the positions and the lengths. The
// silent stages' rings hold zeros in both, but not the same ones: the model writes the zero of
// each term's sign (a gain of 0 times the term), the object writes none, and a tap sum from +0
// tells no zero from another. So their slots need only be zeros.
::testing::AssertionResult SameState(const CombReverb& reverb, const Transcription& model,
                                     const Lengths& lengths) {
  for (int c = 0; c < kStages; ++c) {
    const DelayLine& stage = reverb.stages[c];
    if (stage.length != lengths.stage[c] || stage.position != model.position[c]) {
      return ::testing::AssertionFailure()
             << "stage " << c << ": length " << stage.length << ", position " << stage.position;
    }
    for (uint32_t i = 0; i < kDelayLineCapacity; ++i) {
      const float expected = i < kRingSlots ? model.ring[c][i] : 0.0f;
      const bool same = c < kGainStages ? Bits(stage.samples[i]) == Bits(expected)
                                        : stage.samples[i] == 0.0f && expected == 0.0f;
      if (!same) {
        return ::testing::AssertionFailure() << "stage " << c << ", slot " << i << ": "
                                             << stage.samples[i] << ", expected " << expected;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The result while every tap reads an unwritten slot: eight terms of x, then half of x.
float FreshResult(float x) {
  volatile float s = 0.0f;
  for (int c = 0; c < kStages; ++c) s = s + x;
  volatile double halfWide = static_cast<double>(x) * 0.5;
  s = s + static_cast<float>(halfWide);
  volatile double out = static_cast<double>(s) * 0.3;
  return static_cast<float>(out);
}

std::vector<float> Samples(size_t count, uint32_t seed, float level = 1.0f) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-level, level);
  std::vector<float> samples(count);
  for (float& s : samples) s = value(random);
  return samples;
}

struct SpanCase {
  int32_t size;
  int32_t channel;
  int32_t span;
};

class ProcessArithmetic : public ::testing::TestWithParam<SpanCase> {};

TEST_P(ProcessArithmetic, EveryResultAndSlotMatchesTheStepByStepArithmetic) {
  const SpanCase param = GetParam();
  const Lengths& lengths = LengthsOf(param.size, param.channel);
  auto reverb = std::make_unique<CombReverb>();
  Transcription model;
  std::vector<float> x = Samples(12000, 3, 1.5f);
  for (size_t i = 0; i < x.size(); i += 97) x[i] = (i % 2 == 0) ? 0.0f : -0.0f;
  for (size_t i = 0; i < x.size(); ++i) {
    const float expected = model.Call(x[i], lengths, param.span);
    const float result = reverb->Process(x[i], param.size, param.channel, param.span);
    ASSERT_EQ(Bits(result), Bits(expected)) << "call " << i << ": " << result << " vs " << expected;
  }
  EXPECT_TRUE(SameState(*reverb, model, lengths));
}

INSTANTIATE_TEST_SUITE_P(SizesChannelsAndSpans, ProcessArithmetic,
                         ::testing::Values(SpanCase{0, 0, 4}, SpanCase{0, 1, 4}, SpanCase{1, 0, 4},
                                           SpanCase{1, 1, 4}, SpanCase{2, 0, 4}, SpanCase{2, 1, 4},
                                           SpanCase{0, 0, 0}, SpanCase{0, 1, 1}, SpanCase{0, 0, 7}),
                         [](const auto& info) {
                           return "Size" + std::to_string(info.param.size) + "Channel" +
                                  std::to_string(info.param.channel) + "Span" +
                                  std::to_string(info.param.span);
                         });

struct ChannelCase {
  int32_t channel;
  uint32_t shortest;            // stage 3
  uint32_t shortestSilent;      // the shortest of stages 4 to 7
  uint32_t gainStageLength[4];  // stages 0 to 3
};

const ChannelCase kChannels[] = {
    {0, 1277, 2111, {2063, 1847, 1523, 1277}},
    {1, 1259, 2113, {2053, 1867, 1531, 1259}},
};

TEST(CombReverbFreshStart, ResultsDependOnTheInputAloneUntilTheShortestStageEchoes) {
  for (const ChannelCase& ch : kChannels) {
    SCOPED_TRACE(::testing::Message() << "channel " << ch.channel);
    auto reverb = std::make_unique<CombReverb>();
    const std::vector<float> x = Samples(ch.shortest, 4);
    for (uint32_t i = 0; i + 8 < ch.shortest; ++i) {
      ASSERT_EQ(Bits(reverb->Process(x[i], 0, ch.channel, 4)), Bits(FreshResult(x[i])))
          << "call " << i;
    }
    const uint32_t firstEcho = ch.shortest - 8;
    EXPECT_NE(Bits(reverb->Process(x[firstEcho], 0, ch.channel, 4)),
              Bits(FreshResult(x[firstEcho])))
        << "call " << firstEcho << " hears the first echo of stage 3";
  }
}

TEST(CombReverbImpulse, EachGainStageReturnsItsFirstEchoOneTapAtATime) {
  for (const ChannelCase& ch : kChannels) {
    SCOPED_TRACE(::testing::Message() << "channel " << ch.channel);
    auto reverb = std::make_unique<CombReverb>();
    EXPECT_EQ(Bits(reverb->Process(1.0f, 0, ch.channel, 4)), Bits(static_cast<float>(8.5 * 0.3)));
    // expected[i] for calls 1 up to the first echo of the silent stages; zero unless set below.
    std::vector<float> expected(ch.shortestSilent - 8, 0.0f);
    for (int c = 0; c < 4; ++c) {
      volatile float v = kGains[c] * 1.0f;
      volatile double wWide = static_cast<double>(v) * 1.1;
      volatile float w = static_cast<float>(wWide);
      volatile float avg = w / 5.0f;
      volatile double out = static_cast<double>(avg) * 0.3;
      for (uint32_t call = ch.gainStageLength[c] - 8; call <= ch.gainStageLength[c]; call += 2) {
        expected[call] = static_cast<float>(out);
      }
    }
    int nonZero = 0;
    for (uint32_t call = 1; call < expected.size(); ++call) {
      ASSERT_EQ(Bits(reverb->Process(0.0f, 0, ch.channel, 4)), Bits(expected[call]))
          << "call " << call;
      nonZero += expected[call] != 0.0f;
    }
    EXPECT_EQ(nonZero, 20);
  }
}

TEST(CombReverbLengths, EveryCallStoresTheLengthsOfItsSizeAndChannel) {
  const std::vector<float> x = Samples(1500, 5);
  for (const Lengths& lengths : kLengthTable) {
    SCOPED_TRACE(::testing::Message()
                 << "size " << lengths.size << ", channel " << lengths.channel);
    auto reverb = std::make_unique<CombReverb>();
    for (size_t i = 0; i < x.size(); ++i) {
      reverb->Process(x[i], lengths.size, lengths.channel, 4);
      if (i != 0 && i + 1 != x.size()) continue;
      for (int c = 0; c < kStages; ++c) {
        EXPECT_EQ(reverb->stages[c].length, lengths.stage[c]) << "stage " << c << ", call " << i;
        EXPECT_EQ(reverb->stages[c].position, i + 1) << "stage " << c;
      }
    }
  }
}

// With one tap a stage is y[i] = w[i - L] + x[i], w[i] = 1.1 * g * y[i], written here without
// a ring: the value written L calls earlier comes from the stage's own history.
TEST(CombReverbTapSpanZero, EachStageIsAPlainCombOfDelayL) {
  const Lengths& lengths = LengthsOf(0, 0);
  const std::vector<float> x = Samples(3 * 3089 + 200, 6);
  std::vector<std::vector<float>> written(kStages, std::vector<float>(x.size(), 0.0f));
  auto reverb = std::make_unique<CombReverb>();
  for (size_t i = 0; i < x.size(); ++i) {
    volatile float s = 0.0f;
    for (int c = 0; c < kStages; ++c) {
      const size_t length = lengths.stage[c];
      const float delayed = i >= length ? written[c][i - length] : 0.0f;
      volatile float t = delayed + x[i];
      volatile float v = kGains[c] * t;
      written[c][i] = static_cast<float>(static_cast<double>(v) * 1.1);
      s = s + t;
    }
    volatile double halfWide = static_cast<double>(x[i]) * 0.5;
    s = s + static_cast<float>(halfWide);
    volatile double out = static_cast<double>(s) * 0.3;
    ASSERT_EQ(Bits(reverb->Process(x[i], 0, 0, 0)), Bits(static_cast<float>(out))) << "call " << i;
  }
}

TEST(CombReverbPositionWrap, TapOffsetsWrapAt2To32BeforeTheRemainder) {
  constexpr uint32_t kStart = 4294967291u;  // 2^32 - 5
  const Lengths& lengths = LengthsOf(0, 0);
  // Distinct values in every slot in use of the gain stages, so that a wrong slot shows in the
  // result; the silent stages' rings hold zeros, as they always do.
  auto reverb = std::make_unique<CombReverb>();
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(0.25f, 0.5f);
  for (int c = 0; c < kStages; ++c) {
    reverb->stages[c].position = kStart;
    if (c >= kGainStages) continue;
    for (uint32_t i = 0; i < lengths.stage[c]; ++i) reverb->stages[c].samples[i] = value(random);
  }
  Transcription model;
  model.CopyFrom(*reverb);

  // At 2^32 - 5 the five taps of a stage of length L are p mod L, (p + 2) mod L, (p + 4) mod L,
  // then 1 and 3.
  for (int c = 0; c < kStages; ++c) {
    const uint32_t length = lengths.stage[c];
    const uint32_t expectedSlots[5] = {kStart % length, (kStart + 2u) % length,
                                       (kStart + 4u) % length, 1, 3};
    for (uint32_t j = 0; j < 5; ++j) {
      EXPECT_EQ(TapSlot(kStart, 2 * j, length), expectedSlots[j]) << "stage " << c << ", tap " << j;
    }
  }

  const std::vector<float> x = Samples(8, 8);
  for (uint32_t call = 0; call < x.size(); ++call) {
    const uint32_t p = kStart + call;
    const float expected = model.Call(x[call], lengths, 4);
    ASSERT_EQ(Bits(reverb->Process(x[call], 0, 0, 4)), Bits(expected)) << "position " << p;
    ASSERT_TRUE(SameState(*reverb, model, lengths)) << "after position " << p;
  }
  // Every position wrapped; the gain stages' calls at 2^32 - 1 and at 0 wrote their slots,
  // (2^32 - 1) mod L and 0.
  for (int c = 0; c < kStages; ++c) EXPECT_EQ(reverb->stages[c].position, 3u);
  for (int c = 0; c < kGainStages; ++c) {
    const uint32_t length = lengths.stage[c];
    const float atLast = reverb->stages[c].samples[4294967295u % length];
    const float atZero = reverb->stages[c].samples[0];
    EXPECT_EQ(Bits(atLast), Bits(model.ring[c][4294967295u % length]));
    EXPECT_EQ(Bits(atZero), Bits(model.ring[c][0]));
    EXPECT_LT(atLast, 0.0f) << "stage " << c << " wrote the negative feedback at 2^32 - 1";
    EXPECT_LT(atZero, 0.0f) << "stage " << c << " wrote the negative feedback at 0";
  }
}

struct OutsideCase {
  int32_t size, channel, span;        // as passed
  int32_t asSize, asChannel, asSpan;  // as documented to be taken
};

class ArgumentsOutsideTheTable : public ::testing::TestWithParam<OutsideCase> {};

TEST_P(ArgumentsOutsideTheTable, AreTakenAsTheDocumentedArgumentsAndStayInTheRings) {
  const OutsideCase param = GetParam();
  auto odd = std::make_unique<CombReverb>();
  auto documented = std::make_unique<CombReverb>();
  const std::vector<float> x = Samples(4000, 9);
  for (size_t i = 0; i < x.size(); ++i) {
    const float result = odd->Process(x[i], param.size, param.channel, param.span);
    const float expected = documented->Process(x[i], param.asSize, param.asChannel, param.asSpan);
    ASSERT_TRUE(std::isfinite(result)) << "call " << i;
    ASSERT_EQ(Bits(result), Bits(expected)) << "call " << i;
  }
  EXPECT_EQ(std::memcmp(odd.get(), documented.get(), sizeof(CombReverb)), 0);
  const Lengths& lengths = LengthsOf(param.asSize, param.asChannel);
  for (int c = 0; c < kStages; ++c) {
    EXPECT_EQ(odd->stages[c].length, lengths.stage[c]) << "stage " << c;
    for (uint32_t i = lengths.stage[c]; i < kDelayLineCapacity; ++i) {
      ASSERT_EQ(Bits(odd->stages[c].samples[i]), 0u) << "stage " << c << " slot " << i;
    }
  }
}

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentsOutsideTheTable,
    ::testing::Values(OutsideCase{3, 0, 4, 0, 0, 4},   // size remainder 3
                      OutsideCase{7, 1, 4, 0, 1, 4},   // size remainder 3
                      OutsideCase{-1, 0, 4, 0, 0, 4},  // negative size remainders
                      OutsideCase{-2, 1, 4, 0, 1, 4}, OutsideCase{-7, 1, 4, 0, 1, 4},
                      OutsideCase{0, -1, 4, 0, 1, 4},  // negative channel remainder
                      OutsideCase{2, -3, 4, 2, 1, 4},
                      OutsideCase{0, 0, -1, 0, 0, 0},  // negative tap spans
                      OutsideCase{0, 1, kMin, 0, 1, 0}, OutsideCase{-5, -1, -9, 0, 1, 0}),
    [](const auto& info) {
      const auto name = [](int32_t v) {
        return (v < 0 ? "Minus" : "") + std::to_string(std::abs(int64_t{v}));
      };
      return "Size" + name(info.param.size) + "Channel" + name(info.param.channel) + "Span" +
             name(info.param.span);
    });

// The silent stages' rings are never written: they keep the +0 of the start, negative terms and
// a non-finite input included, while their lengths and positions move as the others do.
TEST(CombReverbSilentStages, StagesFourToSevenKeepTheirRingsAtPlusZero) {
  std::vector<float> x = Samples(4 * 3109, 10, 4.0f);
  x[5000] = std::numeric_limits<float>::quiet_NaN();
  x[6000] = -std::numeric_limits<float>::infinity();
  for (int32_t channel : {0, 1}) {
    auto reverb = std::make_unique<CombReverb>();
    for (float sample : x) reverb->Process(sample, 0, channel, 4);
    const Lengths& lengths = LengthsOf(0, channel);
    for (int c = 0; c < kStages; ++c) {
      EXPECT_EQ(reverb->stages[c].length, lengths.stage[c]);
      EXPECT_EQ(reverb->stages[c].position, x.size());
      int64_t nonZeroBits = 0;
      for (float s : reverb->stages[c].samples) nonZeroBits += Bits(s) != 0u;
      if (c < kGainStages) {
        EXPECT_GT(nonZeroBits, 1000) << "channel " << channel << ", stage " << c << " holds sound";
      } else {
        EXPECT_EQ(nonZeroBits, 0) << "channel " << channel << ", stage " << c;
      }
    }
  }
}

}  // namespace
