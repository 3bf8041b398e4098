// livefx on devices that come and go, on a private PulseAudio server of each test's own (the
// tests stop, kill and restart it): a tone is played into livefx_in (or into a sink of its own
// whose monitor is the default source), livefx runs with its input on /dev/null and is ended
// with SIGTERM, and livefx_out.monitor is recorded. What livefx plays is judged in half-second
// windows: a window sounds when its loudest sample is well above the silence.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "effects/stream_format.h"
#include "tests/support/sound_programs.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::vector<StereoFrame> Tone(double seconds) {
  std::vector<StereoFrame> frames(static_cast<size_t>(seconds * kSampleRate));
  for (size_t k = 0; k < frames.size(); ++k) {
    const float v = static_cast<float>(0.25 * std::sin(2 * M_PI * 440.0 * k / kSampleRate));
    frames[k] = StereoFrame{v, v};
  }
  return frames;
}

// A click (kClickFrames samples of 0.5) every kClickPeriod frames, on both channels.
constexpr size_t kClickPeriod = kSampleRate / 2;
constexpr size_t kClickFrames = 32;
std::vector<StereoFrame> Clicks(double seconds) {
  std::vector<StereoFrame> frames(static_cast<size_t>(seconds * kSampleRate));
  for (size_t k = 0; k < frames.size(); ++k) {
    const float v = k % kClickPeriod < kClickFrames ? 0.5f : 0.0f;
    frames[k] = StereoFrame{v, v};
  }
  return frames;
}

// Where each click starts in a recording of livefx's Normal, in frames; a click starts where a
// sample above half the click's level follows a stretch of silence.
std::vector<size_t> ClickStarts(const std::vector<StereoFrame>& frames) {
  std::vector<size_t> starts;
  size_t quiet = 0;
  for (size_t k = 0; k < frames.size(); ++k) {
    const float v = std::fabs(frames[k].right);
    if (v > 0.25f && quiet >= kClickPeriod / 4) starts.push_back(k);
    quiet = v > 0.0f ? 0 : quiet + 1;
  }
  return starts;
}

// Lines of `text` that contain `part`.
int Lines(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class DeviceLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("livefx-loss-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    server_ = (dir_ / "server").string();
    previous_ = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
    ASSERT_TRUE(Server("start"));
    setenv("PULSE_SERVER", ("unix:" + server_ + "/native").c_str(), 1);
    setenv("PULSE_COOKIE", (server_ + "/state/cookie").c_str(), 1);
    WriteRaw(dir_ / "tone.raw", Tone(30));
  }
  void TearDown() override {
    children_.clear();
    livefx_.reset();
    Server("stop");
    if (previous_.empty()) {
      unsetenv("PULSE_SERVER");
    } else {
      setenv("PULSE_SERVER", previous_.c_str(), 1);
    }
    unsetenv("PULSE_COOKIE");
    fs::remove_all(dir_);
  }

  bool Server(const std::string& command) {
    return std::system(
               ("bash " LIVEFX_SOUND_SCRIPT " " + command + " " + server_ + " >/dev/null 2>&1")
                   .c_str()) == 0;
  }
  pid_t ServerPid() { return std::atoi(ReadText(server_ + "/server.pid").c_str()); }

  void StartChild(const std::vector<std::string>& args, const Redirect& redirect = {}) {
    children_.push_back(std::make_unique<Child>(args, redirect));
  }
  // Plays `sound` (the tone) into `sink`; with an empty latency, at pacat's own (2 s).
  void Feed(const std::string& sink, const std::string& latency = "50",
            const std::string& sound = "tone.raw") {
    std::vector<std::string> args = PulseArgs("pacat", sink);
    args.erase(std::remove_if(args.begin(), args.end(),
                              [](const std::string& a) { return a.rfind("--latency", 0) == 0; }),
               args.end());
    if (!latency.empty()) args.push_back("--latency-msec=" + latency);
    StartChild(args, {dir_ / sound, {}, {}});
  }
  fs::path Record(const std::string& name) {
    const fs::path file = dir_ / name;
    StartChild(PulseArgs("parec", "livefx_out.monitor"), {{}, file, {}});
    return file;
  }
  // `settings`: NAME=value environment settings of livefx's own, given through env(1), which
  // runs livefx in its own process. `keys`: a file whose bytes are its key presses, or none.
  void StartLivefx(std::vector<std::string> options = {}, std::vector<std::string> settings = {},
                   const fs::path& keys = {}) {
    options.insert(options.begin(), LIVEFX_PATH);
    if (!settings.empty()) {
      settings.insert(settings.begin(), "env");
      options.insert(options.begin(), settings.begin(), settings.end());
    }
    livefx_ =
        std::make_unique<Child>(options, Redirect{keys, dir_ / "stdout.txt", dir_ / "stderr.txt"});
  }
  // Ends livefx with SIGTERM; its standard error.
  std::string EndLivefx() {
    livefx_->Signal(SIGTERM);
    const int status = livefx_->Wait(milliseconds(7000));
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status;
    return ReadText(dir_ / "stderr.txt");
  }
  void EndChildren() { children_.clear(); }
  // The tone into livefx_in and livefx's sound into `recording` (in dir_) for 4 s, then livefx
  // and the players ended: livefx's standard error.
  std::string FeedRecordAndEnd(const fs::path& recording) {
    Feed("livefx_in");
    Record(recording.filename().string());
    Sleep(4000);
    const std::string errors = EndLivefx();
    EndChildren();
    return errors;
  }
  static void Sleep(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }

  fs::path dir_;
  std::string server_;
  std::string previous_;
  std::vector<std::unique_ptr<Child>> children_;
  std::unique_ptr<Child> livefx_;
};

// From the first sounding window on, every window sounds up to `end` windows from the end.
void ExpectSoundKept(const std::vector<bool>& windows, size_t end = 0) {
  const auto first = std::find(windows.begin(), windows.end(), true);
  ASSERT_NE(first, windows.end()) << "nothing was played";
  EXPECT_TRUE(std::all_of(first, windows.end() - end, [](bool w) { return w; })) << Show(windows);
}

// After a server came (again): each device said once that it `went` ("failed", "did not open")
// and once that it is back, and the recording sounds within 2 s and to its end.
void ExpectBackWithSound(const std::string& errors, const std::string& went,
                         const fs::path& recording) {
  for (const char* direction : {"recording", "playback"}) {
    const std::string device = std::string("the default ") + direction + " device ";
    EXPECT_EQ(Lines(errors, device + went), 1) << errors;
    EXPECT_EQ(Lines(errors, device + "is back"), 1) << errors;
  }
  const std::vector<bool> windows = Sounding(ReadRaw(recording));
  ASSERT_GE(windows.size(), 6u) << Show(windows);
  const auto first = std::find(windows.begin(), windows.end(), true);
  EXPECT_LE(first - windows.begin(), 4) << "no sound within 2 s of the server: " << Show(windows);
  ExpectSoundKept(windows, 1);
}

// A monitor that delivers in chunks, as a media player's does, is not a dead device.
class ChunkySource : public DeviceLoss, public ::testing::WithParamInterface<const char*> {};

TEST_P(ChunkySource, KeepsItsSoundAndNoLossIsSaid) {
  ASSERT_EQ(std::system("pactl load-module module-null-sink sink_name=feed rate=44100 "
                        "format=float32le channels=2 >/dev/null && "
                        "pactl set-default-source feed.monitor"),
            0);
  Feed("feed", GetParam());
  Sleep(500);
  const fs::path recording = Record("out.raw");
  StartLivefx();
  Sleep(5000);
  const std::string errors = EndLivefx();
  EndChildren();
  EXPECT_EQ(errors, "");
  const std::vector<bool> windows = Sounding(ReadRaw(recording));
  ExpectSoundKept(windows, 1);
  // The first sound within 3 s of the start: the monitor's first delivery takes up to 1.5 s.
  EXPECT_LE(std::find(windows.begin(), windows.end(), true) - windows.begin(), 6) << Show(windows);
}

INSTANTIATE_TEST_SUITE_P(PlayerLatency, ChunkySource, ::testing::Values("100", ""),
                         [](const auto& info) {
                           return std::string(info.param[0] ? "Ms" : "PacatsOwn") + info.param;
                         });

// A server may hold a new stream for a while before it plays it, as PipeWire does when its
// session manager links the stream late: the player fills the device's buffer and then waits
// for its first sound. That wait is no stall, and the device is not given up on: it plays from
// the end of the hold on (held_playback_pcm.cpp, a device that takes nothing for 1.5 s).
TEST_F(DeviceLoss, APlayerHeldBeforeItsFirstSoundIsNotCalledStalled) {
  constexpr int kHoldMs = 1500;
  constexpr int kRunMs = 4000;
  const fs::path home = dir_ / "home";
  const fs::path report = dir_ / "held.txt";
  fs::create_directories(home);
  {
    std::ofstream asoundrc(home / ".asoundrc");
    asoundrc << "pcm_type.held { lib \"" LIVEFX_HELD_PCM "\" }\n"
             << "pcm.held { type held hold_ms " << kHoldMs << " report \"" << report.string()
             << "\" }\n";
  }
  Feed("livefx_in");
  Sleep(300);
  StartLivefx({"--output", "held"}, {"HOME=" + home.string()});  // ALSA reads ~/.asoundrc
  Sleep(kRunMs);
  const std::string errors = EndLivefx();
  EndChildren();
  // No loss and no underrun; what piled up in the held buffer is left out after the hold, so that
  // the round trip comes back to the cushion's.
  EXPECT_EQ(Lines(errors, "livefx: "), Lines(errors, "late blocks left out")) << errors;
  // One instance of the device played, and it took what the time after its hold holds.
  const std::string taken = ReadText(report);
  ASSERT_EQ(Lines(taken, "taken "), 1) << taken;
  const double seconds = std::atof(taken.c_str() + taken.find(' ')) / kSampleRate;
  EXPECT_GT(seconds, 0.8 * (kRunMs - kHoldMs) / 1000.0) << taken;
}

// livefx stopped (SIGSTOP, then SIGCONT) for less and for more than the stream's own stall
// limit (3 s): no device is blamed for it.
class LivefxStopped : public DeviceLoss, public ::testing::WithParamInterface<int> {};

TEST_P(LivefxStopped, GoesOnWithSoundAndNoLoss) {
  const int stopMs = GetParam();
  Feed("livefx_in");
  Sleep(300);
  const fs::path recording = Record("out.raw");
  StartLivefx();
  Sleep(2000);
  livefx_->Signal(SIGSTOP);
  Sleep(stopMs);
  livefx_->Signal(SIGCONT);
  Sleep(3000);
  const std::string errors = EndLivefx();
  EndChildren();
  EXPECT_EQ(Lines(errors, "failed"), 0) << errors;
  EXPECT_EQ(Lines(errors, "is back"), 0) << errors;
  // The player did run dry while livefx stood still: at most one underrun, a real one.
  EXPECT_LE(Lines(errors, "1 underruns"), 1) << errors;
  const std::vector<bool> windows = Sounding(ReadRaw(recording));
  // The recording: sound, the stop (give or take a window), sound again to the end.
  const size_t stopWindows = static_cast<size_t>(stopMs / 500);
  ASSERT_GE(windows.size(), stopWindows + 8) << Show(windows);
  const std::string shown = Show(windows);
  const size_t gap = shown.find('.', shown.find('#'));
  ASSERT_NE(gap, std::string::npos) << shown;
  const size_t back = shown.find('#', gap);
  ASSERT_NE(back, std::string::npos) << "no sound after the stop: " << shown;
  EXPECT_LE(back - gap, stopWindows + 2) << "sound back later than 1 s after the stop: " << shown;
  ExpectSoundKept(std::vector<bool>(windows.begin() + back, windows.end()), 1);
}

INSTANTIATE_TEST_SUITE_P(Stop, LivefxStopped, ::testing::Values(2000, 4000),
                         [](const auto& info) { return std::to_string(info.param) + "Ms"; });

// What the recording holds after livefx stood still is played no later than what came before:
// the backlog that piles up while it is stopped is left out, not played late for the rest of the
// run. Measured on clicks through Normal: where the clicks come out, within their period,
// moves by less than four blocks (a block of cushion that an underrun of a short stop adds,
// and up to two blocks between the trough that a catch-up leaves and the settled one).
TEST_F(DeviceLoss, AStopLeavesTheRoundTripAsItWas) {
  WriteRaw(dir_ / "clicks.raw", Clicks(30));
  Feed("livefx_in", "50", "clicks.raw");
  Sleep(300);
  const fs::path recording = Record("out.raw");
  {
    std::ofstream keys(dir_ / "keys");
    keys << '3';  // Normal: the clicks come out as they went in
  }
  StartLivefx({}, {}, dir_ / "keys");
  Sleep(3000);
  for (int stopMs : {300, 1000, 100}) {
    livefx_->Signal(SIGSTOP);
    Sleep(stopMs);
    livefx_->Signal(SIGCONT);
    Sleep(2500);
  }
  const std::string errors = EndLivefx();
  EndChildren();
  const std::vector<size_t> starts = ClickStarts(ReadRaw(recording));
  ASSERT_GE(starts.size(), 16u) << errors;
  // Each click's place within the period is the round trip, plus a constant of the recordings:
  // the place of the last one against the third one's is what the stops added.
  const auto period = static_cast<int64_t>(kClickPeriod);
  int64_t moved = (static_cast<int64_t>(starts.back()) - static_cast<int64_t>(starts[2])) % period;
  if (moved >= period / 2) moved -= period;
  // Before, a 0.3 s stop alone left about 6000 frames more for good.
  EXPECT_LE(moved, 4 * int64_t{kBlockFrames}) << errors;
  EXPECT_GE(moved, -int64_t{kBlockFrames}) << errors;
}

// livefx started before its sound server (a desktop still logging in): each device says once
// that it did not open and once that it is there, and the sound comes within 2 s of the server.
TEST_F(DeviceLoss, AServerThatStartsAfterLivefxBringsTheSound) {
  ASSERT_TRUE(Server("stop"));
  StartLivefx();
  Sleep(1500);
  ASSERT_TRUE(Server("start"));
  const fs::path recording = dir_ / "out.raw";
  ExpectBackWithSound(FeedRecordAndEnd(recording), "did not open", recording);
}

// A server that restarts: each device says once that it failed and once that it is back, and
// the sound is back within 2 s of the server.
TEST_F(DeviceLoss, AServerThatRestartsBringsTheSoundBackWithinTwoSeconds) {
  Feed("livefx_in");
  Sleep(300);
  Record("before.raw");
  StartLivefx();
  Sleep(2000);
  EndChildren();
  ASSERT_TRUE(Server("stop"));
  Sleep(1000);
  ASSERT_TRUE(Server("start"));
  const fs::path recording = dir_ / "after.raw";
  ExpectBackWithSound(FeedRecordAndEnd(recording), "failed", recording);
}

// A server that is killed: the loss is said once per device, and it is not counted as an
// underrun; a server stopped with SIGSTOP is noticed within about a second and comes back
// with SIGCONT.
TEST_F(DeviceLoss, AKilledServerIsAFailureNotAnUnderrun) {
  Feed("livefx_in");
  Sleep(300);
  StartLivefx();
  Sleep(2000);
  kill(ServerPid(), SIGKILL);
  Sleep(2000);
  const std::string errors = EndLivefx();
  EXPECT_EQ(Lines(errors, "the default recording device failed"), 1) << errors;
  EXPECT_EQ(Lines(errors, "the default playback device failed"), 1) << errors;
  EXPECT_EQ(Lines(errors, "underruns"), 0) << errors;
}

TEST_F(DeviceLoss, AStoppedServerIsNoticedAndTheSoundComesBackWithIt) {
  Feed("livefx_in");
  Sleep(300);
  const fs::path recording = Record("out.raw");
  StartLivefx();
  Sleep(2000);
  const pid_t server = ServerPid();
  kill(server, SIGSTOP);
  Sleep(1200);
  const std::string during = ReadText(dir_ / "stderr.txt");
  Sleep(1800);
  kill(server, SIGCONT);
  Sleep(3500);
  const std::string errors = EndLivefx();
  EndChildren();
  EXPECT_EQ(Lines(during, "device failed (it stalled)"), 2)
      << "not noticed within 1.2 s: " << during;
  EXPECT_EQ(Lines(errors, "device failed"), 2) << errors;
  EXPECT_EQ(Lines(errors, "device is back"), 2) << errors;
  const std::vector<bool> windows = Sounding(ReadRaw(recording));
  ASSERT_FALSE(windows.empty());
  EXPECT_TRUE(windows[windows.size() - 3])
      << "no sound after the server went on: " << Show(windows);
}

// A device chosen by name is the one that plays, and the messages name it.
TEST_F(DeviceLoss, AChosenDeviceIsTheOneUsedAndNamedInItsMessages) {
  Feed("livefx_in");
  Sleep(300);
  const fs::path quiet = Record("null.raw");
  StartLivefx({"--output", "null"});
  Sleep(2500);
  EXPECT_EQ(EndLivefx(), "");
  EndChildren();
  const std::vector<bool> none = Sounding(ReadRaw(quiet));
  EXPECT_TRUE(std::none_of(none.begin(), none.end(), [](bool w) { return w; }))
      << "ALSA's null device was not the one that played: " << Show(none);

  Feed("livefx_in");
  Sleep(300);
  const fs::path recording = Record("pulse.raw");
  StartLivefx({"--device=pulse"});
  Sleep(2500);
  kill(ServerPid(), SIGKILL);
  Sleep(1500);
  const std::string errors = EndLivefx();
  EndChildren();
  EXPECT_EQ(Lines(errors, "the recording device \"pulse\" failed"), 1) << errors;
  EXPECT_EQ(Lines(errors, "the playback device \"pulse\" failed"), 1) << errors;
  const std::vector<bool> windows = Sounding(ReadRaw(recording));
  EXPECT_TRUE(std::any_of(windows.begin(), windows.end(), [](bool w) { return w; }))
      << "nothing was played through \"pulse\"";
}

TEST_F(DeviceLoss, ListDevicesNamesTheServersDevice) {
  const fs::path out = dir_ / "list.txt";
  Child lister({LIVEFX_PATH, "--list-devices"}, {{}, out, {}});
  const int status = lister.Wait(milliseconds(10000));
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string text = ReadText(out);
  EXPECT_NE(text.find("in    pulse: "), std::string::npos) << text;
  EXPECT_NE(text.find("out   pulse: "), std::string::npos) << text;
}

}  // namespace
