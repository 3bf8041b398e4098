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

// The consumer sleeps until a line comes: the wake runs once for each line handed over, after
// the line can be taken, and not for a dropped one.
std::atomic<int> g_wakes{0};
ReadoutQueue* g_wakingQueue = nullptr;
std::atomic<int> g_takenInWake{0};

void CountWake() {
  g_wakes.fetch_add(1);
  StereoFrame frame;
  if (g_wakingQueue != nullptr && g_wakingQueue->Take(&frame)) g_takenInWake.fetch_add(1);
}

TEST(ReadoutQueue, WakesItsConsumerAfterEachLineItHandsOver) {
  ReadoutQueue queue;
  g_wakingQueue = &queue;
  queue.SetConsumerWake(CountWake);
  for (uint32_t n = 0; n < 5; ++n) EXPECT_TRUE(queue.Push(Numbered(n)));
  EXPECT_EQ(g_wakes.load(), 5);
  EXPECT_EQ(g_takenInWake.load(), 5) << "a line was not there to take when its wake ran";

  queue.SetConsumerWake(nullptr);
  for (uint32_t n = 0; n < kReadoutQueueCapacity + 2; ++n) queue.Push(Numbered(n));
  EXPECT_EQ(g_wakes.load(), 5) << "woken after the wake was taken away";
  queue.SetConsumerWake(CountWake);
  g_wakingQueue = nullptr;  // the queue stays full
  EXPECT_FALSE(queue.Push(Numbered(7)));
  EXPECT_EQ(g_wakes.load(), 5) << "a dropped line woke the consumer";
}

}  // namespace
