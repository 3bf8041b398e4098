#pragma once

// What the tests that drive real programs on the private sound server share: raw float files
// of frames, and the arguments of pacat and parec (started as children, child_process.h). Linux
// only; test thread only.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "effects/stream_format.h"
#include "tests/support/child_process.h"

inline void WriteRaw(const std::filesystem::path& path, const std::vector<StereoFrame>& frames) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(frames.data()),
            static_cast<std::streamsize>(frames.size() * sizeof(StereoFrame)));
}

inline std::vector<StereoFrame> ReadRaw(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<StereoFrame> frames(bytes.size() / sizeof(StereoFrame));
  std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(StereoFrame));
  return frames;
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// pacat or parec on a device of the server, in the stream's format, raw, with a latency at
// which the null sinks pass samples bit for bit.
inline std::vector<std::string> PulseArgs(const char* tool, const std::string& device) {
  return {tool,
          "--device=" + device,
          "--format=float32le",
          "--rate=" + std::to_string(kSampleRate),
          "--channels=" + std::to_string(kChannelCount),
          "--latency-msec=50",
          "--raw"};
}
