#include "tools/sound_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The frames converted at a time between StereoFrame blocks and libsndfile's interleaving.
constexpr int32_t kChunkFrames = kBlockFrames;
constexpr uint64_t kUnknownChunkSize = 0xFFFFFFFFu;

// libsndfile notes a data chunk that is longer than the file as "data : 40000 (should be
// 24000)" in its log (SSND for AIFF), and reads what is there. A streamed file's "unknown"
// size is no claim.
bool HeaderClaimsMoreData(SNDFILE* file) {
  char log[16384] = "";
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  for (const char* line = log; *line != '\0';) {
    while (*line == ' ') ++line;
    unsigned long long claimed = 0;
    unsigned long long present = 0;
    char chunk[5] = "";
    if (std::sscanf(line, "%4[a-zA-Z] : %llu (should be %llu)", chunk, &claimed, &present) == 3 &&
        (std::strcmp(chunk, "data") == 0 || std::strcmp(chunk, "SSND") == 0) && claimed > present &&
        claimed != kUnknownChunkSize) {
      return true;
    }
    const char* next = std::strchr(line, '\n');
    if (next == nullptr) break;
    line = next + 1;
  }
  return false;
}

}  // namespace

std::string SoundFileError(SNDFILE* file) {
  std::string message = sf_strerror(file);
  std::replace(message.begin(), message.end(), '\n', ' ');
  while (!message.empty() && (message.back() == ' ' || message.back() == '.')) message.pop_back();
  return message;
}

SoundReader::~SoundReader() {
  if (file_ != nullptr) sf_close(file_);
}

bool SoundReader::Open(const std::string& path, std::string& error) {
  info_ = SF_INFO{};
  file_ = sf_open(path.c_str(), SFM_READ, &info_);
  if (file_ == nullptr) {
    error = SoundFileError(nullptr);
    return false;
  }
  if (info_.channels < 1 || info_.samplerate < 1) {
    error = "the file has no channels or no sample rate";
    return false;
  }
  frames_ = info_.seekable ? info_.frames : kUnknownFrames;
  shorterThanHeader_ = info_.seekable && HeaderClaimsMoreData(file_);
  sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  interleaved_.assign(static_cast<size_t>(kChunkFrames) * info_.channels, 0.0f);
  return true;
}

int32_t SoundReader::Read(StereoFrame* frames, int32_t maxFrames) {
  const int channels = info_.channels;
  const int rightChannel = channels > 1 ? 1 : 0;
  int32_t done = 0;
  while (done < maxFrames) {
    const int32_t ask = std::min(maxFrames - done, kChunkFrames);
    const sf_count_t got = sf_readf_float(file_, interleaved_.data(), ask);
    if (got <= 0) break;
    for (sf_count_t k = 0; k < got; ++k) {
      frames[done + k].left = interleaved_[k * channels];
      frames[done + k].right = interleaved_[k * channels + rightChannel];
    }
    done += static_cast<int32_t>(got);
    if (got < ask) break;
  }
  // A short read is the end of the file unless libsndfile reports an error.
  if (done < maxFrames && sf_error(file_) != SF_ERR_NO_ERROR) return -1;
  return done;
}

std::string SoundReader::LastError() const {
  return SoundFileError(file_);
}

SoundWriter::~SoundWriter() {
  if (file_ != nullptr) sf_close(file_);
}

bool SoundWriter::Open(const std::string& path, int majorFormat, int sampleRate,
                       std::string& error) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = kChannelCount;
  info.format = majorFormat | SF_FORMAT_FLOAT;
  if (!sf_format_check(&info)) {
    error = "the output format cannot hold 32-bit float stereo at this sample rate";
    return false;
  }
  file_ = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file_ == nullptr) {
    error = SoundFileError(nullptr);
    return false;
  }
  // Float samples go into a float file as they are; clipping is off by default and stays off.
  sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_FALSE);
  interleaved_.assign(static_cast<size_t>(kChannelCount) * kChunkFrames, 0.0f);
  return true;
}

bool SoundWriter::Write(const StereoFrame* frames, int32_t count) {
  for (int32_t done = 0; done < count;) {
    const int32_t n = std::min(count - done, kChunkFrames);
    std::memcpy(interleaved_.data(), frames + done, n * sizeof(StereoFrame));
    if (sf_writef_float(file_, interleaved_.data(), n) != n) return false;
    done += n;
  }
  return true;
}

bool SoundWriter::Close(std::string& error) {
  SNDFILE* file = file_;
  file_ = nullptr;
  sf_write_sync(file);
  const bool failed = sf_error(file) != SF_ERR_NO_ERROR;
  if (failed) error = SoundFileError(file);
  const int closed = sf_close(file);
  if (!failed && closed != 0) error = sf_error_number(closed);
  return !failed && closed == 0;
}

std::string SoundWriter::LastError() const {
  return SoundFileError(file_);
}
