#pragma once

// Sound files through libsndfile, as the renderer reads and writes them: frames in and out as
// StereoFrame blocks, samples as 32-bit floats. Any thread, one thread at a time per object.

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "effects/stream_format.h"
#include "tools/frame_writer.h"

inline constexpr int64_t kUnknownFrames = -1;

// An input file of any format that libsndfile reads. Frames are read as float (integer formats
// scaled to -1.0 .. 1.0, float formats unchanged); the left sample is channel 0, the right
// sample channel 1, or channel 0 again for a mono file.
class SoundReader {
 public:
  SoundReader() = default;
  SoundReader(const SoundReader&) = delete;
  SoundReader& operator=(const SoundReader&) = delete;
  ~SoundReader();

  // False with `error` set (one line) when the file cannot be opened or parsed.
  bool Open(const std::string& path, std::string& error);

  // Up to `maxFrames` frames; 0 at the end; negative on a read error. The file is read ahead in
  // large pieces, whatever `maxFrames` is.
  int32_t Read(StereoFrame* frames, int32_t maxFrames);

  int SampleRate() const { return info_.samplerate; }
  // The frames in the file, or kUnknownFrames when the input cannot tell: a pipe's header
  // cannot be checked against its length, and a streamed WAV or AU says "unknown".
  int64_t Frames() const { return frames_; }
  // Whether the header claims more sound than the input holds (a file cut short); Read then
  // gives what is there. From a file this is known once it is open; from a pipe only once Read
  // has reached its end.
  bool ShorterThanHeader() const;
  // The frames that Read has handed out so far.
  int64_t FramesRead() const { return framesRead_; }
  std::string LastError() const;

 private:
  // The next piece of the file into buffer_; false at its end or on an error.
  bool Refill();

  SNDFILE* file_ = nullptr;
  SF_INFO info_{};
  int64_t frames_ = 0;
  bool shorterThanHeader_ = false;
  // A pipe's header: the frames that it claims, or kUnknownFrames when it makes no claim.
  int64_t claimedFrames_ = kUnknownFrames;
  int64_t framesRead_ = 0;
  std::vector<StereoFrame> buffer_;  // frames read ahead: next_ .. filled_ - 1 not yet handed out
  int32_t next_ = 0;
  int32_t filled_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  std::vector<float> interleaved_;  // a file of other than two channels, as libsndfile reads it
};

// An output file of 32-bit float stereo. Samples are written unchanged: no normalisation, no
// clipping.
class SoundWriter final : public FrameWriter {
 public:
  SoundWriter() = default;
  SoundWriter(const SoundWriter&) = delete;
  SoundWriter& operator=(const SoundWriter&) = delete;
  ~SoundWriter() override;

  // Truncates the file.
  bool Open(const std::string& path, int majorFormat, int sampleRate, std::string& error) override;

  // Takes the frames into a buffer that goes to the file in large pieces; false if a piece
  // could not be written. Close writes the rest.
  bool Write(const StereoFrame* frames, int32_t count) override;

  // Writes the header and closes the file.
  bool Close(std::string& error) override;

  std::string LastError() const override;

 private:
  bool Flush();

  SNDFILE* file_ = nullptr;
  std::vector<StereoFrame> buffer_;  // frames 0 .. pending_ - 1 not yet written
  int32_t pending_ = 0;
};

// libsndfile's message for the file (or for the last failed open, when `file` is null) as one
// line without a trailing full stop.
std::string SoundFileError(SNDFILE* file);
