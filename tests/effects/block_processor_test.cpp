// The block callback and RunEffectBlock: frame counts from byte counts, the Normal copy, the right
// input that never matters, the Reverb mix, the mode read once per block, unknown modes, and
// the readout line, and no page fault once the state is prefaulted. ProcessBlock works on the
// process-wide state, which persists from test to test in one process, so each such test copies it
// first and runs the copy alongside.

#include "effects/block_processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "effects/comb_reverb.h"
#include "effects/effect_state.h"
#include "effects/global_effect_state.h"
#include "effects/readout_format.h"
#include "effects/readout_queue.h"
#include "effects/reverb_mix.h"
#include "tests/support/bits.h"
#include "tests/support/effect_state_support.h"
#include "tests/support/noise.h"

#if defined(__linux__)
#include "tests/support/page_faults.h"
#endif

namespace {

constexpr int32_t kBlock = kBlockFrames;
const StereoFrame kSentinel = FrameFromBits(0x7FA5A5A5u, 0xFFA5A5A5u);

// Restores the mode at the end of a test.
class ModeScope {
 public:
  explicit ModeScope(int32_t mode) : saved_(g_effectMode.load()) { g_effectMode.store(mode); }
  ~ModeScope() { g_effectMode.store(saved_); }

 private:
  int32_t saved_;
};

std::string Readout(const StereoFrame& frame) {
  char text[128];
  std::snprintf(text, sizeof text, "%3.4f %3.4f\r", std::fabs(static_cast<double>(frame.left)),
                std::fabs(static_cast<double>(frame.right)));
  return text;
}

// A temporary file, asked for again when the runtime gives none at once: under Wine the
// effects tests run side by side, and a name that another test program takes at the same moment
// fails the call, while the next one gets a new name.
std::FILE* TemporaryStream() {
  constexpr int kTries = 20;
  std::FILE* stream = nullptr;
  for (int k = 0; k < kTries && stream == nullptr; ++k) stream = std::tmpfile();
  return stream;
}

std::string ReadoutThroughStream(const StereoFrame& frame) {
  std::FILE* stream = TemporaryStream();
  EXPECT_NE(stream, nullptr);
  WriteReadout(stream, frame);
  std::rewind(stream);
  char text[128] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, stream);
  std::fclose(stream);
  return std::string(text, n);
}

bool SameFrameBits(const StereoFrame& a, const StereoFrame& b) {
  return Bits(a.left) == Bits(b.left) && Bits(a.right) == Bits(b.right);
}

// ProcessBlock on the process-wide state against RunEffectBlock on a copy of it.
struct GlobalRun {
  std::vector<StereoFrame> output;  // guard frames around the block
  std::string readout;
};

constexpr size_t kGuard = 4;

// The readout lines waiting for the writer thread, taken out and written as it writes them.
std::string TakeReadouts() {
  std::string lines;
  StereoFrame frame;
  while (g_readoutQueue.Take(&frame)) lines += ReadoutThroughStream(frame);
  return lines;
}

// The block processor itself writes nothing: its readout line is what the writer thread gets.
GlobalRun RunProcessBlock(const std::vector<StereoFrame>& input, uint32_t byteCount) {
  GlobalRun run;
  run.output.assign(input.size() + 2 * kGuard, kSentinel);
  TakeReadouts();
  ::testing::internal::CaptureStdout();
  ProcessBlock(run.output.data() + kGuard, input.data(), byteCount);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the stream thread wrote itself";
  run.readout = TakeReadouts();
  return run;
}

struct ByteCase {
  uint32_t bytes;
  int32_t frames;
};

class ByteCount : public ::testing::TestWithParam<std::tuple<int32_t, ByteCase>> {};

TEST_P(ByteCount, WholeFramesAreProcessedAndTheRemainderIsNeitherReadNorWritten) {
  const auto [mode, bytes] = GetParam();
  const ModeScope scope(mode);
  EffectStorage mirror;
  mirror.CopyFrom(GlobalEffectState());
  // One whole frame beyond the remainder, so that any read past the count would see it.
  std::vector<StereoFrame> input = Noise(static_cast<size_t>(bytes.frames) + 2, 31);
  input[static_cast<size_t>(bytes.frames)] = StereoFrame{7.0f, 7.0f};
  input[static_cast<size_t>(bytes.frames) + 1] = StereoFrame{-9.0f, 9.0f};
  const GlobalRun run = RunProcessBlock(input, bytes.bytes);

  std::vector<StereoFrame> expected(static_cast<size_t>(bytes.frames));
  RunEffectBlock(mode, mirror.View(), expected.data(), input.data(), bytes.frames);
  for (size_t k = 0; k < run.output.size(); ++k) {
    const bool inBlock = k >= kGuard && k < kGuard + expected.size();
    const StereoFrame& want = inBlock ? expected[k - kGuard] : kSentinel;
    ASSERT_TRUE(SameFrameBits(run.output[k], want)) << "output frame " << int64_t(k - kGuard);
  }
  EXPECT_TRUE(SameBits(GlobalEffectState(), mirror.View()));
  EXPECT_EQ(run.readout, Readout(expected[0]));
}

INSTANTIATE_TEST_SUITE_P(
    ModesAndCounts, ByteCount,
    ::testing::Combine(::testing::Values(Reverb, Delay, Normal),
                       ::testing::Values(ByteCase{8192, 1024}, ByteCase{8, 1}, ByteCase{9, 1},
                                         ByteCase{10, 1}, ByteCase{11, 1}, ByteCase{12, 1},
                                         ByteCase{13, 1}, ByteCase{14, 1}, ByteCase{15, 1},
                                         ByteCase{8192 + 7, 1024}, ByteCase{24 + 4, 3})));

TEST(ProcessBlockBelowOneFrame, WritesNothingAndNoReadout) {
  for (int32_t mode : {Reverb, Delay, Normal}) {
    const ModeScope scope(mode);
    EffectStorage before;
    before.CopyFrom(GlobalEffectState());
    const std::vector<StereoFrame> input = Noise(1, 32);
    for (uint32_t bytes = 0; bytes < 8; ++bytes) {
      const GlobalRun run = RunProcessBlock(input, bytes);
      for (const StereoFrame& frame : run.output) ASSERT_TRUE(SameFrameBits(frame, kSentinel));
      EXPECT_EQ(run.readout, "") << "mode " << mode << ", " << bytes << " bytes";
    }
    // The state is that of a run of no frames: the echo stores its two lengths at every call,
    // also with no frame to process, and nothing else changes.
    RunEffectBlock(mode, before.View(), nullptr, nullptr, 0);
    EXPECT_TRUE(SameBits(GlobalEffectState(), before.View())) << "mode " << mode;
  }
}

TEST(NormalMode, BothOutputsAreTheLeftInputBitForBit) {
  const uint32_t lefts[] = {
      0xBF8AF4F1u,  // -1.0856f: the readout prints its magnitude twice
      0x7FC12345u,  // quiet NaN with a payload
      0x7F812345u,  // signalling NaN
      0xFFC00001u,  // negative NaN
      0x80000000u,  // -0.0
      0x7F800000u,  // +inf
      0xFF800000u,  // -inf
      0x00000001u,  // the smallest subnormal
      0x3F800000u,  // 1.0
      0xF149F2CAu,  // -1e30
  };
  std::vector<StereoFrame> input;
  for (uint32_t bits : lefts) input.push_back(FrameFromBits(bits, 0x7FC0BEEFu));
  const ModeScope scope(Normal);
  const GlobalRun run =
      RunProcessBlock(input, static_cast<uint32_t>(input.size() * sizeof(StereoFrame)));
  for (size_t k = 0; k < input.size(); ++k) {
    EXPECT_EQ(Bits(run.output[kGuard + k].left), lefts[k]) << "frame " << k;
    EXPECT_EQ(Bits(run.output[kGuard + k].right), lefts[k]) << "frame " << k;
  }
  EXPECT_EQ(run.readout, "1.0856 1.0856\r");
}

class RightInput : public ::testing::TestWithParam<int32_t> {};

TEST_P(RightInput, ChangesNeitherTheOutputNorTheState) {
  const int32_t mode = GetParam();
  constexpr size_t kFrames = 14 * kBlock;  // past the echo's first repeat
  const std::vector<StereoFrame> plain = Noise(kFrames, 33);
  std::vector<StereoFrame> other = plain;
  const float rights[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(), -1e30f, 0.5f};
  for (size_t k = 0; k < kFrames; ++k) other[k].right = rights[k % 4];
  EffectStorage a;
  EffectStorage b;
  std::vector<StereoFrame> outA(kBlock, StereoFrame{0.25f, -0.25f});
  std::vector<StereoFrame> outB = outA;
  for (size_t at = 0; at < kFrames; at += kBlock) {
    RunEffectBlock(mode, a.View(), outA.data(), plain.data() + at, kBlock);
    RunEffectBlock(mode, b.View(), outB.data(), other.data() + at, kBlock);
    ASSERT_TRUE(SameBits(outA, outB)) << "block at frame " << at;
  }
  EXPECT_TRUE(SameBits(a.View(), b.View()));
}

INSTANTIATE_TEST_SUITE_P(EveryMode, RightInput, ::testing::Values(Reverb, Delay, Normal, 3, -1));

// Each object gets s = 0.5 * left, rounded to single; each output is its object's result plus
// d = 0.5 * s in double, the sum rounded to single.
TEST(ReverbMode, EachOutputIsItsObjectsResultPlusAQuarterOfTheLeftInput) {
  EffectStorage own;
  auto left = std::make_unique<CombReverb>();
  auto right = std::make_unique<CombReverb>();
  std::vector<StereoFrame> input = Noise(3 * kBlock, 34);
  // Ten times the smallest subnormal on a fresh object: its dry term, 2.5 of the smallest, is
  // no float, so only the sum rounded once, in double, gives 16 of it (not 15).
  SetBits(input[0].left, 0x0000000Au);
  std::vector<StereoFrame> out(kBlock);
  for (size_t at = 0; at < input.size(); at += kBlock) {
    RunEffectBlock(Reverb, own.View(), out.data(), input.data() + at, kBlock);
    if (at == 0) {
      EXPECT_EQ(Bits(out[0].left), 0x00000010u);
    }
    for (size_t k = 0; k < kBlock; ++k) {
      volatile double sWide = static_cast<double>(input[at + k].left) * 0.5;
      const float s = static_cast<float>(sWide);
      volatile double d = static_cast<double>(s) * 0.5;
      volatile double leftWide = static_cast<double>(left->Process(s, 0, 0, 4)) + d;
      volatile double rightWide = static_cast<double>(right->Process(s, 0, 1, 4)) + d;
      ASSERT_EQ(Bits(out[k].left), Bits(static_cast<float>(leftWide))) << "frame " << at + k;
      ASSERT_EQ(Bits(out[k].right), Bits(static_cast<float>(rightWide))) << "frame " << at + k;
    }
  }
  const ReverbState& reverb = StateOf<ReverbState>(own.View(), Reverb);
  EXPECT_TRUE(SameBits(reverb.left, *left));
  EXPECT_TRUE(SameBits(reverb.right, *right));
}

TEST(UnknownMode, LeavesTheOutputAndPrintsItsOldFrameZero) {
  for (int32_t mode : {3, -1, 1000, std::numeric_limits<int32_t>::min()}) {
    const ModeScope scope(mode);
    EffectStorage before;
    before.CopyFrom(GlobalEffectState());
    const std::vector<StereoFrame> input = Noise(kBlock, 35);
    std::vector<StereoFrame> output = Noise(kBlock, 36);
    output[0] = StereoFrame{1.0856f, -12.5f};
    const std::vector<StereoFrame> old = output;
    TakeReadouts();
    ProcessBlock(output.data(), input.data(), 8192);
    EXPECT_EQ(TakeReadouts(), "1.0856 12.5000\r") << "mode " << mode;
    EXPECT_TRUE(SameBits(output, old)) << "mode " << mode;
    EXPECT_TRUE(SameBits(GlobalEffectState(), before.View())) << "mode " << mode;
  }
}

// Another thread flips the mode between Normal and a value that selects no effect as fast as it
// can. A block is copied as a whole or left as a whole, never partly.
TEST(ModeRead, OnceAtTheStartOfEachBlock) {
  const ModeScope scope(Normal);
  std::atomic<bool> stop{false};
  std::thread flipper([&stop] {
    while (!stop.load(std::memory_order_relaxed)) {
      g_effectMode.store(Normal, std::memory_order_relaxed);
      g_effectMode.store(3, std::memory_order_relaxed);
    }
  });
  const std::vector<StereoFrame> input = Noise(kBlock, 37);
  std::vector<StereoFrame> output(kBlock);
  int mixed = 0;
  ::testing::internal::CaptureStdout();
  for (int b = 0; b < 2000 && mixed == 0; ++b) {
    std::fill(output.begin(), output.end(), kSentinel);
    ProcessBlock(output.data(), input.data(), 8192);
    const bool copied = Bits(output[0].left) == Bits(input[0].left);
    for (int32_t k = 0; k < kBlock; ++k) {
      const StereoFrame want = copied ? StereoFrame{input[k].left, input[k].left} : kSentinel;
      if (!SameFrameBits(output[k], want)) ++mixed;
    }
  }
  ::testing::internal::GetCapturedStdout();
  stop.store(true);
  flipper.join();
  EXPECT_EQ(mixed, 0) << "frames of one block processed by another mode than frame 0";
}

struct ReadoutCase {
  StereoFrame frame;
  const char* text;
};

TEST(Readout, PrintsBothMagnitudesWithFourDecimalsAndACarriageReturn) {
  const ReadoutCase cases[] = {
      {{0.0f, 0.0f}, "0.0000 0.0000\r"},        {{1.0856f, -1.0856f}, "1.0856 1.0856\r"},
      {{-0.5f, 0.25f}, "0.5000 0.2500\r"},      {{-0.0f, 0.00004f}, "0.0000 0.0000\r"},
      {{0.99999f, -1.5f}, "1.0000 1.5000\r"},   {{12.5f, -123.25f}, "12.5000 123.2500\r"},
      {{-2.0f, 1e6f}, "2.0000 1000000.0000\r"},
  };
  for (const ReadoutCase& c : cases) {
    EXPECT_EQ(ReadoutThroughStream(c.frame), c.text);
  }
}

TEST(ProcessBlockOnTheProcessWideState, RunsTheModeReadAndHandsTheReadoutToTheWriter) {
  const std::vector<StereoFrame> input = Noise(kBlock, 38);
  for (int32_t mode : {Reverb, Delay, Normal, Reverb, Delay}) {
    const ModeScope scope(mode);
    EffectStorage mirror;
    mirror.CopyFrom(GlobalEffectState());
    const GlobalRun run = RunProcessBlock(input, 8192);
    std::vector<StereoFrame> expected(kBlock);
    RunEffectBlock(mode, mirror.View(), expected.data(), input.data(), kBlock);
    const std::vector<StereoFrame> got(run.output.begin() + kGuard,
                                       run.output.begin() + kGuard + kBlock);
    EXPECT_TRUE(SameBits(got, expected)) << "mode " << mode;
    EXPECT_TRUE(SameBits(GlobalEffectState(), mirror.View())) << "mode " << mode;
    EXPECT_EQ(run.readout, Readout(expected[0])) << "mode " << mode;
  }
}

// A console that takes nothing: the lines that do not fit are dropped, the blocks still run
// through the effect, and the lines kept are the oldest, in order.
TEST(ProcessBlockOnTheProcessWideState, LinesBeyondTheQueueAreDroppedAndTheBlocksStillRun) {
  const ModeScope scope(Delay);
  TakeReadouts();
  EffectStorage mirror;
  mirror.CopyFrom(GlobalEffectState());
  const uint64_t droppedBefore = g_readoutQueue.Dropped();
  constexpr int kBlocks = static_cast<int>(kReadoutQueueCapacity) + 5;
  std::string expectedLines;
  std::vector<StereoFrame> output(kBlock);
  std::vector<StereoFrame> expected(kBlock);
  for (int b = 0; b < kBlocks; ++b) {
    const std::vector<StereoFrame> input = Noise(kBlock, 100 + b);
    ProcessBlock(output.data(), input.data(), 8192);
    RunEffectBlock(Delay, mirror.View(), expected.data(), input.data(), kBlock);
    ASSERT_TRUE(SameBits(output, expected)) << "block " << b;
    if (b < static_cast<int>(kReadoutQueueCapacity)) expectedLines += Readout(expected[0]);
  }
  EXPECT_TRUE(SameBits(GlobalEffectState(), mirror.View()));
  EXPECT_EQ(g_readoutQueue.Dropped() - droppedBefore, 5u);
  EXPECT_EQ(TakeReadouts(), expectedLines);
}

#if defined(__linux__)
// Prefaulted before the stream starts, the process-wide state is in memory for every block: no
// effect's first second (longer than any of its rings) takes a page fault on the stream thread.
TEST(ProcessBlockOnTheProcessWideState, TakesNoPageFaultAfterThePrefault) {
  if (!kPageFaultsAreTheProgramsAlone) GTEST_SKIP() << "the sanitizer's run-time faults too";
  const ModeScope scope(Reverb);
  PrefaultBlockState();
  const std::vector<StereoFrame> in = Noise(kBlock, 63);
  std::vector<StereoFrame> out(kBlock);
  const auto run = [&](int32_t mode) {
    g_effectMode.store(mode);
    ProcessBlock(out.data(), in.data(), kBlock * kFrameBytes);
  };
  // The first blocks take the stack's, the code's and the readout queue's pages (the queue is
  // full after them, with no writer thread to take its lines).
  for (uint32_t b = 0; b < kReadoutQueueCapacity; ++b) {
    for (const EffectEntry& effect : kEffects) run(effect.mode);
  }
  const int64_t before = ThreadPageFaults();
  for (int32_t mode : {Reverb, Delay}) {
    for (int32_t b = 0; b * kBlock < kSampleRate; ++b) run(mode);
  }
  EXPECT_EQ(ThreadPageFaults() - before, 0);
}
#endif

}  // namespace
