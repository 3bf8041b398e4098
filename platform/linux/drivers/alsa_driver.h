#pragma once

// The ALSA driver behind the waveform calls: WAVE_MAPPER is ALSA's "default" PCM, opened
// interleaved in the format given to the open call (32-bit float, its channels and rate). Each
// open device runs a transfer thread of its own that moves whole buffers with non-blocking
// snd_pcm_readi / snd_pcm_writei and, when the device has no room or no frames, sleeps in
// poll() on the device's descriptors until it can move a period (avail_min), with no wake-up
// before; a quit or a reset ends the sleep through a descriptor of the driver's own. The
// transfer threads ask for audio priority (EnterAudioPriority).
//
// Playback keeps a cushion: before the first block, and again after every underrun, it writes
// the cushion's worth of silence, so that jitter between the capture clock and the playback
// clock does not empty the device. The first cushion follows how the recording device has
// delivered so far: one block (kCushionFrames) when it hands over a block at a time, else at
// least two, or as many blocks as the largest chunk it has delivered at once spans (a server
// that hands over 60 ms at a time leaves the player that long without a new block); larger
// deliveries in about the first second still raise it, by silence ahead of the block. It grows by a
// block (23.2 ms more latency) after every underrun, up to kMaxCushionFrames, as sound servers
// raise their wake-up mark. An underrun is what the device reports, or a device that holds less
// than the block just written (a sound server that ran the stream dry without telling). Those
// decisions are PlaybackCushion's and its companions' (playback_cushion.h); the driver feeds them
// what the devices say. Underruns and overruns are recovered without stopping the stream and
// counted; a device that closes with a nonzero count posts one console message
// ("livefx: playback: 3 underruns; the cushion grew to 4096 frames (92.9 ms)").
//
// A device that fails (unplugged, server gone), or that stalls while a transfer waits on it (a
// stuck device, a stopped server; StallWatch says when), is lost: it gives back every buffer it
// holds and behaves as a silent device at the real rate (capture buffers come back zero-filled,
// playback buffers are discarded, one buffer per buffer duration), while the reopener
// (PcmReopener) tries to open it again every kReopenIntervalMs. When it opens, it takes over
// from the next buffer; the playback devices of the process then start again from their
// cushion, so that capture and playback are realigned. The loss and the return are said once
// each, when they happen, in a console message ("livefx: the default recording device is
// back"). A failure is not an xrun and is not counted as one, even when ALSA reports it as EPIPE.
//
// A reset of a playback device first lets what the device holds play out, for as long as that
// lasts and at most kPlayOutLimitMs, so that the stop does not cut off the last sound.

#include <cstdint>
#include <memory>

#include "effects/stream_format.h"
#include "platform/linux/drivers/playback_cushion.h"
#include "platform/linux/drivers/stall_watch.h"
#include "platform/posix/drivers/wave_driver.h"

namespace wave {

// The ALSA period asked for, in frames: one block of the stream, so that the transfer thread
// wakes once per buffer. The block size is not part of the format given at open.
inline constexpr uint32_t kPeriodFrames = kBlockFrames;
static_assert(kPeriodFrames == kCushionStepFrames, "the cushion moves in periods");
// The longest a playback reset waits for the last sound to play out.
inline constexpr uint32_t kPlayOutLimitMs = 500;
// The ALSA buffer asked for, in frames: room for the cushion, the four blocks the stream can
// have in flight and some slack.
inline constexpr uint32_t kBufferFrames = 8 * kPeriodFrames;

struct XrunCounts {
  uint64_t playbackUnderruns;
  uint64_t captureOverruns;
};

// Totals over every ALSA device of the process since it started. Any thread.
XrunCounts AlsaXrunCounts();

// The driver's open (an OpenDriverStream): ALSA's "default" PCM in the direction. Null with
// MMSYSERR_NODRIVER when ALSA has no such device (no card, no reachable server),
// MMSYSERR_ALLOCATED when it is busy, MMSYSERR_ERROR when it refuses the format. Stream thread.
std::unique_ptr<DriverStream> OpenAlsaDriverStream(Direction direction, Device& device,
                                                   const WAVEFORMATEX& format, MMRESULT* result);

}  // namespace wave
