#include "tools/sound_header.h"

#include <cstdint>
#include <cstring>
#include <fstream>

namespace {

constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;

uint32_t Number(const unsigned char* bytes, bool bigEndian) {
  uint32_t value = 0;
  for (int k = 0; k < 4; ++k) value = value << 8 | bytes[bigEndian ? k : 3 - k];
  return value;
}

bool Is(const unsigned char* bytes, const char* tag) {
  return std::memcmp(bytes, tag, 4) == 0;
}

// Reads 8 bytes at `offset`; false past the end.
bool ReadAt(std::ifstream& file, int64_t offset, unsigned char* bytes) {
  file.seekg(offset);
  return static_cast<bool>(file.read(reinterpret_cast<char*>(bytes), 8));
}

// Walks the chunks of a RIFF or FORM file (an id and a 32-bit size, padded to even) from the
// first after the 12-byte file header to the one named `sound`.
bool SoundChunkEndsPastTheFile(std::ifstream& file, int64_t fileBytes, bool bigEndian,
                               const char* sound) {
  unsigned char chunk[8];
  for (int64_t offset = 12; ReadAt(file, offset, chunk);) {
    const uint32_t size = Number(chunk + 4, bigEndian);
    if (Is(chunk, sound)) return size != kUnknownSize && offset + 8 + size > fileBytes;
    offset += 8 + int64_t{size} + (size & 1);
  }
  return false;
}

}  // namespace

bool HeaderClaimsMoreThanTheFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char head[12];
  if (!file.read(reinterpret_cast<char*>(head), sizeof head)) return false;
  file.seekg(0, std::ios::end);
  const int64_t fileBytes = file.tellg();
  if (fileBytes < 0) return false;
  if ((Is(head, "RIFF") || Is(head, "RIFX")) && Is(head + 8, "WAVE")) {
    return SoundChunkEndsPastTheFile(file, fileBytes, Is(head, "RIFX"), "data");
  }
  if (Is(head, "FORM") && (Is(head + 8, "AIFF") || Is(head + 8, "AIFC"))) {
    return SoundChunkEndsPastTheFile(file, fileBytes, true, "SSND");
  }
  // AU: the offset of the sound and its size, big-endian (".snd") or little-endian ("dns.").
  if (Is(head, ".snd") || Is(head, "dns.")) {
    const bool bigEndian = Is(head, ".snd");
    const uint32_t size = Number(head + 8, bigEndian);
    return size != kUnknownSize && int64_t{Number(head + 4, bigEndian)} + size > fileBytes;
  }
  return false;
}
