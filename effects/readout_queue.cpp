/*
 * Each side advances only its own running count and reads the other's to detect full or empty.
 */
#include "effects/readout_queue.h"

ReadoutQueue g_readoutQueue;

bool ReadoutQueue::Push(const StereoFrame& frame) {
  const uint32_t written = written_.load(std::memory_order_relaxed);
  // Unsigned wrap keeps this right: written 2 minus read 4294967282 gives 16, full.
  if (written - read_.load(std::memory_order_acquire) == kReadoutQueueCapacity) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  lines_[written % kReadoutQueueCapacity] = frame;
  written_.store(written + 1, std::memory_order_release);
  if (const Wake wake = wake_.load(std::memory_order_acquire)) wake();
  return true;
}

bool ReadoutQueue::Take(StereoFrame* frame) {
  const uint32_t read = read_.load(std::memory_order_relaxed);
  if (read == written_.load(std::memory_order_acquire)) return false;
  *frame = lines_[read % kReadoutQueueCapacity];
  // Frees the slot for Push, so the copy must come first.
  read_.store(read + 1, std::memory_order_release);
  return true;
}
