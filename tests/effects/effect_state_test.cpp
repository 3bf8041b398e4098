// The one owner of the effect state, over every row of the effect table: a copy is the whole
// state (the copy and the original go on alike), Reset brings back the start state, and a block
// of one effect touches no other effect's part of the region.

#include "effects/effect_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "effects/effect_table.h"
#include "tests/support/bits.h"
#include "tests/support/effect_state_support.h"
#include "tests/support/noise.h"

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

}  // namespace
