#include "tools/sound_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "tools/sound_header.h"

namespace {

// The frames of one read or write of the file (512 KB of stereo float): the renderer hands over
// a block at a time, and a call into libsndfile per block would cost a system call per block.
constexpr int32_t kBufferFrames = 64 * kBlockFrames;
// A file of other than two channels is read through an interleaved buffer of about this many
// samples, whatever its channel count.
constexpr int64_t kInterleavedSamples = int64_t{2} * kBufferFrames;
constexpr long long kUnknownChunkSize = 0xFFFFFFFFll;

// What the header says of its sound data (data for WAV and W64, SSND for AIFF, Data Size for
// AU), as libsndfile's log notes it: "data : 40000", with " (should be 24000)" when a file is
// shorter than that. Other sizes in the log (a WAV's RIFF size) say nothing of the sound.
struct DataClaim {
  bool claims = false;      // a size that is not a streamed file's "unknown"
  bool moreThanIn = false;  // more than the file holds: known only for a file
};

bool IsDataSize(std::string name) {
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name == "data" || name == "SSND" || name == "Data Size";
}

DataClaim ClaimOfHeader(SNDFILE* file) {
  char log[16384] = "";
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  for (const char* line = log; *line != '\0';) {
    while (*line == ' ') ++line;
    long long claimed = 0;
    long long present = 0;
    char name[16] = "";
    const int fields =
        std::sscanf(line, "%15[a-zA-Z ]: %lld (should be %lld)", name, &claimed, &present);
    // AU's size is logged as a signed 32-bit number: its "unknown" is -1, and a size above
    // 2 GiB is negative too, so neither is a claim that can be checked.
    if (fields >= 2 && IsDataSize(name) && claimed >= 0 && claimed != kUnknownChunkSize) {
      return DataClaim{true, fields == 3 && claimed > present};
    }
    const char* next = std::strchr(line, '\n');
    if (next == nullptr) break;
    line = next + 1;
  }
  return DataClaim{};
}

// Formats whose reader seeks within the header: from a pipe it reads a CAF as empty and loses
// an RF64's first frame, without an error; FLAC's fails there.
bool ReadsOnlyFromAFile(int format) {
  const int major = format & SF_FORMAT_TYPEMASK;
  return major == SF_FORMAT_CAF || major == SF_FORMAT_RF64;
}

constexpr const char* kFileOnlyFormats = "FLAC, CAF and RF64 can be read only from a file";

// Whether the input can seek: a FIFO, a socket or a terminal cannot.
bool CanSeek(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_type type = std::filesystem::status(path, error).type();
  using std::filesystem::file_type;
  return type != file_type::fifo && type != file_type::socket && type != file_type::character;
}

}  // namespace

std::string SoundFileError(SNDFILE* file) {
  std::string message = sf_strerror(file);
  // libsndfile's own kinds of error ("System error : No space left on device") read as the
  // system's and the renderer's other reasons do.
  for (const char* kind : {"System error : ", "Error : "}) {
    if (message.rfind(kind, 0) == 0) message.erase(0, std::strlen(kind));
  }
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
    // FLAC's reader fails on a pipe with a reason of its own ("flac decoder lost sync").
    if (!CanSeek(path) && error.find("flac") != std::string::npos) {
      error += " (through a pipe, " + std::string(kFileOnlyFormats) + ")";
    }
    return false;
  }
  if (info_.channels < 1 || info_.samplerate < 1) {
    error = "the file has no channels or no sample rate";
    return false;
  }
  if (!info_.seekable && ReadsOnlyFromAFile(info_.format)) {
    error = std::string(kFileOnlyFormats) + "; name the file itself as INPUT";
    return false;
  }
  // SF_COUNT_MAX: the reader could not find the end (an Ogg file cut short).
  frames_ = info_.seekable && info_.frames != SF_COUNT_MAX ? info_.frames : kUnknownFrames;
  const DataClaim claim = ClaimOfHeader(file_);
  // The log holds the claims of every format that it notes, but only as far as its first 2 KB
  // go: the file's own header says it for WAV, AIFF and AU whatever comes before the sound.
  shorterThanHeader_ = info_.seekable && (claim.moreThanIn || HeaderClaimsMoreThanTheFile(path));
  // A pipe cannot be measured against its header; what it holds is known at its end. W64's
  // reader counts a pipe's frames from a length it cannot know, so that count claims nothing.
  const bool countsAPipe = (info_.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_W64;
  if (!info_.seekable && claim.claims && countsAPipe) claimedFrames_ = info_.frames;
  sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  buffer_.assign(kBufferFrames, StereoFrame{0.0f, 0.0f});
  if (info_.channels != kChannelCount) {
    const int64_t frames = std::max<int64_t>(1, kInterleavedSamples / info_.channels);
    interleaved_.assign(static_cast<size_t>(frames * info_.channels), 0.0f);
  }
  return true;
}

int32_t SoundReader::Read(StereoFrame* frames, int32_t maxFrames) {
  int32_t done = 0;
  while (done < maxFrames) {
    if (next_ == filled_ && !Refill()) break;
    const int32_t n = std::min(maxFrames - done, filled_ - next_);
    std::memcpy(frames + done, buffer_.data() + next_,
                static_cast<size_t>(n) * sizeof(StereoFrame));
    next_ += n;
    done += n;
  }
  // A short read is the end of the file unless libsndfile reported an error.
  if (done < maxFrames && failed_) return -1;
  framesRead_ += done;
  return done;
}

bool SoundReader::ShorterThanHeader() const {
  if (shorterThanHeader_) return true;
  const bool atTheEnd = ended_ && next_ == filled_;
  return claimedFrames_ != kUnknownFrames && atTheEnd && framesRead_ < claimedFrames_;
}

bool SoundReader::Refill() {
  next_ = 0;
  filled_ = 0;
  if (ended_) return false;
  const int channels = info_.channels;
  if (channels == kChannelCount) {
    // A stereo file's interleaved frames are StereoFrames already: read straight into them.
    static_assert(sizeof(StereoFrame) == kChannelCount * sizeof(float));
    const sf_count_t got = sf_readf_float(file_, &buffer_[0].left, kBufferFrames);
    filled_ = static_cast<int32_t>(std::max<sf_count_t>(got, 0));
    ended_ = filled_ < kBufferFrames;
  } else {
    const int rightChannel = channels > 1 ? 1 : 0;
    const sf_count_t room = static_cast<sf_count_t>(interleaved_.size()) / channels;
    while (!ended_ && filled_ < kBufferFrames) {
      const sf_count_t ask = std::min<sf_count_t>(room, kBufferFrames - filled_);
      const sf_count_t got = sf_readf_float(file_, interleaved_.data(), ask);
      for (sf_count_t k = 0; k < got; ++k) {
        buffer_[filled_ + k].left = interleaved_[k * channels];
        buffer_[filled_ + k].right = interleaved_[k * channels + rightChannel];
      }
      filled_ += static_cast<int32_t>(std::max<sf_count_t>(got, 0));
      ended_ = got < ask;
    }
  }
  if (ended_) failed_ = sf_error(file_) != SF_ERR_NO_ERROR;
  return filled_ > 0;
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
  buffer_.assign(kBufferFrames, StereoFrame{0.0f, 0.0f});
  pending_ = 0;
  return true;
}

bool SoundWriter::Write(const StereoFrame* frames, int32_t count) {
  while (count > 0) {
    const int32_t n = std::min(count, kBufferFrames - pending_);
    std::memcpy(buffer_.data() + pending_, frames, static_cast<size_t>(n) * sizeof(StereoFrame));
    pending_ += n;
    frames += n;
    count -= n;
    if (pending_ == kBufferFrames && !Flush()) return false;
  }
  return true;
}

bool SoundWriter::Flush() {
  // StereoFrames are the interleaved stereo floats that libsndfile takes.
  static_assert(sizeof(StereoFrame) == kChannelCount * sizeof(float));
  const sf_count_t n = pending_;
  pending_ = 0;
  return n == 0 || sf_writef_float(file_, &buffer_[0].left, n) == n;
}

bool SoundWriter::Close(std::string& error) {
  const bool flushed = Flush();
  SNDFILE* file = file_;
  file_ = nullptr;
  sf_write_sync(file);
  const bool failed = !flushed || sf_error(file) != SF_ERR_NO_ERROR;
  if (failed) error = SoundFileError(file);
  const int closed = sf_close(file);
  if (!failed && closed != 0) error = sf_error_number(closed);
  return !failed && closed == 0;
}

std::string SoundWriter::LastError() const {
  return SoundFileError(file_);
}
