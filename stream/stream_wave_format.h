#pragma once

// The format record that the stream gives both devices at their open: the stream's format
// (effects/stream_format.h) in the waveform services' words.

#include "effects/stream_format.h"
#include "platform/platform.h"

inline WAVEFORMATEX StreamWaveFormat() {
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  format.nChannels = kChannelCount;
  format.nSamplesPerSec = kSampleRate;
  format.nBlockAlign = kFrameBytes;
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  format.wBitsPerSample = kBitsPerSample;
  format.cbSize = 0;
  return format;
}
