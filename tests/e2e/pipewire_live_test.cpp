// livefx on the PipeWire desktop: a private D-Bus, PipeWire and WirePlumber session with ALSA's
// default device going through PipeWire's ALSA plugin (scripts/pipewire-server.sh), as on a
// Debian, Ubuntu or Fedora desktop. The known signal is played into the virtual source
// livefx_in (the default source) and what livefx plays is recorded from the null sink
// livefx_out (the default sink). The session is started once for the suite; one test restarts
// it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/live_program.h"
#include "tests/support/sound_programs.h"

namespace {

using namespace live_program;

std::string Script(const std::string& command) {
  return "bash " LIVEFX_PIPEWIRE_SCRIPT " " + command + " " LIVEFX_PIPEWIRE_DIR;
}

// Starts the session and takes its client environment; false when it does not start.
bool StartSession() {
  FILE* pipe = popen(Script("start 2>&1").c_str(), "r");
  if (pipe == nullptr) return false;
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  if (pclose(pipe) != 0) {
    std::fprintf(stderr, "%s", text.c_str());
    return false;
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find('=');
    if (at != std::string::npos) setenv(line.substr(0, at).c_str(), line.c_str() + at + 1, 1);
  }
  // PipeWire's plugin is ALSA's default here; the PulseAudio tools are not used.
  unsetenv("PULSE_SERVER");
  return true;
}

void StopSession() {
  std::system(Script(">/dev/null 2>&1 stop").c_str());
}

class PipeWireDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { started_ = StartSession(); }
  static void TearDownTestSuite() { StopSession(); }

  void SetUp() override {
    ASSERT_TRUE(started_) << "the PipeWire session did not start";
    dir_ = fs::temp_directory_path() / ("livefx-pipewire-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    signal_ = MakeSignal();
    // A second of silence after the signal: pw-play leaves out the last part of a period at
    // its end.
    std::vector<Frame> fed = signal_;
    fed.resize(fed.size() + kSampleRate, Frame{0.0f, 0.0f});
    WriteWav(dir_ / "fed.wav", fed);
  }
  void TearDown() override {
    children_.clear();
    fs::remove_all(dir_);
  }

  // Plays the file into livefx_in. WirePlumber links a player to sinks only, so the player's
  // ports are linked to the virtual source by hand. With `latencyMs`, the player asks for that
  // much latency, and the graph then runs in periods as long as PipeWire allows.
  Child& Feed(const fs::path& file, int latencyMs = 0) {
    std::vector<std::string> args{"pw-play", "-P",
                                  "{ node.autoconnect = false node.name = livefx_feed }"};
    if (latencyMs > 0) args.push_back("--latency=" + std::to_string(latencyMs) + "ms");
    args.push_back(file.string());
    children_.push_back(std::make_unique<Child>(args));
    Child& player = *children_.back();
    const bool linked = PollUntil(
        [] {
          return std::system("pw-link livefx_feed:output_FL livefx_in:input_FL >/dev/null 2>&1") ==
                 0;
        },
        milliseconds(2000));
    EXPECT_TRUE(linked) << "the player's ports did not show";
    if (linked) {
      EXPECT_EQ(std::system("pw-link livefx_feed:output_FR livefx_in:input_FR"), 0);
    }
    return player;
  }
  Child& Record(const fs::path& file) {
    children_.push_back(std::make_unique<Child>(std::vector<std::string>{
        "pw-record", "--target", "livefx_out", "-P", "{ stream.capture.sink = true }", "--rate",
        std::to_string(kSampleRate), "--channels", "2", "--format", "f32", file.string()}));
    return *children_.back();
  }
  // SIGINT makes the recorder finish its file.
  static void EndRecording(Child& recorder) {
    recorder.Signal(SIGINT);
    recorder.Wait(milliseconds(5000));
  }

  static bool started_;
  fs::path dir_;
  std::vector<Frame> signal_;
  std::vector<std::unique_ptr<Child>> children_;
};

bool PipeWireDesktop::started_ = false;

struct EffectCase {
  const char* name;
  const char* keys;
  const char* rendered;  // livefx-render's effect, or null for the plain copy of the left input
};

void PrintTo(const EffectCase& c, std::ostream* os) {
  *os << c.name;
}

class PipeWireEffects : public PipeWireDesktop, public ::testing::WithParamInterface<EffectCase> {};

// Bit for bit what the renderer makes, with nothing on standard error (no xrun, no loss).
TEST_P(PipeWireEffects, PlaysWhatTheRendererMakesBitForBit) {
  const EffectCase& c = GetParam();
  LiveProgram live(dir_ / "errors.txt");
  ASSERT_TRUE(live.WaitForOutput(10, milliseconds(5000))) << live.Output();
  if (c.keys[0] != '\0') live.Type(c.keys);
  std::this_thread::sleep_for(milliseconds(300));
  Child& recorder = Record(dir_ / "recording.wav");
  std::this_thread::sleep_for(milliseconds(300));
  Child& player = Feed(dir_ / "fed.wav");
  EXPECT_NE(player.Wait(milliseconds(10000)), -1) << "pw-play did not finish";
  std::this_thread::sleep_for(milliseconds(500));
  EndRecording(recorder);
  live.Type("\x1b");
  const int status = live.Wait(milliseconds(7000));
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadText(dir_ / "errors.txt"), "");

  std::vector<Frame> expected;
  if (c.rendered != nullptr) {
    expected = RenderSignal(dir_, c.rendered, signal_);
  } else {
    expected.assign(signal_.size() + kComparedTailFrames, Frame{0.0f, 0.0f});
    for (size_t k = 0; k < signal_.size(); ++k) {
      expected[k] = Frame{signal_[k].left, signal_[k].left};
    }
  }
  ExpectSameSound(ReadWav(dir_ / "recording.wav"), expected);
}

INSTANTIATE_TEST_SUITE_P(Effects, PipeWireEffects,
                         ::testing::Values(EffectCase{"Reverb", "", "reverb"},
                                           EffectCase{"Delay", "2", "delay"},
                                           EffectCase{"Normal", "3", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// A player that asks for 2 s of latency makes the graph run in its longest periods: the
// recording device delivers in chunks, and livefx keeps its sound without a word.
TEST_F(PipeWireDesktop, AChunkyPlayerKeepsTheSound) {
  std::vector<Frame> tone(6 * kSampleRate);
  for (size_t k = 0; k < tone.size(); ++k) {
    const float v = static_cast<float>(0.25 * std::sin(2 * M_PI * 440.0 * k / kSampleRate));
    tone[k] = Frame{v, v};
  }
  WriteWav(dir_ / "tone.wav", tone);
  LiveProgram live(dir_ / "errors.txt");
  ASSERT_TRUE(live.WaitForOutput(5, milliseconds(5000))) << live.Output();
  Child& recorder = Record(dir_ / "recording.wav");
  Feed(dir_ / "tone.wav", 2000);
  std::this_thread::sleep_for(milliseconds(5000));
  EndRecording(recorder);
  live.Type("\x1b");
  EXPECT_NE(live.Wait(milliseconds(7000)), -1);
  const std::string errors = ReadText(dir_ / "errors.txt");
  EXPECT_EQ(errors.find("failed"), std::string::npos) << errors;
  const std::vector<bool> windows = Sounding(ReadWav(dir_ / "recording.wav"));
  const auto first = std::find(windows.begin(), windows.end(), true);
  ASSERT_NE(first, windows.end()) << "nothing was played";
  EXPECT_LE(first - windows.begin(), 6) << Show(windows);
  EXPECT_TRUE(std::all_of(first, windows.end() - 2, [](bool w) { return w; })) << Show(windows);
}

// The whole session restarts (as on an update): each device says once that it failed and once
// that it is back, and the sound is back within 2 s of the new session.
TEST_F(PipeWireDesktop, ASessionThatRestartsBringsTheSoundBack) {
  LiveProgram live(dir_ / "errors.txt");
  ASSERT_TRUE(live.WaitForOutput(5, milliseconds(5000))) << live.Output();
  StopSession();
  std::this_thread::sleep_for(milliseconds(1000));
  ASSERT_TRUE(StartSession());
  Child& recorder = Record(dir_ / "recording.wav");
  std::vector<Frame> fed;
  for (int k = 0; k < 4; ++k) fed.insert(fed.end(), signal_.begin(), signal_.end());
  WriteWav(dir_ / "long.wav", fed);
  Feed(dir_ / "long.wav");
  std::this_thread::sleep_for(milliseconds(4000));
  EndRecording(recorder);
  live.Type("\x1b");
  EXPECT_NE(live.Wait(milliseconds(7000)), -1);
  const std::string errors = ReadText(dir_ / "errors.txt");
  for (const char* direction : {"recording", "playback"}) {
    const std::string failed = std::string("the default ") + direction + " device failed";
    const std::string back = std::string("the default ") + direction + " device is back";
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n') >= 4, true) << errors;
    EXPECT_NE(errors.find(failed), std::string::npos) << errors;
    EXPECT_EQ(errors.find(failed), errors.rfind(failed)) << "said twice: " << errors;
    EXPECT_NE(errors.find(back), std::string::npos) << errors;
    EXPECT_EQ(errors.find(back), errors.rfind(back)) << "said twice: " << errors;
  }
  const std::vector<bool> windows = Sounding(ReadWav(dir_ / "recording.wav"));
  const auto first = std::find(windows.begin(), windows.end(), true);
  ASSERT_NE(first, windows.end()) << "the sound did not come back";
  EXPECT_LE(first - windows.begin(), 4) << "not back within 2 s: " << Show(windows);
}

}  // namespace
