// RunEffectBlock's block paths against the per-sample definitions (RunEffectByFrame): the same
// output bits and the same state, byte for byte, for any block length, across mode switches and
// across the position wrap at 2^32. Every effect of the effect table is held to this, by its row;
// the reverb's block path also runs with its gain stages in each form throughout, besides the
// form that it chooses piece by piece (as it runs live).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "effects/comb_reverb_forms.h"
#include "effects/effect_state.h"
#include "effects/effect_table.h"
#include "effects/sample_rate.h"
#include "tests/support/bits.h"
#include "tests/support/effect_state_support.h"
#include "tests/support/noise.h"

namespace {

constexpr uint32_t kWrap32 = 0;  // the position after 4294967295

std::vector<int32_t> BlockLengths() {
  std::vector<int32_t> lengths;
  for (int32_t n = 1; n <= 64; ++n) lengths.push_back(n);
  for (int32_t n = 65; n <= 4096; n += 157) lengths.push_back(n);
  // Around the chunk size (a block), the powers of two and the stage lengths.
  constexpr int32_t kChunk = kBlockFrames;
  for (int32_t n : {127,  128,  129,  511,  512,  513,  kChunk - 1, kChunk, kChunk + 1, 1251, 1259,
                    1269, 1277, 2047, 2048, 2049, 2111, 3089,       3109,   4095,       4096}) {
    lengths.push_back(n);
  }
  return lengths;
}

// Noise with the values that take special paths: signed zeros, subnormals, samples whose dry
// term is no float, a large sample, and non-finite samples, which both paths take as 0.0.
std::vector<StereoFrame> TestSignal(size_t frames, uint32_t seed) {
  std::vector<StereoFrame> signal = Noise(frames, seed);
  const float specials[] = {
      -0.0f,
      0.0f,
      1e-40f,
      -1e-41f,
      std::numeric_limits<float>::denorm_min(),
      0x1.fffffep-125f,   // 0x017FFFFF: its reverb input is normal, its half is not
      -0x1.fffffap-125f,  // 0x817FFFFD
      -7.5f,
      std::numeric_limits<float>::quiet_NaN(),
      std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity()};
  size_t i = 0;
  for (size_t k = 37; k < frames; k += 389, ++i) signal[k].left = specials[i % std::size(specials)];
  return signal;
}

// The reverb's block path with fewer of its forms than it takes by itself, or (nullopt) as it
// runs live.
using Form = std::optional<StageForms>;

const Form kStageForms[] = {std::nullopt, StageForms{.tinyWhereItApplies = false, .fused = true},
                            StageForms{.tinyWhereItApplies = true, .fused = false},
                            StageForms{.tinyWhereItApplies = false, .fused = false}};

std::string FormName(Form form) {
  if (!form) return "ChosenForms";
  return std::string(form->tinyWhereItApplies ? "TinyWhereItApplies" : "SingleOnly") +
         (form->fused ? "" : "Unfused");
}

struct Pair {
  explicit Pair(Form stageForm = std::nullopt, uint32_t sampleRate = kSampleRate)
      : form(stageForm), block(sampleRate), byFrame(sampleRate) {}
  Form form;
  EffectStorage block;
  EffectStorage byFrame;
};

void RunBlockPath(const Pair& pair, int32_t mode, StereoFrame* output, const StereoFrame* input,
                  int32_t frames) {
  if (pair.form && mode == Reverb) {
    ReverbBlockInForms(StateOf<ReverbState>(pair.block.View(), Reverb), *pair.form, output, input,
                       frames);
  } else {
    RunEffectBlock(mode, pair.block.View(), output, input, frames);
  }
}

// Runs one block through both paths from the signal at `at`; false at the first difference.
::testing::AssertionResult RunBoth(Pair& pair, int32_t mode, const std::vector<StereoFrame>& signal,
                                   size_t at, int32_t frames, bool compareState) {
  std::vector<StereoFrame> outBlock(static_cast<size_t>(frames), StereoFrame{2.0f, -2.0f});
  std::vector<StereoFrame> outByFrame = outBlock;
  RunBlockPath(pair, mode, outBlock.data(), signal.data() + at, frames);
  RunEffectByFrame(mode, pair.byFrame.View(), outByFrame.data(), signal.data() + at, frames);
  if (!SameBits(outBlock, outByFrame)) {
    for (int32_t k = 0; k < frames; ++k) {
      if (Bits(outBlock[k].left) != Bits(outByFrame[k].left) ||
          Bits(outBlock[k].right) != Bits(outByFrame[k].right)) {
        return ::testing::AssertionFailure()
               << "mode " << mode << ", block of " << frames << " frames at signal frame " << at
               << ": output frame " << k << " is (" << outBlock[k].left << ", " << outBlock[k].right
               << "), per-sample (" << outByFrame[k].left << ", " << outByFrame[k].right << ")";
      }
    }
  }
  if (compareState && !SameBits(pair.block.View(), pair.byFrame.View())) {
    return ::testing::AssertionFailure()
           << "mode " << mode << ", block of " << frames << " frames at signal frame " << at
           << ": the states differ";
  }
  return ::testing::AssertionSuccess();
}

struct PathCase {
  int32_t mode;
  Form form;
};

class BlockPathEquivalence : public ::testing::TestWithParam<PathCase> {};

TEST_P(BlockPathEquivalence, EveryBlockLengthGivesThePerSampleBitsAndState) {
  const int32_t mode = GetParam().mode;
  const std::vector<int32_t> lengths = BlockLengths();
  size_t total = 0;
  for (int32_t n : lengths) total += static_cast<size_t>(n);
  const std::vector<StereoFrame> signal = TestSignal(total, 11);
  Pair pair(GetParam().form);
  size_t at = 0;
  for (int32_t n : lengths) {
    ASSERT_TRUE(RunBoth(pair, mode, signal, at, n, true));
    at += static_cast<size_t>(n);
  }
}

// Every row of the effect table, so that an effect added to it is held to its per-sample
// definition from the start.
std::vector<PathCase> EveryEffect() {
  std::vector<PathCase> cases;
  for (const EffectEntry& effect : kEffects) cases.push_back(PathCase{effect.mode, std::nullopt});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryEffect, BlockPathEquivalence, ::testing::ValuesIn(EveryEffect()),
                         [](const auto& info) {
                           return std::string(FindEffect(info.param.mode)->bannerName);
                         });

std::vector<PathCase> ReverbForms() {
  std::vector<PathCase> cases;
  for (Form form : kStageForms) {
    if (form) cases.push_back(PathCase{Reverb, form});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(ReverbInEachForm, BlockPathEquivalence, ::testing::ValuesIn(ReverbForms()),
                         [](const auto& info) { return FormName(info.param.form); });

// At other rates the delays are scaled: shorter stages make shorter chunks, and below a few
// hundred hertz stages shorter than a gathered piece; at the highest rate the echo fills its
// line. Every form of the reverb, and the echo, still give the per-sample bits and state.
TEST(BlockPathEquivalenceAtRates, EveryRateGivesThePerSampleBitsAndState) {
  std::mt19937 random(6);
  std::uniform_int_distribution<int32_t> lengthOf(1, 3000);
  std::vector<int32_t> lengths;
  size_t total = 0;
  while (total < 60000) {
    lengths.push_back(lengthOf(random));
    total += static_cast<size_t>(lengths.back());
  }
  std::vector<StereoFrame> signal = TestSignal(total, 13);
  // Bursts near the largest float, whose stage values overflow once the rings hold the bursts'
  // echoes: the block path repairs the rings after a chunk, which must not read what it wrote.
  for (size_t burst = 5000; burst + 3000 < total; burst += 17000) {
    for (size_t k = burst; k < burst + 3000; ++k) signal[k].left = 3.4e38f;
  }
  for (uint32_t rate : {1u, 7u, 100u, 300u, 441u, 2000u, 8000u, 22050u, 32000u, 48000u, 96000u,
                        192000u, kHighestSampleRate}) {
    for (Form form : kStageForms) {
      for (int32_t mode : {Reverb, Delay}) {
        if (form && mode != Reverb) continue;
        SCOPED_TRACE(::testing::Message()
                     << rate << " Hz, " << FormName(form) << ", mode " << mode);
        Pair pair(form, rate);
        size_t at = 0;
        for (int32_t n : lengths) {
          ASSERT_TRUE(RunBoth(pair, mode, signal, at, n, true));
          at += static_cast<size_t>(n);
        }
      }
    }
  }
}

TEST(BlockPathEquivalenceAcrossModes, SwitchingModesBetweenBlocksGivesThePerSampleBitsAndState) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int32_t> modeOf(0, 4);  // 3 and 4 select no effect
  std::uniform_int_distribution<int32_t> lengthOf(1, 2048);
  constexpr int32_t kBlocks = 120;
  std::vector<std::pair<int32_t, int32_t>> blocks;
  size_t total = 0;
  for (int32_t b = 0; b < kBlocks; ++b) {
    blocks.emplace_back(modeOf(random), lengthOf(random));
    total += static_cast<size_t>(blocks.back().second);
  }
  const std::vector<StereoFrame> signal = TestSignal(total, 12);
  for (Form form : kStageForms) {
    SCOPED_TRACE(FormName(form));
    Pair pair(form);
    size_t at = 0;
    for (const auto& [mode, n] : blocks) {
      ASSERT_TRUE(RunBoth(pair, mode, signal, at, n, true));
      at += static_cast<size_t>(n);
    }
  }
}

// Silence from the start fills the gain stages' rings with negative zeros (a negative gain
// times +0); negative zeros in the input then meet taps that are all -0, where the sign of
// each zero sum decides what is written.
TEST(BlockPathEquivalenceSignedZeros, SilenceThenNegativeZerosGivesThePerSampleBitsAndState) {
  std::vector<StereoFrame> signal = Noise(8000, 14);
  for (size_t k = 0; k < 5000; ++k) signal[k].left = k >= 4000 && k % 7 == 0 ? -0.0f : 0.0f;
  for (int32_t n : {1, 64, 1000, kBlockFrames}) {
    for (Form form : kStageForms) {
      SCOPED_TRACE(::testing::Message() << "blocks of " << n << " frames, " << FormName(form));
      Pair pair(form);
      for (size_t at = 0; at + static_cast<size_t>(n) <= signal.size();
           at += static_cast<size_t>(n)) {
        ASSERT_TRUE(RunBoth(pair, Reverb, signal, at, n, at % 2048 < static_cast<size_t>(n)));
      }
      ASSERT_TRUE(SameBits(pair.block.View(), pair.byFrame.View()));
    }
  }
}

// Sound at a tiny level, then silence: the rings hold subnormal values (and, at the larger
// levels, values near 2^-128, the tiny form's limit, or normal ones), and the silence is broken
// by a few subnormal and negative-zero samples, which the tiny form must not take.
TEST(BlockPathEquivalenceTinyRings, TinySoundThenSilenceGivesThePerSampleBitsAndState) {
  const std::vector<StereoFrame> noise = Noise(3000, 17);
  for (int32_t level : {-140, -131, -128, -126, -125, -124, -123, -100}) {
    std::vector<StereoFrame> signal(20000, StereoFrame{0.0f, 0.0f});
    for (size_t k = 0; k < noise.size(); ++k) signal[k].left = std::ldexp(noise[k].left, level);
    signal[9001].left = std::numeric_limits<float>::denorm_min();
    signal[13003].left = -0.0f;
    for (int32_t n : {64, kBlockFrames}) {
      for (Form form : kStageForms) {
        SCOPED_TRACE(::testing::Message() << "level 2^" << level << ", blocks of " << n
                                          << " frames, " << FormName(form));
        Pair pair(form);
        for (size_t at = 0; at + static_cast<size_t>(n) <= signal.size();
             at += static_cast<size_t>(n)) {
          ASSERT_TRUE(RunBoth(pair, Reverb, signal, at, n, at % 4096 < static_cast<size_t>(n)));
        }
        ASSERT_TRUE(SameBits(pair.block.View(), pair.byFrame.View()));
      }
    }
  }
}

// Rings of subnormal values with one value of ordinary size among them, in each slot around the
// end of the first piece of a stretch that the tiny form takes or leaves: the frames whose taps
// reach that value must not take it.
TEST(BlockPathEquivalenceTinyRings, OneOrdinaryTapAmongSubnormalsGivesThePerSampleBitsAndState) {
  const std::vector<StereoFrame> silence(kBlockFrames, StereoFrame{0.0f, 0.0f});
  constexpr uint32_t kPieceEnd = 256;
  for (uint32_t slot = kPieceEnd - 16; slot < kPieceEnd + 16; ++slot) {
    for (Form form :
         {Form{std::nullopt}, Form{StageForms{.tinyWhereItApplies = true, .fused = false}}}) {
      SCOPED_TRACE(::testing::Message()
                   << "ordinary value in slot " << slot << ", " << FormName(form));
      Pair pair(form);
      for (const EffectStorage* storage : {&pair.block, &pair.byFrame}) {
        ReverbState& state = StateOf<ReverbState>(storage->View(), Reverb);
        for (CombReverb* reverb : {&state.left, &state.right}) {
          for (int32_t c = 0; c < kCombGainStages; ++c) {
            float* samples = reverb->stages[c].samples;
            for (uint32_t i = 0; i < kDelayLineCapacity; ++i) {
              const float tiny = std::numeric_limits<float>::denorm_min() *
                                 static_cast<float>((i * 7 + static_cast<uint32_t>(c)) % 13);
              samples[i] = i % 2 == 0 ? tiny : -tiny;
            }
          }
          reverb->stages[slot % kCombGainStages].samples[slot] = 0.75f;
        }
      }
      ASSERT_TRUE(RunBoth(pair, Reverb, silence, 0, kBlockFrames, true));
    }
  }
}

// Bursts of huge samples (both signs, the largest finite float among them) between stretches of
// noise: sums overflow, the outputs of those frames are infinite or NaN, and both paths store
// 0.0 where the value would not be finite.
TEST(BlockPathEquivalenceHugeInput, OverflowingSumsGiveThePerSampleBitsAndState) {
  std::vector<StereoFrame> signal = TestSignal(40000, 15);
  std::mt19937 random(16);
  for (size_t start : {size_t{3000}, size_t{15000}, size_t{27000}}) {
    for (size_t k = start; k < start + 2500; ++k) {
      const float magnitude = k % 97 == 0 ? std::numeric_limits<float>::max() : 1e38f;
      signal[k].left = random() % 2 == 0 ? magnitude : -magnitude;
    }
  }
  for (int32_t mode : {Reverb, Delay}) {
    for (int32_t n : {1, 7, 64, 1000, kBlockFrames, 4096}) {
      for (Form form : kStageForms) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << mode << ", blocks of " << n << " frames, " << FormName(form));
        Pair pair(form);
        const int32_t blocksBetweenStateChecks = std::max(1, 4096 / n);
        int32_t blocks = 0;
        for (size_t at = 0; at + static_cast<size_t>(n) <= signal.size();
             at += static_cast<size_t>(n), ++blocks) {
          ASSERT_TRUE(RunBoth(pair, mode, signal, at, n, blocks % blocksBetweenStateChecks == 0));
        }
        ASSERT_TRUE(SameBits(pair.block.View(), pair.byFrame.View()));
        if (mode == Delay) break;  // the echo has no forms
      }
    }
  }
}

// Every block length with every form of the reverb's gain stages.
std::vector<std::pair<int32_t, Form>> WrapCases() {
  std::vector<std::pair<int32_t, Form>> cases;
  for (int32_t n : {1, 3, 8, 64, 1000, kBlockFrames, 1031, 4096}) {
    for (Form form : kStageForms) cases.emplace_back(n, form);
  }
  return cases;
}

// Each case starts both states just below the wrap, lets the rings fill with sound before it,
// and runs past it: the reverb 6000 frames before and 4000 after, the echo (whose lines are far
// longer) 30000 before and 4000 after.
TEST(BlockPathEquivalenceAcrossWrap, PositionWrapAt2To32GivesThePerSampleBitsAndState) {
  constexpr uint32_t kReverbBefore = 6000;
  constexpr uint32_t kEchoBefore = 30000;
  constexpr uint32_t kAfter = 4000;
  for (const auto& [n, form] : WrapCases()) {
    SCOPED_TRACE(::testing::Message() << "blocks of " << n << " frames, " << FormName(form));
    Pair pair(form);
    SetPositions(pair.block.View(), kWrap32 - kReverbBefore, kWrap32 - kEchoBefore);
    SetPositions(pair.byFrame.View(), kWrap32 - kReverbBefore, kWrap32 - kEchoBefore);
    const std::vector<StereoFrame> signal =
        TestSignal(kReverbBefore + kEchoBefore + 2 * kAfter + 2 * static_cast<size_t>(n), 13);
    // The whole state is compared about every 2048 frames, which keeps short blocks quick.
    const int32_t blocksBetweenStateChecks = std::max(1, 2048 / n);
    size_t at = 0;
    int32_t blocks = 0;
    for (const auto& [mode, frames] :
         {std::pair{Reverb, kReverbBefore + kAfter}, std::pair{Delay, kEchoBefore + kAfter}}) {
      for (uint32_t done = 0; done < frames; done += static_cast<uint32_t>(n), ++blocks) {
        ASSERT_TRUE(RunBoth(pair, mode, signal, at, n, blocks % blocksBetweenStateChecks == 0));
        at += static_cast<size_t>(n);
      }
    }
    ASSERT_TRUE(SameBits(pair.block.View(), pair.byFrame.View()));
    // Both have wrapped: the positions count the frames since the wrap.
    const uint32_t reverbPosition =
        StateOf<ReverbState>(pair.block.View(), Reverb).left.stages[0].position;
    const uint32_t echoPosition = StateOf<EchoState>(pair.block.View(), Delay).right.position;
    EXPECT_GE(reverbPosition, kAfter);
    EXPECT_LT(reverbPosition, kAfter + static_cast<uint32_t>(n));
    EXPECT_GE(echoPosition, kAfter);
    EXPECT_LT(echoPosition, kAfter + static_cast<uint32_t>(n));
  }
}

}  // namespace
