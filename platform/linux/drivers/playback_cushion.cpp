/*
 * Sizes the silence kept ahead of playback and picks blocks to drop when too much piles up. The
 * largest delivery seen sets the first cushion through FirstCushionFrames, and underruns then
 * raise it a block at a time. LateQueue compares the player's lowest delay with that cushion.
 */
#include "platform/linux/drivers/playback_cushion.h"

#include <algorithm>

namespace wave {

void LargestDelivery::Note(uint32_t frames) {
  uint32_t seen = frames_.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so a larger value stored meanwhile ends the loop.
  while (frames > seen && !frames_.compare_exchange_weak(seen, frames, std::memory_order_relaxed)) {
  }
}

uint32_t DeliveryWatch::Read(uint32_t frames, uint32_t waiting) {
  if (frames == 0) return 0;
  const bool first = empty_;
  empty_ = false;
  if (!first) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{frames} + waiting, UINT32_MAX));
}

uint32_t FirstCushionFrames(uint32_t largest) {
  if (largest <= kCushionStepFrames + kBlockwiseToleranceFrames) return kCushionFrames;
  uint32_t frames = 2 * kCushionStepFrames;
  // A delivery of 2051 frames stays at 2048, within the rounding of 128; 2200 exceeds 2176 and
  // gets 3072.
  while (frames < kMaxCushionFrames && largest > frames + kChunkRoundingFrames) {
    frames += kCushionStepFrames;
  }
  return frames;
}

bool DelayShowsUnderrun(int64_t delay, uint32_t written) {
  return delay < int64_t{written};
}

bool LateQueue::LeaveOut(int64_t delay, uint32_t cushion) {
  if (toLeaveOut_ > 0) {
    --toLeaveOut_;
    return true;
  }
  trough_ = std::min(trough_, delay);
  if (++seen_ < kLateWindowBlocks) return false;
  const int64_t beyond = trough_ - int64_t{cushion};
  const bool watched = watchLeft_ > 0;
  watchLeft_ = std::max(0, watchLeft_ - kLateWindowBlocks);
  Restart();
  if (!watched || beyond <= int64_t{kCushionStepFrames}) return false;
  // Set after Restart, which zeroes it. With a trough of 4096 and a cushion of 1024, beyond is
  // 3072: three blocks go, this one and two more.
  toLeaveOut_ = beyond / kCushionStepFrames - 1;  // this block is the first
  return true;
}

void LateQueue::Restart() {
  trough_ = std::numeric_limits<int64_t>::max();
  seen_ = 0;
  toLeaveOut_ = 0;
}

uint32_t PlaybackCushion::Lay(uint32_t largestDelivery) {
  frames_ = std::max(frames_, FirstCushionFrames(largestDelivery));
  settlingBlocksLeft_ = kSettlingBlocks;
  return frames_;
}

uint32_t PlaybackCushion::Settle(uint32_t largestDelivery) {
  if (settlingBlocksLeft_ == 0) return 0;
  --settlingBlocksLeft_;
  const uint32_t before = frames_;
  frames_ = std::max(frames_, FirstCushionFrames(largestDelivery));
  return frames_ - before;
}

uint32_t PlaybackCushion::Grow() {
  if (frames_ >= kMaxCushionFrames) return 0;
  frames_ += kCushionStepFrames;
  return kCushionStepFrames;
}

void PlaybackCushion::Shrink(uint32_t frames) {
  // The inner min keeps the unsigned subtraction from wrapping.
  frames_ = std::max(kCushionFrames, frames_ - std::min(frames, frames_));
}

}  // namespace wave
