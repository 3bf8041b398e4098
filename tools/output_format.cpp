/*
 * Looks up an output path's extension in one table, where a zero format means refusal and a
 * missing row means WAV.
 */
#include "tools/output_format.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace {

struct ExtensionFormat {
  const char* extension;
  int majorFormat;  // 0: cannot hold float samples
};

// Without the rows holding 0, a name like take.flac would fall through to the WAV default instead
// of being refused.
constexpr ExtensionFormat kExtensions[] = {
    {".wav", SF_FORMAT_WAV},
    {".wave", SF_FORMAT_WAV},
    {".aiff", SF_FORMAT_AIFF},
    {".aif", SF_FORMAT_AIFF},
    {".aifc", SF_FORMAT_AIFF},
    {".caf", SF_FORMAT_CAF},
    {".w64", SF_FORMAT_W64},
    {".rf64", SF_FORMAT_RF64},
    {".au", SF_FORMAT_AU},
    {".snd", SF_FORMAT_AU},
    {".flac", 0},
    {".ogg", 0},
    {".oga", 0},
    {".opus", 0},
    {".mp3", 0},
};

}  // namespace

int OutputMajorFormat(const std::string& path, std::string& error) {
  // Only the last extension counts, with its dot: mix.v2.WAV gives .WAV, lower-cased below to
  // .wav; "-" gives an empty one and so WAV.
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const ExtensionFormat& entry : kExtensions) {
    if (extension != entry.extension) continue;
    if (entry.majorFormat == 0) {
      error = "a " + extension + " file cannot hold 32-bit float samples: " + path;
    }
    return entry.majorFormat;
  }
  return SF_FORMAT_WAV;
}

bool HasFourGigabyteLimit(int majorFormat) {
  // RF64, W64 and CAF keep 64-bit sizes, so FrameLimit sets no cap for them.
  return majorFormat == SF_FORMAT_WAV || majorFormat == SF_FORMAT_AIFF ||
         majorFormat == SF_FORMAT_AU;
}
