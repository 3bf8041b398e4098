#pragma once

// What the tests that drive real programs on the private sound server share: raw float files
// of frames, and the arguments of pacat and parec (started as children, child_process.h). Linux
// only; test thread only.

#include <algorithm>
#include <cmath>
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

// What a recording of livefx holds, judged in half-second windows: a window sounds when its
// loudest left sample is well above the silence.
inline constexpr size_t kWindowFrames = kSampleRate / 2;

// For each half-second window of the recording: whether it sounds.
inline std::vector<bool> Sounding(const std::vector<StereoFrame>& frames) {
  std::vector<bool> windows;
  for (size_t start = 0; start + kWindowFrames <= frames.size(); start += kWindowFrames) {
    float peak = 0;
    for (size_t k = start; k < start + kWindowFrames; ++k) {
      peak = std::max(peak, std::fabs(frames[k].left));
    }
    windows.push_back(peak > 0.1f);
  }
  return windows;
}

inline std::string Show(const std::vector<bool>& windows) {
  std::string text;
  for (bool w : windows) text += w ? '#' : '.';
  return text;
}
