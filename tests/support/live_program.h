#pragma once

// The live program on a pseudo-terminal, and the known signal that the tests on real sound play
// into it and compare, bit for bit, with what livefx-render makes of it. The including test
// defines LIVEFX_PATH and LIVEFX_RENDER_PATH. Linux only; test thread only.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sndfile.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "effects/stream_format.h"
#include "tests/support/child_process.h"
#include "tests/support/sound_programs.h"
#include "tests/support/stereo_wav.h"

namespace live_program {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Frame = StereoFrame;

constexpr int kSignalFrames = 2 * kSampleRate;
// The sound server drops the first few frames of a new playback stream: the signal starts after
// a lead-in of silence, so that what is dropped is silent.
constexpr int kLeadInFrames = kSampleRate / 10;
constexpr int kComparedTailFrames = kSampleRate / 2;

// Seeded noise on the left, never exactly zero, and a different signal on the right that no
// effect may let through.
inline std::vector<Frame> MakeSignal() {
  std::mt19937 rng(20261218);
  std::uniform_real_distribution<float> noise(0.05f, 0.5f);
  std::vector<Frame> signal(kLeadInFrames + kSignalFrames, Frame{0.0f, 0.0f});
  for (int k = kLeadInFrames; k < kLeadInFrames + kSignalFrames; ++k) {
    const float magnitude = noise(rng);
    signal[k].left = (rng() & 1) ? magnitude : -magnitude;
    signal[k].right = 0.9f * std::sin(static_cast<float>(k) * 0.01f);
  }
  signal[kLeadInFrames].left = 0.25f;
  return signal;
}

inline void WriteWav(const fs::path& path, const std::vector<Frame>& frames) {
  ASSERT_TRUE(WriteStereoWav(path, frames)) << sf_strerror(nullptr);
}

inline std::vector<Frame> ReadWav(const fs::path& path) {
  int channels = 0;
  std::vector<Frame> frames = ReadStereoWav(path, channels);
  EXPECT_NE(channels, 0) << sf_strerror(nullptr);
  if (channels != 0) {
    EXPECT_EQ(channels, 2);
  }
  return frames;
}

// How livefx's standard output is at its start.
enum class Console {
  Flowing,        // the terminal, taking output
  StoppedOutput,  // the terminal with its output stopped, as by Ctrl-S
  FullPipe,       // a pipe that is full and that nobody reads
};

// livefx on a pseudo-terminal, its output collected as it comes; its standard error goes to a
// file of its own, so that the terminal shows standard output alone. For FullPipe, standard
// output is `pipeEnd` instead. `options` follow the program's name.
class LiveProgram {
 public:
  explicit LiveProgram(const fs::path& errors, Console console = Console::Flowing, int pipeEnd = -1,
                       const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{LIVEFX_PATH};
    args.insert(args.end(), options.begin(), options.end());
    const pid_t pid = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid == 0) {
      dup2(open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      if (console == Console::StoppedOutput) tcflow(STDOUT_FILENO, TCOOFF);
      if (console == Console::FullPipe) dup2(pipeEnd, STDOUT_FILENO);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    child_.emplace(pid);
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buffer, static_cast<size_t>(n));
      }
    });
  }
  ~LiveProgram() {
    child_->Stop();
    close(master_);
    reader_.join();
  }

  void Type(const char* keys) { ASSERT_GT(write(master_, keys, std::strlen(keys)), 0); }

  std::string Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }

  bool WaitForOutput(size_t readouts, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      const std::string out = Output();
      if (static_cast<size_t>(std::count(out.begin(), out.end(), '\r')) >= readouts) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }

  bool WaitForEnd(const std::string& ending, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const std::string out = Output();
      if (out.size() >= ending.size() &&
          out.compare(out.size() - ending.size(), ending.size(), ending) == 0) {
        return true;
      }
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(10));
    }
  }

  termios Terminal() const {
    termios t = {};
    tcgetattr(master_, &t);
    return t;
  }

  int Wait(milliseconds timeout) { return child_->Wait(timeout); }
  pid_t pid() const { return child_->pid(); }

 private:
  std::optional<Child> child_;
  int master_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

inline bool Canonical(const termios& t) {
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

// Index of the first frame with a non-zero left sample.
inline size_t FirstSound(const std::vector<Frame>& frames) {
  for (size_t k = 0; k < frames.size(); ++k) {
    if (frames[k].left != 0.0f) return k;
  }
  return frames.size();
}

// What livefx-render makes of `signal` with the effect, through files in `dir`.
inline std::vector<Frame> RenderSignal(const fs::path& dir, const char* effect,
                                       const std::vector<Frame>& signal) {
  WriteWav(dir / "signal.wav", signal);
  const std::string command = std::string(LIVEFX_RENDER_PATH) + " --effect " + effect +
                              " --tail 1 " + (dir / "signal.wav").string() + " " +
                              (dir / "render.wav").string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadWav(dir / "render.wav");
}

// The recording holds the expected sound bit for bit, from the first sound of each on, for the
// signal and the compared tail.
inline void ExpectSameSound(const std::vector<Frame>& recorded,
                            const std::vector<Frame>& expected) {
  const size_t r0 = FirstSound(recorded);
  const size_t e0 = FirstSound(expected);
  ASSERT_LT(r0, recorded.size()) << "nothing was played";
  const size_t count = kSignalFrames + kComparedTailFrames;
  ASSERT_GE(recorded.size() - r0, count) << "the recording is short";
  ASSERT_GE(expected.size() - e0, count);
  size_t mismatches = 0;
  size_t first = 0;
  for (size_t k = 0; k < count; ++k) {
    const bool same = std::memcmp(&recorded[r0 + k], &expected[e0 + k], sizeof(Frame)) == 0;
    if (!same && mismatches++ == 0) first = k;
  }
  EXPECT_EQ(mismatches, 0u) << "first at frame " << first << ": recorded "
                            << recorded[r0 + first].left << " " << recorded[r0 + first].right
                            << ", expected " << expected[e0 + first].left << " "
                            << expected[e0 + first].right;
}

}  // namespace live_program
