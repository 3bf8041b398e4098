/*
 * Writes 32-bit float WAV or AU front to back through stdio. Open writes a header with its sizes
 * marked unknown, Write puts the frames into the file's byte order and counts them, and Close
 * turns that count into a second header of the same length, laid over the first where the output
 * can seek. Write and Close need an Open that succeeded, and Close may run only once per Open,
 * since it gives up file_.
 */
#include "tools/sound_stream.h"

#include <sndfile.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/open_files.h"

namespace {

constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;
constexpr uint32_t kSampleBytes = kBitsPerSample / 8;
constexpr uint16_t kWaveFormatIeeeFloat = 3;
constexpr uint32_t kAuEncodingFloat = 6;
// 24 bytes of fields and a 4-byte empty annotation: some readers (SoX) want at least 28.
constexpr uint32_t kAuHeaderBytes = 28;
constexpr size_t kBufferBytes = 1 << 16;

void PutLittle(std::vector<unsigned char>& out, uint32_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<unsigned char>(value >> (8 * k)));
}

void PutBig(std::vector<unsigned char>& out, uint32_t value) {
  for (int k = 3; k >= 0; --k) out.push_back(static_cast<unsigned char>(value >> (8 * k)));
}

// Byte by byte: GCC 12 warns falsely (-Wstringop-overflow) on a range insert here.
void PutTag(std::vector<unsigned char>& out, const char* tag) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<unsigned char>(tag[k]));
}

// The C standard does not oblige stdio to set errno on a failure, so 0 gets a general text.
std::string SystemReason(int reason) {
  return reason != 0 ? std::strerror(reason) : "write error";
}

}  // namespace

// Compares with the bare major format: a libsndfile format value that still carries subtype bits
// matches neither.
bool CanStream(int majorFormat) {
  return majorFormat == SF_FORMAT_WAV || majorFormat == SF_FORMAT_AU;
}

// Close leaves file_ null. Without a Close the file is closed here, its sizes still unknown and a
// failure unreported.
SoundStreamWriter::~SoundStreamWriter() {
  if (file_ != nullptr && ownsFile_) std::fclose(file_);
}

// A size that does not fit its 32-bit field stays "unknown": readers then read to the end.
std::vector<unsigned char> SoundStreamWriter::Header(int64_t dataBytes) const {
  const bool known = dataBytes >= 0 && dataBytes <= int64_t{0xFFFFFFF0};
  std::vector<unsigned char> header;
  if (majorFormat_ == SF_FORMAT_AU) {
    PutTag(header, ".snd");
    PutBig(header, kAuHeaderBytes);
    PutBig(header, known ? static_cast<uint32_t>(dataBytes) : kUnknownSize);
    PutBig(header, kAuEncodingFloat);
    PutBig(header, static_cast<uint32_t>(sampleRate_));
    PutBig(header, kChannelCount);
    PutBig(header, 0);
    return header;
  }
  // RIFF, WAVE, fmt (18 bytes, no extension), fact (frames), data.
  constexpr uint32_t kBeforeData = 4 + (8 + 18) + (8 + 4) + 8;
  // The RIFF size also counts the 50 bytes between itself and the samples, so the limit is 50
  // lower and the sum below cannot wrap: 800 data bytes give 850. Past the limit all three sizes
  // are written as unknown.
  const bool riffKnown = known && dataBytes <= int64_t{0xFFFFFFF0} - kBeforeData;
  PutTag(header, "RIFF");
  PutLittle(header, riffKnown ? static_cast<uint32_t>(kBeforeData + dataBytes) : kUnknownSize, 4);
  PutTag(header, "WAVE");
  PutTag(header, "fmt ");
  PutLittle(header, 18, 4);
  PutLittle(header, kWaveFormatIeeeFloat, 2);
  PutLittle(header, kChannelCount, 2);
  PutLittle(header, static_cast<uint32_t>(sampleRate_), 4);
  PutLittle(header, static_cast<uint32_t>(sampleRate_) * kFrameBytes, 4);
  PutLittle(header, kFrameBytes, 2);
  PutLittle(header, kBitsPerSample, 2);
  PutLittle(header, 0, 2);
  PutTag(header, "fact");
  PutLittle(header, 4, 4);
  PutLittle(header, riffKnown ? static_cast<uint32_t>(dataBytes / kFrameBytes) : kUnknownSize, 4);
  PutTag(header, "data");
  PutLittle(header, riffKnown ? static_cast<uint32_t>(dataBytes) : kUnknownSize, 4);
  return header;
}

bool SoundStreamWriter::Open(const std::string& path, int majorFormat, int sampleRate,
                             std::string& error) {
  majorFormat_ = majorFormat;
  sampleRate_ = sampleRate;
  if (path == "-") {
    file_ = stdout;
    ownsFile_ = false;
  } else {
    errno = 0;
    file_ = std::fopen(path.c_str(), "wb");
    ownsFile_ = true;
    if (file_ == nullptr) {
      error = SystemReason(errno);
      return false;
    }
  }
  // setvbuf has to come before any other operation on the stream, hence before ftell and the
  // header.
  std::setvbuf(file_, nullptr, _IOFBF, kBufferBytes);
  // A pipe or a terminal cannot seek; a regular file behind standard output can, and the
  // stream may begin after what is already in it. Opened for appending, every write goes to
  // the end: the header cannot be filled in where it is.
  start_ = IsOpenForAppending(file_) ? -1 : std::ftell(file_);
  std::clearerr(file_);
  const std::vector<unsigned char> header = Header(-1);
  if (!WriteBytes(header.data(), header.size())) {
    error = lastError_;
    return false;
  }
  bytes_.reserve(kBufferBytes);
  return true;
}

// Success may only mean that stdio has buffered the bytes: a full disk can show up in a later
// Write or in Close.
bool SoundStreamWriter::WriteBytes(const void* bytes, size_t count) {
  errno = 0;
  if (std::fwrite(bytes, 1, count, file_) == count) return true;
  lastError_ = SystemReason(errno);
  return false;
}

bool SoundStreamWriter::Write(const StereoFrame* frames, int32_t count) {
  const bool bigEndian = majorFormat_ == SF_FORMAT_AU;
  bytes_.resize(static_cast<size_t>(count) * kFrameBytes);
  std::memcpy(bytes_.data(), frames, bytes_.size());
  // True when the file's byte order differs from the machine's. For AU on a little-endian machine,
  // 1.0 goes from 00 00 80 3F to 3F 80 00 00.
  if (bigEndian != (std::endian::native == std::endian::big)) {
    for (size_t k = 0; k < bytes_.size(); k += kSampleBytes) {
      std::swap(bytes_[k], bytes_[k + 3]);
      std::swap(bytes_[k + 1], bytes_[k + 2]);
    }
  }
  if (!WriteBytes(bytes_.data(), bytes_.size())) return false;
  frames_ += count;
  return true;
}

bool SoundStreamWriter::Close(std::string& error) {
  std::FILE* file = file_;
  file_ = nullptr;
  errno = 0;
  bool ok = std::fflush(file) == 0;
  if (!ok) lastError_ = SystemReason(errno);
  // A failed seek is no error: the file keeps its first header, with the sizes unknown.
  if (ok && start_ >= 0 && std::fseek(file, start_, SEEK_SET) == 0) {
    const std::vector<unsigned char> header = Header(frames_ * kFrameBytes);
    // WriteBytes works on file_, so the file is lent back for this one call.
    file_ = file;
    ok = WriteBytes(header.data(), header.size());
    file_ = nullptr;
    errno = 0;
    if (ok && std::fflush(file) != 0) {
      ok = false;
      lastError_ = SystemReason(errno);
    }
  }
  if (ownsFile_) {
    errno = 0;
    // The file is closed even after an earlier failure, whose reason is then the one kept.
    if (std::fclose(file) != 0 && ok) {
      ok = false;
      lastError_ = SystemReason(errno);
    }
  }
  if (!ok) error = lastError_;
  return ok;
}
