// The hand-over of readout lines from the stream thread to the writer thread.

#include "effects/readout_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

StereoFrame Numbered(uint32_t n) {
  return StereoFrame{static_cast<float>(n), -static_cast<float>(n)};
}

TEST(ReadoutQueue, AFullQueueDropsTheNewLinesAndKeepsTheOldOnesInOrder) {
  ReadoutQueue queue;
  for (uint32_t n = 0; n < kReadoutQueueCapacity + 3; ++n) {
    EXPECT_EQ(queue.Push(Numbered(n)), n < kReadoutQueueCapacity) << n;
  }
  EXPECT_EQ(queue.Dropped(), 3u);
  StereoFrame frame;
  for (uint32_t n = 0; n < kReadoutQueueCapacity; ++n) {
    ASSERT_TRUE(queue.Take(&frame));
    EXPECT_EQ(frame.left, static_cast<float>(n));
  }
  EXPECT_FALSE(queue.Take(&frame));
  EXPECT_TRUE(queue.Push(Numbered(99)));  // room again once taken
  ASSERT_TRUE(queue.Take(&frame));
  EXPECT_EQ(frame.right, -99.0f);
}

// One producer and one consumer at full speed: every line taken is whole, none is taken twice
// or out of order, and every line pushed is either taken or counted as dropped.
TEST(ReadoutQueue, AProducerAndAConsumerOnTwoThreadsLoseNothingUncounted) {
  ReadoutQueue queue;
  constexpr uint32_t kLines = 200000;
  std::atomic<bool> done{false};
  uint32_t pushed = 0;
  std::thread producer([&] {
    for (uint32_t n = 1; n <= kLines; ++n) pushed += queue.Push(Numbered(n)) ? 1 : 0;
    done.store(true, std::memory_order_release);
  });
  std::vector<uint32_t> taken;
  StereoFrame frame;
  for (;;) {
    const bool finished = done.load(std::memory_order_acquire);
    while (queue.Take(&frame)) {
      ASSERT_EQ(frame.right, -frame.left) << "a torn line";
      taken.push_back(static_cast<uint32_t>(frame.left));
    }
    if (finished) break;
  }
  producer.join();
  EXPECT_EQ(taken.size(), pushed);
  EXPECT_EQ(pushed + queue.Dropped(), kLines);
  for (size_t k = 1; k < taken.size(); ++k) ASSERT_LT(taken[k - 1], taken[k]) << k;
}

}  // namespace
