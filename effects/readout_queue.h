#pragma once

// The readout lines of the blocks, on their way from the stream thread to the writer thread.
//
//   stream thread: ProcessBlock -> Push(output frame 0) --ring of kReadoutQueueCapacity--> Take
//                                                              writer thread: WriteReadout
//
// One producer (the stream thread) and one consumer (the writer thread). Push takes no lock,
// allocates nothing and never waits: when the ring is full, because the console has stopped
// taking output, the line is dropped and the sound goes on. After each line it calls the
// consumer's wake, so that the consumer can sleep until a line comes instead of looking for
// one on a timer. A frame is handed over rather than
// text, so that the writer's formatted output gives the very bytes the stream thread would
// have written.

#include <atomic>
#include <cstdint>

#include "effects/stream_format.h"

// About a third of a second of lines: after a stall the console catches up on little stale
// readout.
inline constexpr uint32_t kReadoutQueueCapacity = 16;

class ReadoutQueue {
 public:
  // Stream thread. False when the ring was full and the line was dropped.
  bool Push(const StereoFrame& frame);

  // Writer thread. False when no line is waiting.
  bool Take(StereoFrame* frame);

  // Lines dropped since the start. Any thread.
  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

  // Called by Push after each line it hands over, on the stream thread: it must not lock,
  // allocate or wait (setting an event does none of these). Null: nobody is woken. Any thread.
  using Wake = void (*)();
  void SetConsumerWake(Wake wake) { wake_.store(wake, std::memory_order_release); }

 private:
  StereoFrame lines_[kReadoutQueueCapacity] = {};
  alignas(64) std::atomic<uint32_t> written_{0};  // lines pushed; the producer's count
  alignas(64) std::atomic<uint32_t> read_{0};     // lines taken; the consumer's count
  std::atomic<uint64_t> dropped_{0};
  std::atomic<Wake> wake_{nullptr};
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the stream thread never waits");

// The live program's readout: ProcessBlock pushes into it, the writer thread takes from it.
extern ReadoutQueue g_readoutQueue;
