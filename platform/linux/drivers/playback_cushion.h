#pragma once

// The decisions of the playback cushion, apart from the device: how the recording device
// delivers (the frames that come in one go after it was empty), how much silence goes ahead of
// the first block given those deliveries, when the device's delay right after a write shows an
// underrun that the device did not report, and how the cushion grows after underruns.
//
// Plain arithmetic on counts of frames that the transfer threads read from their devices; no
// device, clock, lock or allocation of its own. LargestDelivery is shared between the capture
// and the playback transfer threads (lock-free); the rest belongs to one thread.

#include <atomic>
#include <cstdint>

#include "effects/stream_format.h"

namespace wave {

// The cushion moves in blocks of the stream.
inline constexpr uint32_t kCushionStepFrames = kBlockFrames;
// The least silence ahead of the first block: two blocks. One is not enough for a sound server
// that moves a block or more at a time on each side: the recording then waits for the server's
// chunk as well as for the block to fill, and the player for the server's pull, and a round
// trip of three blocks (69.7 ms at 44100 Hz) is the least that holds.
inline constexpr uint32_t kCushionFrames = 2 * kCushionStepFrames;
// The most the cushion grows to, from the deliveries or after underruns: four blocks (92.9 ms).
inline constexpr uint32_t kMaxCushionFrames = 4 * kCushionStepFrames;
// A delivery this much over a whole number of blocks still counts as that many blocks:
// servers round their chunks (a monitor hands over 1025 to 1031 frames for a block).
inline constexpr uint32_t kDeliveryToleranceFrames = kCushionStepFrames / 8;

// What the recording device has handed over at once, at most, since the process started.
class LargestDelivery {
 public:
  // Capture thread.
  void Note(uint32_t frames);
  // Any thread.
  uint32_t Frames() const { return frames_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> frames_{0};
};

// Tells the deliveries of one recording device from its reads: a delivery is what the first
// read after an empty device finds, the frames read and those still waiting. Capture thread.
class DeliveryWatch {
 public:
  // A read found nothing, failed, or the device starts again: what comes next is new.
  void Emptied() { empty_ = true; }
  // Whether the next read that moves frames starts a delivery.
  bool Starting() const { return empty_; }
  // A read moved `frames`, with `waiting` more ready behind them: the size of the delivery
  // when this read is its first, else 0.
  uint32_t Read(uint32_t frames, uint32_t waiting);

 private:
  bool empty_ = true;
};

// The first cushion for a recording device whose largest delivery so far is `largest`: the
// whole blocks that delivery spans (within kDeliveryToleranceFrames), at least kCushionFrames
// and at most kMaxCushionFrames. A recording that arrives in chunks of several blocks leaves
// the player that much longer without a new block, and the cushion must bridge it from the
// start.
uint32_t FirstCushionFrames(uint32_t largest);

// Whether a device whose delay is `delay` frames right after `written` frames were written to
// it ran dry unseen: it then holds less than it was just given, since its play position ran
// past what it had. A device that drains normally holds at least the frames just written.
bool DelayShowsUnderrun(int64_t delay, uint32_t written);

// The cushion of one playback device. Playback thread.
class PlaybackCushion {
 public:
  uint32_t Frames() const { return frames_; }
  // The silence to lay before the first block (and again after a realignment): what the
  // deliveries ask for, never less than the cushion has grown to.
  uint32_t Lay(uint32_t largestDelivery);
  // After an underrun: a block more, up to kMaxCushionFrames. The frames added (0 at the bound).
  uint32_t Grow();

 private:
  uint32_t frames_ = kCushionFrames;
};

}  // namespace wave
