#pragma once

// What the tests that drive real programs on the private sound server share: raw float files
// of frames, and child processes (the program under test, pacat and parec) that a test always
// ends. Linux only; test thread only.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "effects/stream_format.h"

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

// Where a child's standard streams go. An empty path leaves standard input on /dev/null and
// standard output and error as the test's.
struct Redirect {
  std::filesystem::path in;
  std::filesystem::path out;
  std::filesystem::path err;
  int inPipe = -1;   // or a pipe's read end
  int outPipe = -1;  // or a pipe's write end
};

inline pid_t Spawn(const std::vector<std::string>& args, const Redirect& r) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (r.inPipe >= 0) {
      dup2(r.inPipe, 0);
    } else {
      dup2(open(r.in.empty() ? "/dev/null" : r.in.c_str(), O_RDONLY), 0);
    }
    if (r.outPipe >= 0) dup2(r.outPipe, 1);
    if (!r.out.empty()) dup2(open(r.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    if (!r.err.empty()) dup2(open(r.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits up to `timeout` for the child; its wait status, or -1 if it is still running.
inline int WaitFor(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

inline void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  if (WaitFor(pid, std::chrono::milliseconds(3000)) == -1) {
    kill(pid, SIGKILL);
    WaitFor(pid, std::chrono::milliseconds(3000));
  }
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
