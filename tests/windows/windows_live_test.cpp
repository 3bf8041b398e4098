// The Windows programs on the real waveform audio service of Wine, through the private
// PulseAudio server of the tests: livefx.exe end to end with keys sent by send_keys.exe, and
// the stream thread alone in stream_probe.exe. This driver runs on Linux, where the pulse
// tools feed the signal and record what is played, and livefx-render gives what should be
// heard. The Windows build's CTest runs it with these in the environment:
//   LIVEFX_EXE, SEND_KEYS_EXE, STREAM_PROBE_EXE   the Windows programs
//   LIVEFX_RENDER                                 the Linux build's renderer
//   WINE_RUN                                      scripts/wine-run.sh (with WINEPREFIX set)
//   PULSE_SERVER                                  the private server (sound_server fixture)
//
// Wine's playback stream sometimes underruns inside its PulseAudio backend, which inserts
// silence or drops a few frames. The comparison therefore goes bit for bit between glitches and
// re-aligns after each; every frame of sound must match, and each glitch is reported.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "effects/stream_format.h"
#include "tests/support/sound_programs.h"
#include "tests/support/stereo_wav.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kRate = kSampleRate;
constexpr int kStopTimeoutMs = 5000;
constexpr int kNumpad1 = 0x61;  // VK_NUMPAD1
// Starting a Wine process (the key sender) and ending one (livefx.exe) each take a moment of
// their own on top of the program's stop.
constexpr int kWineProcessSlackMs = 1500;

using Frame = StereoFrame;

uint64_t Key(const Frame& f) {
  uint64_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}
bool Silent(const Frame& f) {
  return Key(f) == 0;
}
bool Same(const Frame& a, const Frame& b) {
  return Key(a) == Key(b);
}

const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Seeded noise on the left in the given stretches, never exactly zero, silence elsewhere; a
// different signal on the right that no effect may let through.
std::vector<Frame> MakeSignal(size_t frames, const std::vector<std::pair<size_t, size_t>>& sound,
                              uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(0.05f, 0.5f);
  std::vector<Frame> signal(frames, Frame{0.0f, 0.0f});
  for (const auto& [begin, end] : sound) {
    for (size_t k = begin; k < end; ++k) {
      const float magnitude = noise(rng);
      signal[k].left = (rng() & 1) ? magnitude : -magnitude;
      signal[k].right = 0.9f * std::sin(static_cast<float>(k) * 0.01f);
    }
  }
  return signal;
}

std::vector<Frame> Only(const std::vector<Frame>& signal, size_t begin, size_t end) {
  std::vector<Frame> part(signal.size(), Frame{0.0f, 0.0f});
  std::copy(signal.begin() + static_cast<long>(begin), signal.begin() + static_cast<long>(end),
            part.begin() + static_cast<long>(begin));
  return part;
}

// What livefx-render makes of the signal with the effect, through a WAV file.
std::vector<Frame> Render(const fs::path& dir, const char* effect,
                          const std::vector<Frame>& signal) {
  const fs::path in = dir / "render-in.wav";
  const fs::path out = dir / "render-out.wav";
  EXPECT_TRUE(WriteStereoWav(in, signal)) << sf_strerror(nullptr);
  const std::string command = std::string(Env("LIVEFX_RENDER")) + " --effect " + effect +
                              " --tail 1 " + in.string() + " " + out.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  int channels = 0;
  std::vector<Frame> frames = ReadStereoWav(out, channels);
  EXPECT_NE(channels, 0) << sf_strerror(nullptr);
  return frames;
}

// ---- processes --------------------------------------------------------------------------

std::vector<std::string> Wine(const std::string& program) {
  return {Env("WINE_RUN"), program};
}

std::string Capture(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  pclose(pipe);
  return text;
}

// How many recording and playback streams of the program the sound server holds.
std::pair<int, int> ServerStreams(const std::string& program) {
  const std::string name = "application.name = \"" + program + "\"";
  auto count = [&](const char* kind) {
    const std::string list = Capture(std::string("pactl list ") + kind + " 2>/dev/null");
    int n = 0;
    for (size_t at = list.find(name); at != std::string::npos; at = list.find(name, at + 1)) ++n;
    return n;
  };
  return {count("source-outputs"), count("sink-inputs")};
}

bool WaitForStreams(const std::string& program, std::pair<int, int> wanted, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (ServerStreams(program) == wanted) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

// Presses one key for the programs of the prefix; true when the sender took it.
bool PressKey(int virtualKey) {
  char key[8];
  std::snprintf(key, sizeof key, "0x%02X", virtualKey);
  std::vector<std::string> args = Wine(Env("SEND_KEYS_EXE"));
  args.push_back(key);
  const int status = Child(args).Wait(milliseconds(20000));
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// How livefx.exe ended after Escape: its wait status (-1: it had not ended, and was stopped)
// and the milliseconds from the key's sender starting to its end.
struct EscapeEnding {
  int status;
  long long stopMs;
};

EscapeEnding PressEscapeAndWait(Child& live) {
  const auto escapeAt = Clock::now();
  EXPECT_TRUE(PressKey(0x1B));
  const int status = live.Wait(milliseconds(kStopTimeoutMs + 2 * kWineProcessSlackMs + 2000));
  const auto stopMs = std::chrono::duration_cast<milliseconds>(Clock::now() - escapeAt).count();
  if (status == -1) live.Stop();
  return {status, static_cast<long long>(stopMs)};
}

// ---- comparison between glitches --------------------------------------------------------

// A stretch of the recording that one effect made: what it must be, frame for frame.
struct Expected {
  std::string name;
  std::vector<Frame> frames;
};

struct Glitch {
  size_t at;           // recorded frame where the sound went on after the glitch
  long droppedFrames;  // > 0: frames missing; < 0: silence inserted
};

struct Comparison {
  std::vector<size_t> matched;     // sounding frames matched, per expected stretch
  std::vector<size_t> firstMatch;  // recorded frame of each stretch's first match
  size_t unmatched = 0;            // sounding frames that match nothing: wrong bits
  size_t firstUnmatched = 0;
  std::vector<Glitch> glitches;
};

// Walks the recording: while a match lasts, recorded and expected frames advance together and
// must be bit-equal; after a break (silence or a jump), the next sounding frame is looked up
// in all stretches and the match goes on from where its next frames agree. A new match in the
// same stretch is a glitch, with the frames dropped or inserted; in another stretch it is the
// change of effect.
Comparison Compare(const std::vector<Frame>& recorded, const std::vector<Expected>& expected) {
  constexpr size_t kWindow = 16;
  std::unordered_multimap<uint64_t, std::pair<size_t, size_t>> index;
  for (size_t s = 0; s < expected.size(); ++s) {
    for (size_t k = 0; k < expected[s].frames.size(); ++k) {
      if (!Silent(expected[s].frames[k]))
        index.emplace(Key(expected[s].frames[k]), std::make_pair(s, k));
    }
  }
  Comparison c;
  c.matched.assign(expected.size(), 0);
  c.firstMatch.assign(expected.size(), SIZE_MAX);
  size_t current = SIZE_MAX;  // the stretch of the match, SIZE_MAX between matches
  size_t e = 0;
  size_t last = SIZE_MAX;
  size_t breakRecorded = 0;
  size_t breakExpected = 0;
  for (size_t r = 0; r < recorded.size();) {
    if (current != SIZE_MAX && e < expected[current].frames.size() &&
        Same(recorded[r], expected[current].frames[e])) {
      if (!Silent(recorded[r])) {
        ++c.matched[current];
        c.firstMatch[current] = std::min(c.firstMatch[current], r);
      }
      ++r;
      ++e;
      continue;
    }
    if (current != SIZE_MAX) {
      last = current;
      breakRecorded = r;
      breakExpected = e;
      current = SIZE_MAX;
    }
    if (Silent(recorded[r])) {
      ++r;
      continue;
    }
    size_t run = 0;
    while (run < kWindow && r + run < recorded.size() && !Silent(recorded[r + run])) ++run;
    const auto [first, end] = index.equal_range(Key(recorded[r]));
    for (auto it = first; it != end && current == SIZE_MAX; ++it) {
      const auto [s, k] = it->second;
      if (k + run > expected[s].frames.size()) continue;
      bool agree = true;
      for (size_t j = 0; j < run && agree; ++j)
        agree = Same(recorded[r + j], expected[s].frames[k + j]);
      if (!agree) continue;
      current = s;
      e = k;
    }
    if (current == SIZE_MAX) {
      if (c.unmatched++ == 0) c.firstUnmatched = r;
      ++r;
      continue;
    }
    if (current == last) {
      const long dropped =
          static_cast<long>(e - breakExpected) - static_cast<long>(r - breakRecorded);
      // Equal advances mean sound replaced by silence: a glitch too, of that many frames.
      c.glitches.push_back(
          Glitch{r, dropped != 0 ? dropped : -static_cast<long>(r - breakRecorded)});
    }
  }
  return c;
}

std::string Describe(const Comparison& c, const std::vector<Expected>& expected) {
  std::string text;
  for (size_t s = 0; s < expected.size(); ++s) {
    text += expected[s].name + ": " + std::to_string(c.matched[s]) + " frames matched; ";
  }
  text += std::to_string(c.unmatched) + " sounding frames unmatched; " +
          std::to_string(c.glitches.size()) + " glitches";
  for (const Glitch& g : c.glitches) {
    text += g.droppedFrames > 0 ? " [" + std::to_string(g.droppedFrames) + " dropped"
                                : " [" + std::to_string(-g.droppedFrames) + " inserted";
    text += " at " + std::to_string(g.at) + "]";
  }
  return text;
}

// ---- the tests --------------------------------------------------------------------------

class WindowsLive : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"LIVEFX_EXE", "SEND_KEYS_EXE", "STREAM_PROBE_EXE", "LIVEFX_RENDER",
                             "WINE_RUN", "PULSE_SERVER"}) {
      ASSERT_STRNE(Env(name), "") << name
                                  << " is not set: run this through the Windows build's CTest";
    }
    dir_ = fs::temp_directory_path() / ("livefx-windows-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  // LIVEFX_WINDOWS_KEEP keeps the run's files (recording, the programs' output) for a look.
  void TearDown() override {
    if (std::getenv("LIVEFX_WINDOWS_KEEP") != nullptr) {
      std::printf("files kept in %s\n", dir_.c_str());
    } else {
      fs::remove_all(dir_);
    }
  }

  static size_t Seconds(double s) { return static_cast<size_t>(s * kRate); }

  fs::path dir_;
};

// The banner comes first, ended by CR LF as a Windows console program writes it, then readout
// lines "%3.4f %3.4f\r" and nothing else. Returns the number of readout lines.
size_t CheckConsole(const std::string& out) {
  const std::string banner = "Key1:Reverb, Key2:Delay, Key3:Normal\r\n";
  EXPECT_EQ(out.compare(0, banner.size(), banner), 0) << out.substr(0, 80);
  if (out.compare(0, banner.size(), banner) != 0) return 0;
  const std::string rest = out.substr(banner.size());
  static const std::regex readout(R"(\d+\.\d{4} \d+\.\d{4}\r)");
  const size_t lines = static_cast<size_t>(std::distance(
      std::sregex_iterator(rest.begin(), rest.end(), readout), std::sregex_iterator()));
  EXPECT_EQ(std::regex_replace(rest, readout, ""), "") << "other console output";
  return lines;
}

TEST_F(WindowsLive, KeysThreeTwoEscapePlayReverbNormalAndDelayAsTheRendererMakesThem) {
  // Three stretches of noise with silence between them; each key goes down in the middle of a
  // silence, so that a whole stretch passes through one effect.
  const size_t lead = Seconds(0.2);
  const size_t part = Seconds(3.0);
  const size_t gap = Seconds(2.0);
  const size_t a = lead, b = a + part + gap, c = b + part + gap;
  const std::vector<Frame> signal =
      MakeSignal(c + part + Seconds(1.0), {{a, a + part}, {b, b + part}, {c, c + part}}, 20261218);
  WriteRaw(dir_ / "signal.raw", signal);
  std::vector<Frame> normal(signal.size() + Seconds(1.0), Frame{0.0f, 0.0f});
  for (size_t k = 0; k < signal.size(); ++k) normal[k] = Frame{signal[k].left, signal[k].left};
  const std::vector<Expected> expected = {
      {"Reverb", Render(dir_, "reverb", Only(signal, a, a + part))},
      {"Normal", normal},
      {"Delay", Render(dir_, "delay", Only(signal, c, c + part))},
  };

  const fs::path recording = dir_ / "recording.raw";
  Child recorder(PulseArgs("parec", "livefx_out.monitor"), {{}, recording, {}});
  Child live(Wine(Env("LIVEFX_EXE")), {{}, dir_ / "out.txt", dir_ / "err.txt"});
  ASSERT_TRUE(WaitForStreams("livefx.exe", {1, 1}, milliseconds(20000)))
      << "livefx.exe did not open both devices; standard error: " << ReadText(dir_ / "err.txt");
  std::this_thread::sleep_for(milliseconds(300));

  const auto start = Clock::now();
  Child player(PulseArgs("pacat", "livefx_in"), {dir_ / "signal.raw", {}, {}});
  auto at = [&](size_t frame) { return start + milliseconds(frame * 1000 / kRate); };
  std::this_thread::sleep_until(at(a + part + gap / 2));
  EXPECT_TRUE(PressKey('3'));
  // The keypad's 1 is not the key 1: Normal goes on through the whole stretch.
  std::this_thread::sleep_until(at(b + part / 2));
  EXPECT_TRUE(PressKey(kNumpad1));
  std::this_thread::sleep_until(at(b + part + gap / 2));
  EXPECT_TRUE(PressKey('2'));
  EXPECT_NE(player.Wait(milliseconds(20000)), -1) << "pacat did not finish";
  // A redirected standard output is buffered by the runtime and may end inside a line.
  std::string soFar = ReadText(dir_ / "out.txt");
  soFar.erase(soFar.find_last_of('\r') + 1);
  const size_t readoutsBeforeEscape = CheckConsole(soFar);

  const auto [status, stopMs] = PressEscapeAndWait(live);
  recorder.Stop();
  ASSERT_NE(status, -1) << "livefx.exe did not end after Escape";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_LT(stopMs, kStopTimeoutMs + kWineProcessSlackMs);
  std::printf("livefx.exe ended %lld ms after the Escape key sender started\n", stopMs);

  EXPECT_GT(readoutsBeforeEscape, 100u) << "no readout lines while the sound flowed";
  EXPECT_GT(CheckConsole(ReadText(dir_ / "out.txt")), 43u * 10);
  EXPECT_EQ(ReadText(dir_ / "err.txt"), "") << "a healthy run reports nothing";

  const Comparison result = Compare(ReadRaw(recording), expected);
  const std::string summary = Describe(result, expected);
  std::printf("%s\n", summary.c_str());
  RecordProperty("glitches", static_cast<int>(result.glitches.size()));
  EXPECT_EQ(result.unmatched, 0u) << "wrong bits from recorded frame " << result.firstUnmatched
                                  << "; " << summary;
  for (size_t s = 0; s < expected.size(); ++s) {
    EXPECT_GT(result.matched[s], part * 8 / 10)
        << expected[s].name << " was not heard; " << summary;
  }
  EXPECT_LT(result.firstMatch[0], result.firstMatch[1]) << summary;
  EXPECT_LT(result.firstMatch[1], result.firstMatch[2]) << summary;
}

// Standard output a pipe that nobody reads: once it is full, every write to it waits for good.
// The readout lines wait with it; the sound and the stop do not.
TEST_F(WindowsLive, AStandardOutputThatNobodyReadsHoldsUpNeitherTheSoundNorTheStop) {
  const size_t lead = Seconds(0.2);
  const size_t part = Seconds(3.0);
  const std::vector<Frame> signal =
      MakeSignal(lead + part + Seconds(0.5), {{lead, lead + part}}, 9);
  WriteRaw(dir_ / "signal.raw", signal);
  std::vector<Frame> normal(signal.size(), Frame{0.0f, 0.0f});
  for (size_t k = 0; k < signal.size(); ++k) normal[k] = Frame{signal[k].left, signal[k].left};
  const std::vector<Expected> expected = {{"Normal", normal}};

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // The smallest pipe, which the readout fills within seconds.
  const int capacity = fcntl(out[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  const fs::path recording = dir_ / "recording.raw";
  Child recorder(PulseArgs("parec", "livefx_out.monitor"), {{}, recording, {}});
  Redirect r{{}, {}, dir_ / "err.txt"};
  r.outPipe = out[1];
  Child live(Wine(Env("LIVEFX_EXE")), r);
  close(out[1]);
  ASSERT_TRUE(WaitForStreams("livefx.exe", {1, 1}, milliseconds(20000)))
      << ReadText(dir_ / "err.txt");
  EXPECT_TRUE(PressKey('3'));
  // About 600 bytes of readout a second: within 20 s more than the pipe and the runtime's
  // buffer of standard output (4 KB each) hold, so the writer then waits on the pipe for good.
  std::this_thread::sleep_for(milliseconds(20000));
  int waiting = 0;
  ioctl(out[0], FIONREAD, &waiting);
  EXPECT_GT(waiting, 0) << "no readout reached the pipe";
  EXPECT_LE(waiting, capacity);

  Child player(PulseArgs("pacat", "livefx_in"), {dir_ / "signal.raw", {}, {}});
  EXPECT_NE(player.Wait(milliseconds(20000)), -1) << "pacat did not finish";
  std::this_thread::sleep_for(milliseconds(500));
  const auto [status, stopMs] = PressEscapeAndWait(live);
  recorder.Stop();
  close(out[0]);
  ASSERT_NE(status, -1) << "livefx.exe did not end after Escape with its output stuck";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_LT(stopMs, kStopTimeoutMs + kWineProcessSlackMs);
  std::printf("livefx.exe ended %lld ms after the Escape key sender started\n", stopMs);

  const Comparison result = Compare(ReadRaw(recording), expected);
  const std::string summary = Describe(result, expected);
  std::printf("%s\n", summary.c_str());
  EXPECT_EQ(result.unmatched, 0u) << summary;
  EXPECT_GT(result.matched[0], part * 8 / 10) << "the sound stopped with the console; " << summary;
}

// Standard output a pipe that is full before the program starts: the banner waits, but the
// sound starts and Escape ends the program.
TEST_F(WindowsLive, AStandardOutputFullFromTheStartHoldsUpNeitherTheSoundNorTheEnd) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_GT(fcntl(out[1], F_SETPIPE_SZ, 4096), 0);
  const int flags = fcntl(out[1], F_GETFL);
  fcntl(out[1], F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(512, 'x');
  while (write(out[1], chunk.data(), chunk.size()) > 0) {
  }
  fcntl(out[1], F_SETFL, flags);
  Redirect r{{}, {}, dir_ / "err.txt"};
  r.outPipe = out[1];
  Child live(Wine(Env("LIVEFX_EXE")), r);
  close(out[1]);
  EXPECT_TRUE(WaitForStreams("livefx.exe", {1, 1}, milliseconds(20000)))
      << "the sound did not start; " << ReadText(dir_ / "err.txt");
  const auto [status, stopMs] = PressEscapeAndWait(live);
  close(out[0]);
  ASSERT_NE(status, -1) << "livefx.exe did not answer Escape";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_LT(stopMs, kStopTimeoutMs + kWineProcessSlackMs);
}

// --help and --version into a pipe whose reader has gone: status 1 with the system's reason.
TEST_F(WindowsLive, HelpAndVersionIntoAPipeWithNoReaderSayBrokenPipe) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    std::vector<std::string> args = Wine(Env("LIVEFX_EXE"));
    args.push_back(option);
    Redirect r{{}, {}, dir_ / "err.txt"};
    r.outPipe = ends[1];
    Child program(args, r);
    close(ends[1]);
    const int status = program.Wait(milliseconds(20000));
    if (status == -1) program.Stop();
    ASSERT_TRUE(status != -1 && WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadText(dir_ / "err.txt"),
              "livefx: writing to standard output failed: Broken pipe\r\n");
  }
}

// Windows starts a program whose standard output is closed without that handle at all: what it
// would print goes nowhere, and the program ends as if it had printed it.
TEST_F(WindowsLive, WithoutAStandardOutputHandleHelpVersionAndTheListGoNowhereWithoutAnError) {
  // Wine's drive Z: is the root of the Linux file system.
  std::string exe = "Z:" + std::string(Env("LIVEFX_EXE"));
  std::replace(exe.begin(), exe.end(), '/', '\\');
  for (const char* option : {"--help", "--version", "--list-devices"}) {
    SCOPED_TRACE(option);
    std::vector<std::string> args = Wine(Env("WITHOUT_STDOUT_EXE"));
    args.push_back("\"" + exe + "\" " + option);
    Child program(args, {{}, dir_ / "out.txt", dir_ / "err.txt"});
    const int status = program.Wait(milliseconds(20000));
    if (status == -1) program.Stop();
    ASSERT_TRUE(status != -1 && WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText(dir_ / "err.txt");
    EXPECT_EQ(ReadText(dir_ / "out.txt"), "");
  }
}

// The waveform devices by number, the defaults marked; a number or name that no device has is
// one line and status 2, before any sound starts.
TEST_F(WindowsLive, ListDevicesNumbersTheDevicesAndAnUnknownOneIsAUsageError) {
  auto run = [&](const std::vector<std::string>& options) {
    std::vector<std::string> args = Wine(Env("LIVEFX_EXE"));
    args.insert(args.end(), options.begin(), options.end());
    Child program(args, {{}, dir_ / "out.txt", dir_ / "err.txt"});
    const int status = program.Wait(milliseconds(20000));
    if (status == -1) program.Stop();
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(run({"--list-devices"}), 0);
  const std::string list = ReadText(dir_ / "out.txt");
  EXPECT_EQ(list.rfind("in  * default: ", 0), 0u) << list;
  EXPECT_NE(list.find("\nin    0: "), std::string::npos) << list;
  EXPECT_NE(list.find("\nout * default: "), std::string::npos) << list;
  EXPECT_NE(list.find("\nout   0: "), std::string::npos) << list;
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--input", "99"}, {"--output=no such device"}}) {
    EXPECT_EQ(run(options), 2) << options[0];
    const std::string errors = ReadText(dir_ / "err.txt");
    EXPECT_EQ(errors.rfind("livefx: no ", 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(ReadText(dir_ / "out.txt"), "") << "no banner before the error";
  }
  // The test server's two sinks have the same description: a name that both have is refused,
  // not taken as the first.
  EXPECT_EQ(run({"--output", "null output"}), 2);
  const std::string errors = ReadText(dir_ / "err.txt");
  EXPECT_NE(errors.find(" are both named 'null output': choose one by its number"),
            std::string::npos)
      << errors;
}

TEST_F(WindowsLive, WithNoSoundServerTheDevicesAreNamedAndEscapeStillEnds) {
  // A socket that nobody serves; the server is named, so no client starts one of its own.
  const std::string server = Env("PULSE_SERVER");
  setenv("PULSE_SERVER", ("unix:" + (dir_ / "no-server").string()).c_str(), 1);
  Child live(Wine(Env("LIVEFX_EXE")), {{}, dir_ / "out.txt", dir_ / "err.txt"});
  setenv("PULSE_SERVER", server.c_str(), 1);
  // Both lines are in the file while livefx.exe runs: standard error on a file is buffered by
  // the C runtime, and a message held there would come only at the end.
  const char* lines[] = {"livefx: the default recording device did not open",
                         "livefx: the default playback device did not open"};
  auto bothSaid = [&] {
    const std::string errors = ReadText(dir_ / "err.txt");
    return errors.find(lines[0]) != std::string::npos && errors.find(lines[1]) != std::string::npos;
  };
  const auto deadline = Clock::now() + milliseconds(20000);
  while (!bothSaid() && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(50));
  EXPECT_TRUE(bothSaid()) << "not said while running: " << ReadText(dir_ / "err.txt");
  EXPECT_TRUE(PressKey('2'));
  const auto [status, stopMs] = PressEscapeAndWait(live);
  ASSERT_NE(status, -1) << "livefx.exe did not answer Escape";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_LT(stopMs, kStopTimeoutMs + kWineProcessSlackMs);
  EXPECT_TRUE(bothSaid()) << ReadText(dir_ / "err.txt");
  EXPECT_EQ(ReadText(dir_ / "out.txt"), "Key1:Reverb, Key2:Delay, Key3:Normal\r\n")
      << "no block, no readout";
}

// The probe's "probe: WORD ..." lines from its standard error.
std::vector<long> ProbeLine(const std::string& errors, const std::string& word) {
  std::vector<long> values;
  const size_t at = errors.find("probe: " + word);
  if (at == std::string::npos) return values;
  std::string line = errors.substr(at + 7 + word.size());
  line = line.substr(0, line.find('\n'));
  char* p = line.data();
  for (char* end; (void)(end = nullptr), *p != '\0'; p = end) {
    const long v = std::strtol(p, &end, 10);
    if (end == p) break;
    values.push_back(v);
  }
  return values;
}

TEST_F(WindowsLive, TheStreamThreadPlaysTheEffectsOutputAndStopsWithEverythingReleased) {
  // LIVEFX_STREAM_SECONDS makes a longer run, for counting glitches (bench/wine_glitches.sh).
  const double seconds =
      std::getenv("LIVEFX_STREAM_SECONDS") ? std::atof(Env("LIVEFX_STREAM_SECONDS")) : 4.0;
  const size_t lead = Seconds(0.2);
  const size_t part = Seconds(seconds);
  const std::vector<Frame> signal =
      MakeSignal(lead + part + Seconds(0.5), {{lead, lead + part}}, 7);
  WriteRaw(dir_ / "signal.raw", signal);
  const std::vector<Expected> expected = {{"Reverb", Render(dir_, "reverb", signal)}};

  int commands[2];
  ASSERT_EQ(pipe(commands), 0);
  const fs::path errors = dir_ / "err.txt";
  const fs::path recording = dir_ / "recording.raw";
  Child recorder(PulseArgs("parec", "livefx_out.monitor"), {{}, recording, {}});
  Redirect r{{}, dir_ / "out.txt", errors, commands[0]};
  Child probe(Wine(Env("STREAM_PROBE_EXE")), r);
  close(commands[0]);
  auto send = [&](const char* command) {
    EXPECT_GT(write(commands[1], command, std::strlen(command)), 0);
  };
  auto waitForLine = [&](const char* text) {
    const auto deadline = Clock::now() + milliseconds(20000);
    while (Clock::now() < deadline) {
      if (ReadText(errors).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  };
  EXPECT_TRUE(waitForLine("probe: first block")) << ReadText(errors);
  EXPECT_EQ(ServerStreams("stream_probe.exe"), std::make_pair(1, 1));
  std::this_thread::sleep_for(milliseconds(300));
  Child player(PulseArgs("pacat", "livefx_in"), {dir_ / "signal.raw", {}, {}});
  EXPECT_NE(player.Wait(milliseconds(static_cast<long>(seconds * 1000) + 20000)), -1)
      << "pacat did not finish";
  std::this_thread::sleep_for(milliseconds(500));

  send("stop\n");
  EXPECT_TRUE(waitForLine("probe: waiting")) << ReadText(errors);
  // The process still lives: whatever it held of the server is gone with the close alone.
  const std::pair<int, int> left = ServerStreams("stream_probe.exe");
  send("exit\n");
  close(commands[1]);
  const int status = probe.Wait(milliseconds(10000));
  if (status == -1) probe.Stop();
  recorder.Stop();
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::string text = ReadText(errors);
  const std::vector<long> stopped = ProbeLine(text, "stopped");
  ASSERT_EQ(stopped.size(), 2u) << text;
  EXPECT_EQ(stopped[1], 1) << "the stream thread had not ended when StopStream returned";
  EXPECT_LT(stopped[0], kStopTimeoutMs) << text;
  std::printf("StopStream took %ld ms\n", stopped[0]);
  const std::vector<long> queue = ProbeLine(text, "queue");
  if (queue.size() == 3) {
    std::printf("blocks held by the player at each write: min %ld, median %ld, max %ld\n", queue[0],
                queue[1], queue[2]);
  }
  const std::vector<long> trace = ProbeLine(text, "trace");
  ASSERT_EQ(trace.size(), 9u) << text;
  EXPECT_EQ(trace[0], 1) << "recording device opened";
  EXPECT_EQ(trace[1], 1) << "playback device opened";
  EXPECT_EQ(trace[2], 1) << "recording device closed";
  EXPECT_EQ(trace[3], 1) << "playback device closed";
  EXPECT_EQ(trace[4], 8) << "headers prepared: four per direction";
  EXPECT_EQ(trace[5], 8) << "headers unprepared by the service without complaint";
  EXPECT_EQ(trace[6], 0) << "headers still prepared";
  EXPECT_EQ(trace[7], 0) << "calls on a device after its close";
  EXPECT_GT(trace[8], static_cast<long>(part / 1024)) << "blocks handled";
  EXPECT_EQ(left, std::make_pair(0, 0)) << "streams left on the server after the stop";

  const Comparison result = Compare(ReadRaw(recording), expected);
  const std::string summary = Describe(result, expected);
  std::printf("%s\n", summary.c_str());
  std::printf("glitches: %zu in %.1f s\n", result.glitches.size(), seconds);
  EXPECT_EQ(result.unmatched, 0u) << "wrong bits from recorded frame " << result.firstUnmatched
                                  << "; " << summary;
  EXPECT_GT(result.matched[0], part * 9 / 10) << summary;
}

}  // namespace
