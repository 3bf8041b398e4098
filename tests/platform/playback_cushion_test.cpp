// The playback cushion's decisions on given frame counts, fed as the ALSA transfer threads
// feed them: a recording device that hands its frames over in chunks and is read a block at a
// time, and a player whose device drains at the real rate and may run past what it holds
// without saying so.

#include "platform/linux/drivers/playback_cushion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using wave::DeliveryWatch;
using wave::kCushionFrames;
using wave::kMaxCushionFrames;
using wave::kSettlingBlocks;
using wave::LargestDelivery;
using wave::LateQueue;
using wave::PlaybackCushion;

constexpr uint32_t kBlock = wave::kCushionStepFrames;

// A recording device that receives `chunks` one after the other, read as the capture thread
// reads it: a block at a time, each read taking what is there, a wait (an empty device) when
// nothing is. What the watch makes of it goes to `largest`.
void ReadChunks(const std::vector<uint32_t>& chunks, DeliveryWatch& watch,
                LargestDelivery& largest) {
  uint32_t waiting = 0;
  uint32_t wantedInBlock = kBlock;
  for (const uint32_t chunk : chunks) {
    watch.Emptied();  // the read before this chunk found the device empty
    waiting += chunk;
    while (waiting > 0) {
      const uint32_t n = std::min(waiting, wantedInBlock);
      waiting -= n;
      wantedInBlock -= n;
      if (wantedInBlock == 0) wantedInBlock = kBlock;
      if (const uint32_t delivery = watch.Read(n, waiting); delivery != 0) largest.Note(delivery);
    }
  }
}

// The chunks, repeated to `count` of them.
std::vector<uint32_t> Repeat(const std::vector<uint32_t>& pattern, int count) {
  std::vector<uint32_t> chunks;
  for (int k = 0; k < count; ++k) chunks.push_back(pattern[k % pattern.size()]);
  return chunks;
}

struct DeliveryCase {
  const char* what;
  std::vector<uint32_t> pattern;
  uint32_t largest;  // the largest delivery the watch must find
  uint32_t blocks;   // the blocks those deliveries need of the cushion, before the floor
};

void PrintTo(const DeliveryCase& c, std::ostream* os) {
  *os << c.what;
}

class Deliveries : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(Deliveries, TheFirstCushionSpansTheLargestDeliveryWithinTheBounds) {
  const DeliveryCase& c = GetParam();
  DeliveryWatch watch;
  LargestDelivery largest;
  ReadChunks(Repeat(c.pattern, 40), watch, largest);
  EXPECT_EQ(largest.Frames(), c.largest) << c.what;
  const uint32_t expected = std::clamp(c.blocks * kBlock, kCushionFrames, kMaxCushionFrames);
  EXPECT_EQ(wave::FirstCushionFrames(largest.Frames()), expected) << c.what;
  PlaybackCushion cushion;
  EXPECT_EQ(cushion.Lay(largest.Frames()), expected) << c.what;
  EXPECT_EQ(cushion.Frames(), expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, Deliveries,
    ::testing::Values(
        DeliveryCase{"a block at a time", {1024}, 1024, 1},
        // PipeWire's start: a first delivery of part of a block, then whole blocks.
        DeliveryCase{"a part, then blocks", {600, 1024}, 1024, 1},
        // PulseAudio's monitor of a null sink at the start: a part of a block, a block and a
        // tenth, a block and a third.
        DeliveryCase{"the start of a monitor", {606, 1150, 1322}, 1322, 2},
        // PulseAudio's monitor of a null sink, as recorded through the pulse plugin: a block
        // and a few frames at a time, and every third wake-up two blocks at once.
        DeliveryCase{"a block and some, every third time two", {1028, 1029, 2051}, 2051, 2},
        DeliveryCase{"chunks of 1102 and 1654 frames", {1102, 1654}, 1654, 2},
        DeliveryCase{"blocks rounded by a few frames", {1025, 1033, 1040}, 1040, 1},
        DeliveryCase{"just over the rounding", {1024, 1041}, 1041, 2},
        DeliveryCase{"two blocks, rounded as servers round chunks", {2176}, 2176, 2},
        DeliveryCase{"just over two blocks", {2177}, 2177, 3},
        DeliveryCase{"three blocks, rounded", {1024, 3200}, 3200, 3},
        DeliveryCase{"half blocks", {512}, 512, 1},
        DeliveryCase{"68 ms at a time", {3000}, 3000, 3},
        DeliveryCase{"a period of 8192 frames", {8192}, 8192, 4}),
    [](const ::testing::TestParamInfo<DeliveryCase>& info) {
      return "Pattern" + std::to_string(info.index);
    });

TEST(Deliveries, OnlyTheFirstReadAfterAnEmptyDeviceStartsADelivery) {
  DeliveryWatch watch;
  EXPECT_TRUE(watch.Starting());
  EXPECT_EQ(watch.Read(1024, 630), 1654u);
  EXPECT_FALSE(watch.Starting());
  // The rest of the same delivery, read into the next block: no delivery of its own.
  EXPECT_EQ(watch.Read(630, 0), 0u);
  // A read that moves nothing neither starts nor ends one.
  watch.Emptied();
  EXPECT_EQ(watch.Read(0, 0), 0u);
  EXPECT_TRUE(watch.Starting());
  EXPECT_EQ(watch.Read(200, 0), 200u);
}

TEST(Deliveries, TheLargestIsKeptWhateverComesAfterIt) {
  LargestDelivery largest;
  EXPECT_EQ(largest.Frames(), 0u);
  for (const uint32_t frames : {1028u, 2051u, 1029u, 606u}) largest.Note(frames);
  EXPECT_EQ(largest.Frames(), 2051u);
}

// A player's device through a sound server that may run the stream past what it holds without
// reporting it: each step, `played` frames of time pass, and a block is written. The device's
// delay is what was written less what the play position has passed, silence it made up
// included.
struct DrainCase {
  const char* what;
  uint32_t cushion;
  std::vector<uint32_t> played;  // frames of time before each block is written
  int firstUnderrun;             // the step whose check shows an underrun, -1 for none
};

void PrintTo(const DrainCase& c, std::ostream* os) {
  *os << c.what;
}

class DelayAfterWrite : public ::testing::TestWithParam<DrainCase> {};

TEST_P(DelayAfterWrite, AnUnderrunIsSeenExactlyWhenThePlayPositionRanPastWhatTheDeviceHeld) {
  const DrainCase& c = GetParam();
  int64_t delay = c.cushion + kBlock;  // the cushion and the first block
  int seen = -1;
  for (size_t step = 0; step < c.played.size() && seen < 0; ++step) {
    delay -= c.played[step];  // may go below zero: the server played silence of its own
    delay += kBlock;
    if (wave::DelayShowsUnderrun(delay, kBlock)) seen = static_cast<int>(step);
  }
  EXPECT_EQ(seen, c.firstUnderrun) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Drains, DelayAfterWrite,
    ::testing::Values(
        DrainCase{"steady blocks", kBlock, std::vector<uint32_t>(50, kBlock), -1},
        DrainCase{"jitter within the cushion", kBlock, {1500, 548, 2000, 48, 1024, 1024}, -1},
        DrainCase{"emptied to the frame, not past it", kBlock, {2048, 1024, 1024}, -1},
        DrainCase{"one frame past", kBlock, {1024, 2049, 1024}, 1},
        DrainCase{"a block late, with a cushion of one", kBlock, {1024, 1024, 3072}, 2},
        DrainCase{"a block late, with a cushion of two", 2 * kBlock, {1024, 1024, 3072}, -1},
        DrainCase{"a stall of 100 ms", 2 * kBlock, {1024, 4410, 1024}, 1},
        DrainCase{
            "late blocks that add up",
            kBlock,
            {1100, 1100, 1100, 1100, 1100, 1100, 1100, 1100, 1100, 1100, 1100, 1100, 1100, 1100},
            13}),
    [](const ::testing::TestParamInfo<DrainCase>& info) {
      return "Drain" + std::to_string(info.index);
    });

// The player lays its cushion before the first block, from the deliveries seen by then, and
// settles it before each block after that: `largest` holds the largest delivery seen by each
// block, and `added` the silence that must go in ahead of each block after the first.
struct SettleCase {
  const char* what;
  std::vector<uint32_t> largest;
  std::vector<uint32_t> added;
  uint32_t cushion;  // the cushion after the last block
};

void PrintTo(const SettleCase& c, std::ostream* os) {
  *os << c.what;
}

class Settling : public ::testing::TestWithParam<SettleCase> {};

TEST_P(Settling, LargerDeliveriesRaiseTheCushionOnlyWhileTheStreamStarts) {
  const SettleCase& c = GetParam();
  ASSERT_EQ(c.added.size() + 1, c.largest.size()) << c.what;
  PlaybackCushion cushion;
  cushion.Lay(c.largest[0]);
  std::vector<uint32_t> added;
  for (size_t block = 1; block < c.largest.size(); ++block) {
    added.push_back(cushion.Settle(c.largest[block]));
  }
  EXPECT_EQ(added, c.added) << c.what;
  EXPECT_EQ(cushion.Frames(), c.cushion) << c.what;
}

constexpr uint32_t kNone = 0;

// The largest delivery at the first block and the `blocks` after it: `early` until the last of
// them, `late` there.
std::vector<uint32_t> StartThen(uint32_t early, uint32_t late, uint32_t blocks) {
  std::vector<uint32_t> largest(blocks + 1, early);
  largest.back() = late;
  return largest;
}

// Nothing added ahead of the `blocks` blocks after the first but the last, `frames` there.
std::vector<uint32_t> AddedOnlyAtTheEnd(uint32_t blocks, uint32_t frames) {
  std::vector<uint32_t> added(blocks, kNone);
  added.back() = frames;
  return added;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, Settling,
    ::testing::Values(
        SettleCase{"a block at a time", std::vector<uint32_t>(12, 1031),
                   std::vector<uint32_t>(11, kNone), kCushionFrames},
        // PulseAudio's monitor of a null sink, as recorded once: a part of a block and two
        // deliveries of a block, then one of 1089 frames (two blocks at once came later).
        SettleCase{"a monitor that first looks blockwise",
                   {606, 1031, 1031, 1089, 1089, 2087},
                   {kNone, kNone, kBlock, kNone, kNone},
                   2 * kBlock},
        SettleCase{"a chunk of three blocks after one of two",
                   {1024, 1654, 3000},
                   {kBlock, kBlock},
                   3 * kBlock},
        SettleCase{
            "two blocks from the start", {2051, 2051, 8192}, {kNone, 2 * kBlock}, 4 * kBlock},
        // Past the start, only underruns raise it.
        SettleCase{"larger chunks only after the start", StartThen(1024, 2051, kSettlingBlocks + 1),
                   std::vector<uint32_t>(kSettlingBlocks + 1, kNone), kCushionFrames},
        SettleCase{"the last block of the start", StartThen(1024, 2051, kSettlingBlocks),
                   AddedOnlyAtTheEnd(kSettlingBlocks, kBlock), 2 * kBlock}),
    [](const ::testing::TestParamInfo<SettleCase>& info) {
      return "Start" + std::to_string(info.index);
    });

TEST(PlaybackCushion, ALaidCushionSettlesAgainAndSettlingKeepsWhatTheUnderrunsGrew) {
  PlaybackCushion cushion;
  // Before any cushion is laid there is nothing to settle.
  EXPECT_EQ(cushion.Settle(4410), 0u);
  EXPECT_EQ(cushion.Frames(), kCushionFrames);
  cushion.Lay(1024);
  EXPECT_EQ(cushion.Grow(), kBlock);
  // Deliveries of two blocks ask for no more than the underrun gave.
  EXPECT_EQ(cushion.Settle(2051), 0u);
  for (uint32_t block = 1; block < kSettlingBlocks; ++block) cushion.Settle(1024);
  EXPECT_EQ(cushion.Settle(4410), 0u);
  // Realigned after a device came back: it settles again.
  cushion.Lay(1024);
  EXPECT_EQ(cushion.Settle(4410), kMaxCushionFrames - 2 * kBlock);
  EXPECT_EQ(cushion.Frames(), kMaxCushionFrames);
}

TEST(PlaybackCushion, EachGrowthAddsABlockUntilTheBound) {
  PlaybackCushion cushion;
  EXPECT_EQ(cushion.Frames(), kCushionFrames);
  uint32_t expected = kCushionFrames;
  while (expected < kMaxCushionFrames) {
    EXPECT_EQ(cushion.Grow(), kBlock);
    expected += kBlock;
    EXPECT_EQ(cushion.Frames(), expected);
  }
  EXPECT_EQ(cushion.Frames(), 4 * kBlock);
  EXPECT_EQ(cushion.Grow(), 0u);
  EXPECT_EQ(cushion.Grow(), 0u);
  EXPECT_EQ(cushion.Frames(), 4 * kBlock);
}

TEST(PlaybackCushion, ALaterLayKeepsWhatTheUnderrunsGrewAndTakesALargerDelivery) {
  PlaybackCushion cushion;
  EXPECT_EQ(cushion.Lay(1024), kCushionFrames);
  cushion.Grow();
  const uint32_t grown = kCushionFrames + kBlock;
  // Realigned after a device came back: small deliveries do not shrink it.
  EXPECT_EQ(cushion.Lay(1024), grown);
  // A device that now delivers 100 ms at a time takes it to the bound.
  EXPECT_EQ(cushion.Lay(4410), kMaxCushionFrames);
  EXPECT_EQ(cushion.Lay(0), kMaxCushionFrames);
}

// A player fed by a recording device that delivers `chunk` blocks at a time: before each chunk
// it has played `drained` frames a block (a block's worth while it keeps time), then the chunk's
// blocks are written one after another, each after the late queue's look at what the player
// holds. Counts the blocks left out, and keeps the least it held before the chunks.
struct Player {
  LateQueue late;
  uint32_t cushion;
  int64_t held;
  int64_t leftOut = 0;
  int64_t trough = INT64_MAX;

  void Chunks(int count, int chunk, int64_t drained = kBlock) {
    for (int c = 0; c < count; ++c) {
      held = std::max<int64_t>(0, held - chunk * drained);
      trough = std::min(trough, held);
      for (int b = 0; b < chunk; ++b) {
        if (late.LeaveOut(held, cushion)) {
          ++leftOut;
        } else {
          held += kBlock;
        }
      }
    }
  }
};

// A player that keeps time holds what it settled at, whatever the chunks: no block is left out.
TEST(LateQueue, APlayerThatKeepsTimeLosesNoBlock) {
  for (int chunk : {1, 2, 3, 8}) {
    SCOPED_TRACE(::testing::Message() << "chunks of " << chunk << " blocks");
    const uint32_t cushion = std::min<uint32_t>(chunk, 4) * kBlock;
    Player player{{}, cushion, cushion};
    for (int watch = 0; watch < 40; ++watch) {
      player.late.Watch();
      player.Chunks(50, chunk);
    }
    EXPECT_EQ(player.leftOut, 0);
  }
}

// The backlog of a stop comes at once. Once the trough lies more than a block beyond the
// cushion, the whole blocks by which it lies beyond the cushion are left out within two windows
// of blocks; a backlog that leaves the trough within a block of the cushion is kept.
TEST(LateQueue, ABacklogBeyondTheCushionIsLeftOutAndTheRoundTripComesBack) {
  struct Case {
    int backlog;
    int64_t leftOut;
    int64_t trough;  // after it, with the trough at 0 before
  };
  // Chunks of two blocks over a cushion of two: the trough settles at 0.
  for (const Case& c : {Case{2, 0, 2 * kBlock}, Case{3, 0, 3 * kBlock}, Case{4, 2, 2 * kBlock},
                        Case{8, 6, 2 * kBlock}}) {
    SCOPED_TRACE(::testing::Message() << "a backlog of " << c.backlog << " blocks");
    Player player{{}, 2 * kBlock, 2 * kBlock};
    player.Chunks(100, 2);
    ASSERT_EQ(player.trough, 0);
    // livefx stood still: the player played all it held, and the recording piled up meanwhile.
    player.late.Watch();
    player.Chunks(1, 2 + c.backlog, 1 << 20);
    player.Chunks(2 * wave::kLateWindowBlocks, 2);
    EXPECT_EQ(player.leftOut, c.leftOut);
    player.trough = INT64_MAX;
    player.Chunks(100, 2);
    EXPECT_EQ(player.leftOut, c.leftOut);
    EXPECT_EQ(player.trough, c.trough);
  }
}

// Outside a gap's watch nothing is left out, however much the player holds: a sound server's
// own latency may move it. A backlog found after the watch has run out stays.
TEST(LateQueue, NothingIsLeftOutOutsideTheWatchOfAGap) {
  Player player{{}, kBlock, kBlock};
  player.Chunks(100, 1);
  player.Chunks(1, 7, 1 << 20);  // no Watch: no gap was seen
  player.Chunks(100, 1);
  EXPECT_EQ(player.leftOut, 0);
  EXPECT_EQ(player.held, 7 * kBlock);
  player.late.Watch();  // what is there now is left out
  player.Chunks(wave::kLateWatchBlocks, 1);
  const int64_t leftOut = player.leftOut;
  EXPECT_GT(leftOut, 0);
  player.Chunks(1, 7, 1 << 20);  // after the watch
  player.Chunks(100, 1);
  EXPECT_EQ(player.leftOut, leftOut);
  EXPECT_EQ(player.held, 7 * kBlock);
}

// An emptied buffer (a cushion laid afresh) says nothing of what it held before: blocks that
// were still to be left out are written.
TEST(LateQueue, ARestartForgetsTheBlocksStillToBeLeftOut) {
  Player player{{}, kBlock, kBlock};
  player.Chunks(100, 1);
  player.late.Watch();
  player.Chunks(1, 7, 1 << 20);
  while (player.leftOut == 0) player.Chunks(1, 1);
  player.late.Restart();
  player.held = kBlock;
  const int64_t leftOut = player.leftOut;
  player.Chunks(100, 1);
  EXPECT_EQ(player.leftOut, leftOut);
}

}  // namespace
