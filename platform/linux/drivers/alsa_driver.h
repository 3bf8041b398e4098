#pragma once

// The ALSA driver behind the waveform calls: WAVE_MAPPER is ALSA's "default" PCM, opened as
// FLOAT_LE, 2 channels, 44100 Hz, interleaved. Each open device runs a transfer thread of its
// own that moves whole buffers with blocking snd_pcm_readi / snd_pcm_writei.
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

#include "platform/linux/drivers/wave_driver.h"

namespace wave {

// Silence written ahead of the first played block: two blocks of the stream.
inline constexpr uint32_t kCushionFrames = 2048;
// The ALSA period and buffer asked for, in frames. A period is one block; the buffer leaves
// room for the cushion, the four blocks the stream can have in flight and some slack.
inline constexpr uint32_t kPeriodFrames = 1024;
inline constexpr uint32_t kBufferFrames = 8192;

struct XrunCounts {
  uint64_t playbackUnderruns;
  uint64_t captureOverruns;
};

// Totals over every ALSA device of the process since it started. Any thread.
XrunCounts AlsaXrunCounts();

// Opens ALSA's "default" PCM in the direction. Null with MMSYSERR_NODRIVER when ALSA has no
// such device (no card, no reachable server), MMSYSERR_ALLOCATED when it is busy,
// MMSYSERR_ERROR when it refuses the stream format.
std::unique_ptr<Stream> OpenAlsaStream(Direction direction, Device& device, MMRESULT* result);

}  // namespace wave
