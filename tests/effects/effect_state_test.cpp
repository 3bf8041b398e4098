// The one owner of the effect state, over every row of the effect table: a copy is the whole
// state (the copy and the original go on alike), Reset brings back the start state at any rate,
// every byte, though it writes only what the effects have touched, a block of one effect
// touches no other effect's part of the region, and the effects' memory is in place before
// they run.

#include "effects/effect_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "effects/comb_reverb.h"
#include "effects/effect_table.h"
#include "effects/reverb_mix.h"
#include "tests/support/bits.h"
#include "tests/support/effect_state_support.h"
#include "tests/support/noise.h"

#if defined(__linux__)
#include "tests/support/page_faults.h"
#endif

namespace {

constexpr int32_t kBlock = kBlockFrames;

// Every effect in turn over `blocks` blocks of noise, so that every part holds sound.
void RunEveryEffect(const EffectStorage& storage, int32_t blocks, uint32_t seed) {
  const std::vector<StereoFrame> input = Noise(static_cast<size_t>(blocks) * kBlock, seed);
  std::vector<StereoFrame> output(kBlock);
  for (int32_t b = 0; b < blocks; ++b) {
    for (const EffectEntry& effect : kEffects) {
      RunEffectBlock(effect.mode, storage.View(), output.data(), input.data() + b * kBlock, kBlock);
    }
  }
}

// The outputs of every effect over `blocks` further blocks of noise.
std::vector<StereoFrame> OutputsOfEveryEffect(const EffectStorage& storage, int32_t blocks) {
  const std::vector<StereoFrame> input = Noise(static_cast<size_t>(blocks) * kBlock, 52);
  std::vector<StereoFrame> outputs;
  std::vector<StereoFrame> output(kBlock);
  for (int32_t b = 0; b < blocks; ++b) {
    for (const EffectEntry& effect : kEffects) {
      RunEffectBlock(effect.mode, storage.View(), output.data(), input.data() + b * kBlock, kBlock);
      outputs.insert(outputs.end(), output.begin(), output.end());
    }
  }
  return outputs;
}

TEST(EffectStorage, ACopyIsTheWholeStateAndGoesOnAsTheOriginal) {
  const EffectStorage original;
  RunEveryEffect(original, 14, 50);  // past the echo's first repeat
  EffectStorage copy;
  copy.CopyFrom(original.View());
  EXPECT_TRUE(SameBits(copy.View(), original.View()));
  EXPECT_TRUE(SameBits(OutputsOfEveryEffect(copy, 3), OutputsOfEveryEffect(original, 3)));
}

TEST(EffectStorage, ResetBringsBackTheStartState) {
  EffectStorage used;
  RunEveryEffect(used, 14, 51);
  const EffectStorage fresh;
  ASSERT_FALSE(SameBits(used.View(), fresh.View()));
  used.Reset();
  EXPECT_TRUE(SameBits(used.View(), fresh.View()));
  EXPECT_TRUE(SameBits(OutputsOfEveryEffect(used, 3), OutputsOfEveryEffect(fresh, 3)));
}

// Each part of the region belongs to its effect alone: a block of one effect leaves the bytes of
// every other effect's part as they were.
TEST(EffectStorage, ABlockOfOneEffectTouchesNoOtherEffectsState) {
  const std::vector<StereoFrame> input = Noise(kBlock, 53);
  std::vector<StereoFrame> output(kBlock);
  for (const EffectEntry& effect : kEffects) {
    SCOPED_TRACE(effect.bannerName);
    const EffectStorage storage;
    RunEveryEffect(storage, 2, 54);
    EffectStorage before;
    before.CopyFrom(storage.View());
    RunEffectBlock(effect.mode, storage.View(), output.data(), input.data(), kBlock);
    const EffectState now = storage.View();
    const EffectState then = before.View();
    for (int32_t i = 0; i < kEffectCount; ++i) {
      const size_t bytes = kEffects[i].state.bytes;
      if (i == effect.mode || bytes == 0) continue;
      EXPECT_EQ(std::memcmp(now.parts[i], then.parts[i], bytes), 0) << kEffects[i].bannerName;
    }
  }
}

// Every stateful effect over `frames` frames of noise (with non-finite and huge samples) in
// uneven blocks, each effect in turn.
void UseEveryStatefulEffect(const EffectStorage& storage, size_t frames) {
  std::vector<StereoFrame> in = Noise(frames, 3);
  for (size_t k = 11; k < frames; k += 997)
    in[k].left = k % 2 == 0 ? 3.4e38f : std::numeric_limits<float>::infinity();
  std::vector<StereoFrame> out(frames);
  for (int32_t mode : {Reverb, Delay, Normal, Delay, Reverb}) {
    for (size_t at = 0; at < frames; at += 700) {
      const auto n = static_cast<int32_t>(std::min<size_t>(700, frames - at));
      RunEffectBlock(mode, storage.View(), out.data() + at, in.data() + at, n);
    }
  }
}

TEST(EffectStorageReset, AfterAnyUseAtAnyRateTheStateIsAFreshOnesEveryByte) {
  for (uint32_t rate : {44100u, 48000u, 22050u, 96000u, 300u, 1u}) {
    SCOPED_TRACE(::testing::Message() << rate << " Hz");
    EffectStorage used(rate);
    UseEveryStatefulEffect(used, 30000);
    const EffectStorage fresh(rate);
    ASSERT_FALSE(SameBits(used.View(), fresh.View()));
    used.Reset();
    EXPECT_TRUE(SameBits(used.View(), fresh.View()));
    // A second use after the reset is the first use of a fresh owner.
    UseEveryStatefulEffect(used, 20000);
    EffectStorage other(rate);
    UseEveryStatefulEffect(other, 20000);
    EXPECT_TRUE(SameBits(used.View(), other.View()));
  }
}

// A reverb whose stages were given other lengths (other size or channel indices through
// Process) holds samples beyond its current lengths: the reset clears all of it.
TEST(EffectStorageReset, AReverbDrivenAtOtherLengthsIsClearedWhole) {
  EffectStorage used;
  CombReverb& left = StateOf<ReverbState>(used.View(), Reverb).left;
  for (int32_t k = 0; k < 12000; ++k) left.Process(0.5f, 2, 1, 4);  // stages up to 9949
  for (int32_t k = 0; k < 100; ++k) left.Process(0.25f, 0, 0, 4);   // back to the short ones
  used.Reset();
  EXPECT_TRUE(SameBits(used.View(), EffectStorage().View()));
}

// An echo state copied from one at another rate takes that rate's lines along; the reset clears
// them and puts the owner's own rate back.
TEST(EffectStorageReset, AStateCopiedFromAnotherRateIsClearedToTheOwnersRate) {
  EffectStorage high(96000);
  UseEveryStatefulEffect(high, 40000);
  EffectStorage own(44100);
  own.CopyFrom(high.View());
  own.Reset();
  EXPECT_TRUE(SameBits(own.View(), EffectStorage(44100).View()));
}

#if defined(__linux__)
// The effects' first pass through their rings, a reset on the audio path and the pass after it
// find every page that they write in memory already: the storage prefaulted them.
TEST(EffectStorage, TheAudioPathTakesNoPageFault) {
  if (!kPageFaultsAreTheProgramsAlone) GTEST_SKIP() << "the sanitizer's run-time faults too";
  constexpr int32_t kHostBlock = 64;
  const std::vector<StereoFrame> in = Noise(kHostBlock, 61);
  std::vector<StereoFrame> out(kHostBlock);
  for (uint32_t rate : {44100u, 48000u, 192000u}) {
    SCOPED_TRACE(::testing::Message() << rate << " Hz");
    EffectStorage storage(rate);
    // The first block of each effect takes the stack's and the code's pages.
    for (const EffectEntry& effect : kEffects) {
      RunEffectBlock(effect.mode, storage.View(), out.data(), in.data(), kHostBlock);
    }
    const int64_t before = ThreadPageFaults();
    for (int32_t pass = 0; pass < 2; ++pass) {
      // A second of each, longer than any ring at the rate.
      for (int32_t mode : {Reverb, Delay}) {
        for (uint32_t done = 0; done < rate; done += kHostBlock) {
          RunEffectBlock(mode, storage.View(), out.data(), in.data(), kHostBlock);
        }
      }
      storage.Reset();
    }
    EXPECT_EQ(ThreadPageFaults() - before, 0);
  }
}
#endif

}  // namespace
