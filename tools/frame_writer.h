#pragma once

// What the renderer writes its frames into: a sound file through libsndfile (SoundWriter,
// tools/sound_file.h) or a stream (SoundStreamWriter, tools/sound_stream.h). Samples are
// 32-bit float stereo, written unchanged. One thread at a time per object.

#include <cstdint>
#include <string>

#include "effects/stream_format.h"

class FrameWriter {
 public:
  virtual ~FrameWriter() = default;

  // Opens `path` for frames at `sampleRate` in `majorFormat`, a libsndfile major format such
  // as SF_FORMAT_WAV. False with `error` set (one line) on failure.
  virtual bool Open(const std::string& path, int majorFormat, int sampleRate,
                    std::string& error) = 0;

  // False on a write error; LastError says why.
  virtual bool Write(const StereoFrame* frames, int32_t count) = 0;

  // Writes out what is left, completes the header and closes the output; false with `error`
  // set if any of it failed.
  virtual bool Close(std::string& error) = 0;

  virtual std::string LastError() const = 0;
};
