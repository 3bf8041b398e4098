/*
 * Runs RenderBlocks on a source and a sink held in memory and checks what reaches the sink, in
 * which block lengths and with which status. The table tests spell out the expected blocks and
 * their effects by hand, then let ByFrameRender compute the reference output from the same list,
 * so the scheduling and the sound are checked together. The single tests cover an echo in the
 * tail, the readout text, and a render ended by a failing read, a failing write or the progress
 * callback.
 */
#include "tools/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "effects/echo.h"
#include "tests/tools/render_test_support.h"

namespace {

// Lengths such as 452 and switch frames such as 1025 have meaning only with this block size, so a
// change stops the build here instead of failing many rows.
static_assert(kBlockFrames == 1024, "the expected blocks below are spelled out for 1024 frames");

// The input, its tail and the switches of one render, with the blocks that must come out. The
// block lengths add up to inputFrames + tailFrames: 1500 + 2100 = 3600 = 3 * 1024 + 528.
struct RenderCase {
  const char* name;
  int32_t effect;
  std::vector<EffectSwitch> switches;
  int32_t inputFrames;
  int64_t tailFrames;
  // A small value such as 100 makes the render loop gather many reads into one block.
  int32_t readChunk;  // the most frames that one read of the source delivers
  std::vector<ExpectedBlock> blocks;
};

// A case prints as its name, which keeps the test names short.
void PrintTo(const RenderCase& c, std::ostream* os) {
  *os << c.name;
}

// What one render left behind: the output joined together, and the length of each sink call, which
// the joined output no longer shows.
struct Recorded {
  RenderStatus status;
  std::vector<StereoFrame> output;
  std::vector<int32_t> blockFrames;
  std::string readout;
};

// Each call starts from fresh effect state, so no echo or reverb leaks from one case into the
// next. The source and the sink work on the locals here by reference, which holds because
// RenderBlocks calls them before it returns.
Recorded Render(const RenderSettings& settings, const std::vector<StereoFrame>& input,
                int32_t readChunk) {
  const EffectStorage state;
  Recorded recorded;
  size_t at = 0;
  recorded.status = RenderBlocks(
      settings, state.View(),
      [&](StereoFrame* frames, int32_t maxFrames) {
        // The smallest of the room offered, the chunk limit and what is left. Once the input is
        // used up this is 0, which tells the loop that the input has ended. As n never exceeds the
        // rest, the unsigned subtraction cannot wrap.
        const int32_t n = static_cast<int32_t>(std::min<size_t>(
            {static_cast<size_t>(maxFrames), static_cast<size_t>(readChunk), input.size() - at}));
        std::copy_n(input.begin() + at, n, frames);
        at += n;
        return n;
      },
      [&](const StereoFrame* frames, int32_t count) {
        recorded.output.insert(recorded.output.end(), frames, frames + count);
        recorded.blockFrames.push_back(count);
        return true;
      },
      [](int64_t) { return true; });
  return recorded;
}

// Stereo noise that is the same in each run. The impulse spacing of 999 samples is odd, so
// impulses change sides: sample 0 is left in frame 0, sample 999 is right in frame 499, sample
// 1998 is left in frame 999.
std::vector<StereoFrame> Input(int32_t frames) {
  return FramesOf(NoiseWithImpulses(2 * static_cast<size_t>(frames), 7, 999), 2);
}

class RenderLoop : public testing::TestWithParam<RenderCase> {};

TEST_P(RenderLoop, GivesTheReferenceEffectsBlockByBlock) {
  const RenderCase& c = GetParam();
  RenderSettings settings;
  settings.effect = c.effect;
  settings.switches = c.switches;
  settings.tailFrames = c.tailFrames;
  const std::vector<StereoFrame> input = Input(c.inputFrames);
  const Recorded recorded = Render(settings, input, c.readChunk);

  ASSERT_EQ(recorded.status, RenderStatus::Done);
  std::vector<int32_t> expectedFrames;
  for (const ExpectedBlock& block : c.blocks) expectedFrames.push_back(block.frames);
  // Compared apart from the sound, so a failure tells wrong block boundaries from wrong samples.
  EXPECT_EQ(recorded.blockFrames, expectedFrames);
  // Bit for bit, with no tolerance. ByFrameRender pads with silence past the end of the input, and
  // that padding is the tail.
  EXPECT_TRUE(SameBits(recorded.output, ByFrameRender(input, c.blocks)));
}

// Short names so that a row's list of blocks fits on a line.
constexpr int32_t R = Reverb;
constexpr int32_t D = Delay;
constexpr int32_t N = Normal;

// A switch at 1024 takes the block that starts there, while one at 1025 has missed that start and
// waits for 2048. With switches at 1030 and 1040 both are due at 2048, and the later one wins. The
// switch at 2000 lies beyond an input of 1500 frames, which shows that switch frames go on
// counting through the tail.
INSTANTIATE_TEST_SUITE_P(
    Table, RenderLoop,
    testing::Values(
        RenderCase{"WholeBlocksNoTail", R, {}, 3072, 0, 1024, {{1024, R}, {1024, R}, {1024, R}}},
        RenderCase{"FinalShortBlockKeepsItsOwnLength",
                   D,
                   {},
                   2500,
                   0,
                   1024,
                   {{1024, D}, {1024, D}, {452, D}}},
        RenderCase{"TailFillsTheInputsLastBlockFirstAndEndsInAShortBlock",
                   D,
                   {},
                   1500,
                   2100,
                   1024,
                   {{1024, D}, {1024, D}, {1024, D}, {528, D}}},
        RenderCase{
            "TailShorterThanTheRestOfTheLastBlock", R, {}, 1500, 100, 1024, {{1024, R}, {576, R}}},
        RenderCase{"TailOfWholeBlocks", R, {}, 1024, 2048, 1024, {{1024, R}, {1024, R}, {1024, R}}},
        RenderCase{"EmptyInputIsAllTail", D, {}, 0, 1500, 1024, {{1024, D}, {476, D}}},
        RenderCase{"EmptyInputWithoutTailIsNothing", R, {}, 0, 0, 1024, {}},
        RenderCase{
            "ShortReadsStillMakeWholeBlocks", R, {}, 2100, 0, 100, {{1024, R}, {1024, R}, {52, R}}},
        RenderCase{"SwitchAtABlockStartTakesThatBlock",
                   R,
                   {{1024, D}},
                   3072,
                   0,
                   1024,
                   {{1024, R}, {1024, D}, {1024, D}}},
        RenderCase{"SwitchInsideABlockTakesTheNextBlock",
                   R,
                   {{1025, D}},
                   3072,
                   0,
                   1024,
                   {{1024, R}, {1024, R}, {1024, D}}},
        RenderCase{"SwitchAtFrameZeroTakesTheFirstBlock",
                   R,
                   {{0, N}},
                   2048,
                   0,
                   1024,
                   {{1024, N}, {1024, N}}},
        RenderCase{"StateCarriesOverAcrossSwitchesBackAndForth",
                   D,
                   {{1024, R}, {2048, D}, {3000, N}, {4096, R}},
                   5120,
                   0,
                   1024,
                   {{1024, D}, {1024, R}, {1024, D}, {1024, D}, {1024, R}}},
        RenderCase{"TwoSwitchesInOneBlockLastWins",
                   R,
                   {{1030, N}, {1040, D}},
                   3072,
                   0,
                   1024,
                   {{1024, R}, {1024, R}, {1024, D}}},
        RenderCase{"SwitchesCountTailFramesOnTheLiveProgramsBlocks",
                   R,
                   {{2000, D}},
                   1500,
                   2100,
                   1024,
                   {{1024, R}, {1024, R}, {1024, D}, {528, D}}},
        RenderCase{
            "SwitchBeyondTheEndNeverTakes", N, {{100000, R}}, 1100, 0, 1024, {{1024, N}, {76, N}}}),
    [](const testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

TEST(RenderLoop, EchoRingsOutInTheTail) {
  // An impulse and a tail longer than the echo's delay: the echo must show in the tail.
  std::vector<StereoFrame> input(10, StereoFrame{0.0f, 0.0f});
  input[0] = StereoFrame{1.0f, 0.0f};
  RenderSettings settings;
  settings.effect = Delay;
  settings.tailFrames = 20000;
  const Recorded recorded = Render(settings, input, 1024);
  // 10 input frames plus 20000 of tail. The impulse is in frame 0, so the index of an echo below
  // is the delay itself.
  ASSERT_EQ(recorded.output.size(), 20010u);
  EXPECT_EQ(recorded.output[kEchoDelayLeft].left, 0.5f);
  EXPECT_EQ(recorded.output[kEchoDelayRight].right, 0.5f);
}

// The expected text is built from the recorded output, so it follows the levels after the effect
// and not those of the input. 3000 + 1100 = 4100 frames make four full blocks and one of 4 frames,
// hence five lines.
TEST(RenderLoop, ReadoutLinesAreTheLevelsOfEachBlocksFirstFrame) {
  const std::vector<StereoFrame> input = Input(3000);
  std::FILE* readout = std::tmpfile();
  ASSERT_NE(readout, nullptr);
  RenderSettings settings;
  settings.effect = Delay;
  settings.switches = {{2048, Reverb}};
  settings.tailFrames = 1100;
  settings.readout = readout;
  const Recorded recorded = Render(settings, input, 1024);
  ASSERT_EQ(recorded.status, RenderStatus::Done);

  std::string expected;
  size_t start = 0;
  for (int32_t frames : recorded.blockFrames) {
    char line[64];
    // Levels are magnitudes with four decimals: a sample of -0.25 gives "0.2500".
    std::snprintf(line, sizeof line, "%.4f %.4f\n", std::fabs(recorded.output[start].left),
                  std::fabs(recorded.output[start].right));
    expected += line;
    start += frames;
  }
  // Keeps the comparison from passing on two empty texts.
  ASSERT_EQ(recorded.blockFrames.size(), 5u);
  // The same stream was just written, and C requires a reposition before reading from it.
  std::rewind(readout);
  std::string written;
  // An int, so that EOF stays distinct from each byte value.
  for (int c; (c = std::fgetc(readout)) != EOF;) written += static_cast<char>(c);
  std::fclose(readout);
  EXPECT_EQ(written, expected);
}

// Three renders share one reader that never runs dry, so the tail is never reached and just a
// failure or a stop can end them. The effect state is shared as well, which does no harm because
// only statuses and counts are checked.
TEST(RenderLoop, FailuresStopTheRenderWhereTheyHappen) {
  const EffectStorage state;
  RenderSettings settings;
  settings.tailFrames = 5000;
  auto reader = [](StereoFrame* frames, int32_t maxFrames) {
    std::fill_n(frames, maxFrames, StereoFrame{0.25f, 0.0f});
    return maxFrames;
  };
  int writes = 0;
  // Refuses the third block; the count of exactly 3 then shows that nothing is written after a
  // refusal.
  auto writer = [&](const StereoFrame*, int32_t) { return ++writes < 3; };
  auto forever = [](int64_t) { return true; };

  EXPECT_EQ(RenderBlocks(settings, state.View(), reader, writer, forever),
            RenderStatus::WriteFailed);
  EXPECT_EQ(writes, 3);

  int reads = 0;
  auto failingReader = [&](StereoFrame* frames, int32_t maxFrames) {
    // The second read reports an error with a negative count, unlike the 0 that ends an input. The
    // block from the first read has been written by then, so one write is expected.
    if (++reads == 2) return -1;
    return reader(frames, maxFrames);
  };
  writes = 0;
  EXPECT_EQ(RenderBlocks(settings, state.View(), failingReader, writer, forever),
            RenderStatus::ReadFailed);
  EXPECT_EQ(writes, 1);

  std::vector<int64_t> progress;
  // Far below 3, so the shared writer cannot fail before the progress callback stops the render.
  writes = -100;
  EXPECT_EQ(RenderBlocks(settings, state.View(), reader, writer,
                         [&](int64_t done) {
                           progress.push_back(done);
                           return done < 2048;
                         }),
            RenderStatus::Stopped);
  // Progress is the running total of frames and not the size of a block. The callback returns
  // false at 2048, and no third call may follow.
  EXPECT_EQ(progress, (std::vector<int64_t>{1024, 2048}));
}

}  // namespace
