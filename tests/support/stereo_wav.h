#pragma once

// Stereo 32-bit float WAV files of frames, as the tests hand them to livefx-render and read its
// output back. Test thread only.

#include <sndfile.h>

#include <filesystem>
#include <vector>

#include "effects/stream_format.h"

// Writes the frames at the stream's rate; false when the file cannot be made or written.
inline bool WriteStereoWav(const std::filesystem::path& path,
                           const std::vector<StereoFrame>& frames) {
  SF_INFO info = {};
  info.samplerate = kSampleRate;
  info.channels = kChannelCount;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  const sf_count_t count = static_cast<sf_count_t>(frames.size());
  const bool written = sf_writef_float(file, &frames[0].left, count) == count;
  return sf_close(file) == 0 && written;
}

// The file's frames; `channels` gets its channel count (0 when it does not open). A file of
// other than two channels gives no frames.
inline std::vector<StereoFrame> ReadStereoWav(const std::filesystem::path& path, int& channels) {
  SF_INFO info = {};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  channels = file == nullptr ? 0 : info.channels;
  if (file == nullptr || info.channels != kChannelCount) {
    if (file != nullptr) sf_close(file);
    return {};
  }
  std::vector<StereoFrame> frames(static_cast<size_t>(info.frames));
  sf_readf_float(file, &frames[0].left, info.frames);
  sf_close(file);
  return frames;
}
