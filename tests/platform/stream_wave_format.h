#pragma once

// The format record the stream gives both devices, for the tests of the layer's devices.

#include "effects/stream_format.h"
#include "platform/posix/waveform.h"

inline WAVEFORMATEX StreamFormat() {
  return WAVEFORMATEX{WAVE_FORMAT_IEEE_FLOAT,
                      kChannelCount,
                      kSampleRate,
                      kSampleRate * kFrameBytes,
                      kFrameBytes,
                      kBitsPerSample,
                      0};
}
