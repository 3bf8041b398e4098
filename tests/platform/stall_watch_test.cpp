// When a quiet device counts as stalled: the arithmetic of StallWatch on given times, as a
// transfer thread would feed it (a look every kQuietLookMs while it waits).

#include "platform/linux/drivers/stall_watch.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using wave::StallWatch;

constexpr int64_t kMs = 1000000;
constexpr int64_t kSlice = wave::kQuietLookMs * kMs;  // the driver's look at a quiet device
constexpr int64_t kBuffer = 186 * kMs;                // 8192 frames at 44100 Hz

// Looks every slice from `from` on while the device stays quiet; the time of the first look
// that finds it stalled, or -1 when none does before `until`.
int64_t FirstStall(StallWatch& watch, int64_t from, int64_t until) {
  for (int64_t t = from; t <= until; t += kSlice) {
    if (watch.Stalled(t)) return t;
  }
  return -1;
}

// Moves every `gap` from `from`, with looks between them; the time of the last move.
int64_t MoveEvery(StallWatch& watch, int64_t from, int64_t gap, int moves) {
  int64_t t = from;
  for (int k = 0; k < moves; ++k) {
    watch.Begin(t);
    for (int64_t look = t + kSlice; look < t + gap; look += kSlice) {
      EXPECT_FALSE(watch.Stalled(look)) << "a steady device was found stalled";
    }
    t += gap;
    watch.Moved(t);
  }
  return t;
}

TEST(StallWatch, ADeviceThatStopsAfterSteadyBlocksStallsAtTheLimit) {
  StallWatch watch(kBuffer);
  const int64_t last = MoveEvery(watch, 0, 23 * kMs, 40);
  watch.Begin(last);
  const int64_t stall = FirstStall(watch, last + kSlice, last + 5000 * kMs);
  EXPECT_EQ(stall - last, int64_t{wave::kStallLimitMs} * kMs);
}

TEST(StallWatch, TheFirstDeliveryMayTakeAsLongAsAServersLongestLatency) {
  StallWatch watch(kBuffer);
  watch.Restart(0);
  // A monitor of a sink whose player asked for 2 s delivers first after about 1.5 s.
  EXPECT_EQ(FirstStall(watch, kSlice, 1500 * kMs), -1);
  watch.Moved(1500 * kMs);
  // That wait is not a gap of the device: afterwards it stalls at the plain limit.
  const int64_t last = MoveEvery(watch, 1500 * kMs, 23 * kMs, 20);
  watch.Begin(last);
  EXPECT_EQ(FirstStall(watch, last + kSlice, last + 5000 * kMs) - last,
            int64_t{wave::kStallLimitMs} * kMs);
  // A device that never delivers is found stalled at the first-delivery limit.
  StallWatch never(kBuffer);
  never.Restart(0);
  EXPECT_EQ(FirstStall(never, kSlice, 10000 * kMs), int64_t{wave::kFirstMoveLimitMs} * kMs);
}

TEST(StallWatch, ADeviceThatDeliversInChunksMayBeQuietForFourOfItsGaps) {
  StallWatch watch(kBuffer);
  const int64_t last = MoveEvery(watch, 0, 300 * kMs, 10);
  watch.Begin(last);
  EXPECT_EQ(FirstStall(watch, last + kSlice, last + 5000 * kMs) - last, 4 * 300 * kMs);
}

TEST(StallWatch, ABigBufferRaisesTheLimitToTwoBufferLengths) {
  StallWatch watch(400 * kMs);
  const int64_t last = MoveEvery(watch, 0, 23 * kMs, 10);
  watch.Begin(last);
  EXPECT_EQ(FirstStall(watch, last + kSlice, last + 5000 * kMs) - last, 800 * kMs);
}

TEST(StallWatch, LivefxStoppedForSecondsIsNotAStallOfTheDevice) {
  StallWatch watch(kBuffer);
  const int64_t last = MoveEvery(watch, 0, 23 * kMs, 40);
  watch.Begin(last);
  // Two looks, then livefx is stopped for 2 s (SIGSTOP) between two looks.
  EXPECT_FALSE(watch.Stalled(last + kSlice));
  const int64_t resumed = last + kSlice + 2000 * kMs;
  EXPECT_FALSE(watch.Stalled(resumed));
  // The quiet time counts again from the resumption, and a stopped server is still noticed.
  EXPECT_EQ(FirstStall(watch, resumed + kSlice, resumed + 5000 * kMs) - resumed,
            int64_t{wave::kStallLimitMs} * kMs);
  // A move right after the stop is not taken for a gap of 2 s.
  StallWatch moved(kBuffer);
  const int64_t end = MoveEvery(moved, 0, 23 * kMs, 40);
  moved.Begin(end);
  moved.Moved(end + 2000 * kMs);
  EXPECT_EQ(moved.LimitNs(), int64_t{wave::kStallLimitMs} * kMs);
}

// Where the driver's looks end and livefx's own standstill begins: looks closer together than
// kOwnGapMs let the quiet time run on, looks that far apart each start it again.
TEST(StallWatch, LooksOwnGapApartAreLivefxStandingStill) {
  const int64_t ownGap = int64_t{wave::kOwnGapMs} * kMs;
  const int64_t limit = int64_t{wave::kStallLimitMs} * kMs;
  for (const int64_t apart : {ownGap - kMs, ownGap}) {
    SCOPED_TRACE(::testing::Message() << "looks " << apart / kMs << " ms apart");
    StallWatch watch(kBuffer);
    const int64_t last = MoveEvery(watch, 0, 23 * kMs, 40);
    watch.Begin(last);
    int64_t stall = -1;
    for (int64_t t = last + apart; t <= last + 5000 * kMs && stall < 0; t += apart) {
      if (watch.Stalled(t)) stall = t - last;
    }
    if (apart < ownGap) {
      EXPECT_GE(stall, limit);
      EXPECT_LT(stall, limit + apart);
    } else {
      EXPECT_EQ(stall, -1);
    }
  }
}

}  // namespace
