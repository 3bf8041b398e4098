#pragma once

// The decisions of the playback cushion, apart from the device: how the recording device
// delivers (the frames that come in one go after it was empty), how much silence goes ahead of
// the first block given those deliveries (and ahead of the next ones, while more deliveries show),
// when the device's delay right after a write shows an underrun that the device did not report, and
// how the cushion grows after underruns.
//
// Plain arithmetic on counts of frames that the transfer threads read from their devices; no
// device, clock, lock or allocation of its own. LargestDelivery is shared between the capture
// and the playback transfer threads (lock-free); the rest belongs to one thread.

#include <atomic>
#include <cstdint>
#include <limits>

#include "effects/stream_format.h"

namespace wave {

// The cushion moves in blocks of the stream.
inline constexpr uint32_t kCushionStepFrames = kBlockFrames;
// The least silence ahead of the first block: one block, the floor for a stream of whole blocks
// (one block to fill, one that the device holds while the next one fills: a round trip of
// 46.4 ms at 44100 Hz). It holds where the recording device hands over a block at a time
// (PipeWire at a quantum of 1024, a card at a period of 1024); a device that delivers in larger
// chunks gets more from its deliveries (FirstCushionFrames).
inline constexpr uint32_t kCushionFrames = 1 * kCushionStepFrames;
// The most the cushion grows to, from the deliveries or after underruns: four blocks (92.9 ms).
inline constexpr uint32_t kMaxCushionFrames = 4 * kCushionStepFrames;
// A recording device whose deliveries are at most this much over a block hands over a block at
// a time, rounded by a few frames (PulseAudio hands over 1025 to 1033 frames for a block), and
// one block of cushion holds for it. No more: PulseAudio's monitor of a null sink mostly starts
// with a delivery of 1139 frames or more and later hands over two blocks at once now and then,
// and there one block does not hold.
inline constexpr uint32_t kBlockwiseToleranceFrames = kCushionStepFrames / 64;
// Any other device gets at least two blocks, and more when its largest delivery spans more;
// a chunk this much over a whole number of blocks still counts as that many blocks, as
// servers round their chunks (2051 frames for two blocks).
inline constexpr uint32_t kChunkRoundingFrames = kCushionStepFrames / 8;
// For this many blocks after a cushion is laid, about a second, larger deliveries still raise
// it: a server's first deliveries may look like blocks before its chunks show. The monitor of a
// null sink now and then starts with a part of a block and deliveries of 1031 and 1027 frames,
// and shows a chunk of 1089 to 1098 frames only at the third to the tenth block (0.07 to
// 0.21 s), then two blocks at once. The silence goes in while the stream starts, instead of an
// underrun once it runs.
inline constexpr uint32_t kSettlingBlocks = 43;

// What the recording device has handed over at once, at most, since the process started.
class LargestDelivery {
 public:
  // The recording device's transfer thread.
  void Note(uint32_t frames);
  // Any thread.
  uint32_t Frames() const { return frames_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> frames_{0};
};

// Tells the deliveries of one recording device from its reads: a delivery is what the first
// read after an empty device finds, the frames read and those still waiting. The recording
// device's transfer thread.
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

// The first cushion for a recording device whose largest delivery so far is `largest`: one
// block for a device that delivers a block at a time (within kBlockwiseToleranceFrames), else
// the whole blocks that delivery spans (within kChunkRoundingFrames), at least two and at most
// kMaxCushionFrames. A recording that arrives in chunks of several blocks leaves
// the player that much longer without a new block, and the cushion must bridge it from the
// start.
uint32_t FirstCushionFrames(uint32_t largest);

// Whether a device whose delay is `delay` frames right after `written` frames were written to
// it ran dry unseen: it then holds less than it was just given, since its play position ran
// past what it had. A device that drains normally holds at least the frames just written.
bool DelayShowsUnderrun(int64_t delay, uint32_t written);

// Blocks seen before LateQueue judges what a player holds: more than twice the longest that a
// recording device that delivers in chunks (8192 frames) leaves the player without a block.
inline constexpr int32_t kLateWindowBlocks = 16;
// Blocks after a gap in which LateQueue watches the player: four windows, about 1.5 s.
inline constexpr int32_t kLateWatchBlocks = 4 * kLateWindowBlocks;

// Finds a player that holds more than it should after a gap in the blocks or an underrun
// (livefx, or the recording, stood still): what the recording piled up meanwhile comes at once,
// and played, it would stay late for the rest of the run. The least that the player holds before a
// block is written, over kLateWindowBlocks blocks, is its trough: while the player keeps time with
// the recording device the trough stays where it settled, within the cushion (a recording that
// comes in chunks fills the player in steps, and the trough is what is left before the next
// step). A trough more than a block beyond the cushion, within kLateWatchBlocks of that, is
// such a backlog; the whole blocks by which it lies beyond the cushion are left out, one block
// after another, so that the round trip comes back to within a block or two of what it was (the
// trough, below the cushion while the player keeps time, is left at the cushion or above it, as
// no less can be known to be safe).
// Outside such a watch nothing is left out: a sound server's own latency may move what the
// player seems to hold.
class LateQueue {
 public:
  // A gap in the blocks has just ended, or an underrun was counted: the player is watched for
  // kLateWatchBlocks blocks.
  void Watch() { watchLeft_ = kLateWatchBlocks; }
  // Before a block is written to a player that holds `delay` frames now, with `cushion`: whether
  // the block is left out.
  bool LeaveOut(int64_t delay, uint32_t cushion);
  // The player's buffer was emptied (a cushion is laid afresh): the trough is looked for again.
  // The watch is kept.
  void Restart();

 private:
  int64_t trough_ = std::numeric_limits<int64_t>::max();
  int32_t seen_ = 0;
  int64_t toLeaveOut_ = 0;
  int32_t watchLeft_ = 0;
};

// The cushion of one playback device. Its transfer thread.
class PlaybackCushion {
 public:
  uint32_t Frames() const { return frames_; }
  // The silence to lay before the first block (and again after a realignment): what the
  // deliveries ask for, never less than the cushion has grown to.
  uint32_t Lay(uint32_t largestDelivery);
  // Before each block after the one that followed Lay: the silence to write ahead of it, as the
  // deliveries now ask for more than was laid (FirstCushionFrames), within kSettlingBlocks of
  // Lay; 0 otherwise. Not an underrun.
  uint32_t Settle(uint32_t largestDelivery);
  // After an underrun: a block more, up to kMaxCushionFrames. The frames added (0 at the bound).
  uint32_t Grow();
  // Takes back `frames` of growth (what Grow returned) that no underrun earned, never below
  // kCushionFrames.
  void Shrink(uint32_t frames);

 private:
  uint32_t frames_ = kCushionFrames;
  uint32_t settlingBlocksLeft_ = 0;
};

}  // namespace wave
