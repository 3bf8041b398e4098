#pragma once

// An output that is not a regular file (standard output, a pipe, a FIFO, a device), written
// front to back as the frames come: a header whose sizes say "unknown", then the samples. Where
// the output can seek (a regular file behind standard output, a disk device) and is not open
// for appending, the sizes are filled in at the end.
//
//   WAV: RIFF size and data size 0xFFFFFFFF, fmt WAVE_FORMAT_IEEE_FLOAT, 32-bit little-endian
//   AU:  data size 0xFFFFFFFF (the format's "unknown"), encoding 6, 32-bit big-endian, a
//        28-byte header
//
// libsndfile refuses to write WAV to anything that cannot seek, so these headers are made here.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "effects/stream_format.h"
#include "tools/frame_writer.h"

// Whether a stream of the libsndfile major format (SF_FORMAT_WAV, SF_FORMAT_AU, ...) can be
// written here: WAV and AU.
bool CanStream(int majorFormat);

class SoundStreamWriter final : public FrameWriter {
 public:
  SoundStreamWriter() = default;
  SoundStreamWriter(const SoundStreamWriter&) = delete;
  SoundStreamWriter& operator=(const SoundStreamWriter&) = delete;
  ~SoundStreamWriter() override;

  // Opens `path` for writing ("-": standard output) and writes the header. `majorFormat` is
  // one that CanStream accepts. The error is the system's reason.
  bool Open(const std::string& path, int majorFormat, int sampleRate, std::string& error) override;

  bool Write(const StereoFrame* frames, int32_t count) override;

  // Writes out what is buffered, fills in the sizes where the output can seek, and closes it
  // (standard output stays open).
  bool Close(std::string& error) override;

  std::string LastError() const override { return lastError_; }

 private:
  bool WriteBytes(const void* bytes, size_t count);
  std::vector<unsigned char> Header(int64_t dataBytes) const;

  std::FILE* file_ = nullptr;
  bool ownsFile_ = false;
  int majorFormat_ = 0;
  int sampleRate_ = 0;
  long start_ = -1;  // where the header begins, or -1 where the output cannot seek
  int64_t frames_ = 0;
  std::string lastError_;
  std::vector<unsigned char> bytes_;
};
