// The effects' planar block paths (RunEffectPlanar, as the plugin runs them) against their
// interleaved ones (RunEffectBlock, as the live stream runs them): the same output bits and the
// same state, byte for byte, for every effect of the table, any block length, at the stream's
// rate and another, with the input in a buffer of its own or in either output's.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "effects/effect_state.h"
#include "effects/effect_table.h"
#include "tests/support/bits.h"
#include "tests/support/effect_state_support.h"
#include "tests/support/noise.h"

namespace {

// Where the planar input lies.
enum class Input { kOwnBuffer, kInLeftOutput, kInRightOutput };

struct PlanarCase {
  int32_t mode;
  uint32_t sampleRate;
  Input input;
};

std::string CaseName(const PlanarCase& c) {
  const char* input[] = {"OwnBuffer", "InLeftOutput", "InRightOutput"};
  return std::string(FindEffect(c.mode)->bannerName) + "At" + std::to_string(c.sampleRate) +
         input[static_cast<int>(c.input)];
}

// Lengths around the chunk and the pieces, and the first echoes of the shortest stages.
std::vector<int32_t> BlockLengths() {
  std::vector<int32_t> lengths;
  for (int32_t n = 1; n <= 70; n += 3) lengths.push_back(n);
  for (int32_t n : {255, 256, 257, kBlockFrames - 1, kBlockFrames, kBlockFrames + 1, 1259, 2063,
                    4096, 64, 64, 64, 64, 64, 64, 64, 64, 1000, 3000}) {
    lengths.push_back(n);
  }
  return lengths;
}

// Noise with signed zeros, subnormals, a huge sample and non-finite ones (a signalling NaN
// among them, which Normal passes on as it is).
std::vector<float> TestInput(size_t frames) {
  const std::vector<StereoFrame> noise = Noise(frames, 21);
  std::vector<float> input(frames);
  for (size_t k = 0; k < frames; ++k) input[k] = noise[k].left;
  const uint32_t specials[] = {0x80000000u, 0x00000000u, 0x00000001u, 0x807FFFFFu, 0x7F7FFFFFu,
                               0x7FC00000u, 0x7FA00001u, 0x7F800000u, 0xFF800000u, 0x017FFFFFu};
  size_t i = 0;
  for (size_t k = 29; k < frames; k += 331, ++i)
    SetBits(input[k], specials[i % std::size(specials)]);
  return input;
}

class PlanarPath : public ::testing::TestWithParam<PlanarCase> {};

TEST_P(PlanarPath, GivesTheInterleavedBitsAndState) {
  const PlanarCase c = GetParam();
  const std::vector<int32_t> lengths = BlockLengths();
  size_t total = 0;
  for (int32_t n : lengths) total += static_cast<size_t>(n);
  const std::vector<float> input = TestInput(total);
  EffectStorage planar(c.sampleRate);
  EffectStorage interleaved(c.sampleRate);
  size_t at = 0;
  for (int32_t n : lengths) {
    const auto frames = static_cast<size_t>(n);
    std::vector<StereoFrame> in(frames);
    for (size_t k = 0; k < frames; ++k) {
      std::memcpy(&in[k].left, &input[at + k], sizeof(float));
      in[k].right = 5.0f;  // never read
    }
    std::vector<StereoFrame> expected(frames, StereoFrame{2.0f, -2.0f});
    RunEffectBlock(c.mode, interleaved.View(), expected.data(), in.data(), n);

    std::vector<float> own(input.begin() + static_cast<ptrdiff_t>(at),
                           input.begin() + static_cast<ptrdiff_t>(at + frames));
    std::vector<float> left(frames, 3.0f);
    std::vector<float> right(frames, -3.0f);
    const float* from = own.data();
    if (c.input == Input::kInLeftOutput) left = own, from = left.data();
    if (c.input == Input::kInRightOutput) right = own, from = right.data();
    RunEffectPlanar(c.mode, planar.View(), left.data(), right.data(), from, n);

    for (size_t k = 0; k < frames; ++k) {
      ASSERT_EQ(Bits(left[k]), Bits(expected[k].left))
          << "block of " << n << " frames at " << at << ", frame " << k << ", left";
      ASSERT_EQ(Bits(right[k]), Bits(expected[k].right))
          << "block of " << n << " frames at " << at << ", frame " << k << ", right";
    }
    ASSERT_TRUE(SameBits(planar.View(), interleaved.View()))
        << "block of " << n << " frames at " << at << ": the states differ";
    at += frames;
  }
}

std::vector<PlanarCase> Cases() {
  std::vector<PlanarCase> cases;
  for (const EffectEntry& effect : kEffects) {
    for (uint32_t rate : {uint32_t{kSampleRate}, 48000u}) {
      for (Input input : {Input::kOwnBuffer, Input::kInLeftOutput, Input::kInRightOutput}) {
        cases.push_back(PlanarCase{effect.mode, rate, input});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryEffect, PlanarPath, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace
