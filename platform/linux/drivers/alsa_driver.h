#pragma once

// The ALSA driver behind the waveform calls: WAVE_MAPPER is ALSA's "default" PCM, opened
// interleaved in the format given to the open call (32-bit float, its channels and rate). Each
// open device runs a transfer thread of its own that moves whole buffers with blocking
// snd_pcm_readi / snd_pcm_writei.
//
// Playback keeps a cushion: before the first block, and again after every underrun, it writes
// kCushionFrames of silence, so that jitter between the capture clock and the playback clock
// does not empty the device. Underruns and overruns are recovered without stopping the stream
// and counted; a device that closes with a nonzero count writes one line to stderr
// ("livefx: playback: 3 underruns").
//
// A device that fails for good (unplugged, server gone) gives back every buffer it holds and
// from then on behaves as a silent device at the real rate: capture buffers come back
// zero-filled, playback buffers are discarded, one buffer per buffer duration.

#include <cstdint>
#include <memory>

#include "effects/stream_format.h"
#include "platform/linux/drivers/wave_driver.h"

namespace wave {

// The ALSA period asked for, in frames: one block of the stream, so that the transfer thread
// wakes once per buffer. The block size is not part of the format given at open.
inline constexpr uint32_t kPeriodFrames = kBlockFrames;
// Silence written ahead of the first played block: two blocks.
inline constexpr uint32_t kCushionFrames = 2 * kPeriodFrames;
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
