// The real livefx binary on real sound: a private PulseAudio server with two null sinks (the
// test fixture starts it). A known signal is played into livefx_in, whose monitor is the
// default source; livefx plays into livefx_out, whose monitor is recorded. livefx runs on a
// pseudo-terminal, and keys are typed into it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "effects/stream_format.h"
#include "tests/support/live_program.h"
#include "tests/support/real_time.h"
#include "tests/support/sound_programs.h"
#include "tests/support/stereo_wav.h"

namespace {

using namespace live_program;

class LiveEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "needs the sound_server test fixture";
    dir_ = fs::temp_directory_path() / ("livefx-e2e-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    signal_ = MakeSignal();
    WriteRaw(dir_ / "signal.raw", signal_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // One run: livefx starts, `keys` are typed, the signal is played into it, and what it plays
  // is recorded; Escape ends it. With `stallMs`, the terminal's output is stopped (Ctrl-S)
  // from just before the signal until that long after it started. Returns the recording.
  std::vector<Frame> Run(const char* keys, int stallMs = 0) {
    const fs::path recording = dir_ / "recording.raw";
    Child recorder(PulseArgs("parec", "livefx_out.monitor"), {{}, recording, {}});
    LiveProgram live(dir_ / "errors.txt");
    EXPECT_TRUE(live.WaitForOutput(10, milliseconds(5000))) << live.Output();
    EXPECT_FALSE(Canonical(live.Terminal())) << "the terminal is in key mode while it runs";
    if (keys[0] != '\0') live.Type(keys);
    std::this_thread::sleep_for(milliseconds(300));

    if (stallMs > 0) live.Type("\x13");
    const auto signalAt = Clock::now();
    Child player(PulseArgs("pacat", "livefx_in"), {dir_ / "signal.raw", {}, {}});
    EXPECT_NE(player.Wait(milliseconds(10000)), -1) << "pacat did not finish";
    if (stallMs > 0) {
      std::this_thread::sleep_until(signalAt + milliseconds(stallMs));
      live.Type("\x11");
    }
    std::this_thread::sleep_for(milliseconds(1500));  // the tail

    const std::string before = live.Output();
    live.Type("\x1b");
    const auto escapeAt = Clock::now();
    const int status = live.Wait(milliseconds(7000));
    EXPECT_NE(status, -1) << "livefx did not end after Escape";
    EXPECT_LT(Clock::now() - escapeAt, milliseconds(5500));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(Canonical(live.Terminal())) << "the terminal was not restored";
    // On a terminal the last readout line gets a line feed at the end, for the shell's prompt.
    EXPECT_TRUE(live.WaitForEnd("\r\n", milliseconds(1000)))
        << "no line feed after the last readout line";
    // Lines are dropped while the terminal takes no output; they come again after it.
    CheckConsole(live.Output(), stallMs > 0 ? 43u : 43u * 3);
    EXPECT_EQ(ReadText(dir_ / "errors.txt"), "") << "a healthy run reports nothing";
    recorder.Stop();
    return ReadRaw(recording);
  }

  // The banner is the first line, then readout lines of the form "%3.4f %3.4f\r".
  static void CheckConsole(const std::string& out, size_t minLines) {
    const std::string banner = "Key1:Reverb, Key2:Delay, Key3:Normal";
    ASSERT_EQ(out.compare(0, banner.size(), banner), 0) << out.substr(0, 200);
    std::string rest = out.substr(banner.size());
    ASSERT_TRUE(rest.rfind("\r\n", 0) == 0 || rest.rfind("\n", 0) == 0) << rest.substr(0, 40);
    rest = rest.substr(rest.find('\n') + 1);
    static const std::regex readout(R"(\d+\.\d{4} \d+\.\d{4}\r)");
    size_t lines = 0;
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), readout);
         it != std::sregex_iterator(); ++it) {
      ++lines;
    }
    const std::string stripped = std::regex_replace(rest, readout, "");
    EXPECT_TRUE(stripped.find_first_not_of("\r\n") == std::string::npos)
        << "unexpected console output: " << stripped.substr(0, 80);
    EXPECT_GT(lines, minLines) << "readouts stopped coming";
  }

  std::vector<Frame> Render(const char* effect) { return RenderSignal(dir_, effect, signal_); }

  fs::path dir_;
  std::vector<Frame> signal_;
};

TEST_F(LiveEndToEnd, ReverbFromStartUpPlaysWhatTheRendererMakes) {
  const std::vector<Frame> recorded = Run("");
  ExpectSameSound(recorded, Render("reverb"));
}

TEST_F(LiveEndToEnd, KeyTwoPlaysTheEchoTheRendererMakes) {
  const std::vector<Frame> recorded = Run("2");
  ExpectSameSound(recorded, Render("delay"));
}

TEST_F(LiveEndToEnd, KeyThreePlaysTheLeftInputOnBothChannels) {
  const std::vector<Frame> recorded = Run("13");
  std::vector<Frame> expected(signal_.size() + kComparedTailFrames, Frame{0.0f, 0.0f});
  for (size_t k = 0; k < signal_.size(); ++k) expected[k] = Frame{signal_[k].left, signal_[k].left};
  ExpectSameSound(recorded, expected);
}

// The readout never holds up the sound: the terminal takes no output for several seconds
// while the whole signal goes through, and the recording has every sample of it.
TEST_F(LiveEndToEnd, AConsoleStoppedWithCtrlSForSecondsLeavesNoSilenceInTheSound) {
  const std::vector<Frame> recorded = Run("3", 4000);
  std::vector<Frame> expected(signal_.size() + kComparedTailFrames, Frame{0.0f, 0.0f});
  for (size_t k = 0; k < signal_.size(); ++k) expected[k] = Frame{signal_[k].left, signal_[k].left};
  ExpectSameSound(recorded, expected);
}

TEST_F(LiveEndToEnd, EscapeWithTheTerminalsOutputStoppedEndsTheProgramAtOnce) {
  LiveProgram live(dir_ / "errors.txt");
  ASSERT_TRUE(live.WaitForOutput(5, milliseconds(5000))) << live.Output();
  live.Type("\x13");
  std::this_thread::sleep_for(milliseconds(500));
  live.Type("\x1b");
  const auto escapeAt = Clock::now();
  const int status = live.Wait(milliseconds(7000));
  ASSERT_NE(status, -1);
  EXPECT_LT(Clock::now() - escapeAt, milliseconds(1500)) << "the end waited on the console";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(Canonical(live.Terminal()));
}

// Redirected, standard output is the banner and the readout lines, byte for byte as ever: no
// line feed is added at the end.
TEST_F(LiveEndToEnd, RedirectedOutputIsTheBannerAndReadoutLinesOnly) {
  const fs::path out = dir_ / "out.txt";
  const std::string command = "(sleep 2; printf '\\033') | " + std::string(LIVEFX_PATH) + " >" +
                              out.string() + " 2>" + (dir_ / "errors.txt").string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string text = ReadText(out);
  const std::string banner = "Key1:Reverb, Key2:Delay, Key3:Normal\n";
  ASSERT_EQ(text.compare(0, banner.size(), banner), 0) << text.substr(0, 80);
  static const std::regex lines(R"((\d+\.\d{4} \d+\.\d{4}\r)+)");
  EXPECT_TRUE(std::regex_match(text.substr(banner.size()), lines))
      << "not only readout lines: " << text.substr(banner.size(), 80);
  EXPECT_GT(std::count(text.begin(), text.end(), '\r'), 43) << "readouts stopped coming";
  EXPECT_EQ(ReadText(dir_ / "errors.txt"), "");
}

// The stream thread, both transfer threads and the threads that the ALSA pulse plugin starts
// run in real time; the main thread, the key reader and the writer thread do not.
TEST_F(LiveEndToEnd, TheThreadsThatMoveSoundRunInRealTimeWhereGranted) {
  if (!RealTimeGranted()) GTEST_SKIP() << "real-time scheduling is not granted here";
  LiveProgram live(dir_ / "errors.txt");
  ASSERT_TRUE(live.WaitForOutput(5, milliseconds(5000))) << live.Output();
  int realTime = 0;
  int normal = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(live.pid()) + "/task")) {
    const int policy = sched_getscheduler(std::stoi(task.path().filename().string()));
    ++(policy == SCHED_FIFO ? realTime : normal);
  }
  EXPECT_GE(realTime, 5) << "stream, two transfer threads, the plugin's threads";
  EXPECT_EQ(normal, 3) << "main, key reader, writer";
  live.Type("\x1b");
  EXPECT_NE(live.Wait(milliseconds(7000)), -1);
}

TEST_F(LiveEndToEnd, SigtermStopsLikeEscapeWithStatusZeroAndTheTerminalRestored) {
  LiveProgram live(dir_ / "errors.txt");
  ASSERT_TRUE(live.WaitForOutput(5, milliseconds(5000))) << live.Output();
  kill(live.pid(), SIGTERM);
  const int status = live.Wait(milliseconds(7000));
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(Canonical(live.Terminal()));
}

// Standard output that takes nothing from the start: the banner waits, but neither the sound
// nor the end does. Escape and SIGTERM end the program as ever, with the terminal restored.
struct BlockedStart {
  const char* name;
  Console console;
  int signal;  // 0: Escape
};

void PrintTo(const BlockedStart& c, std::ostream* os) {
  *os << c.name;
}

class BlockedFromTheStart : public LiveEndToEnd,
                            public ::testing::WithParamInterface<BlockedStart> {};

TEST_P(BlockedFromTheStart, TheSoundStartsAndTheProgramStillEnds) {
  const BlockedStart& c = GetParam();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int flags = fcntl(ends[1], F_GETFL);
  fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(512, 'x');
  while (write(ends[1], chunk.data(), chunk.size()) > 0) {
  }
  fcntl(ends[1], F_SETFL, flags);

  const fs::path recording = dir_ / "recording.raw";
  Child recorder(PulseArgs("parec", "livefx_out.monitor"), {{}, recording, {}});
  {
    LiveProgram live(dir_ / "errors.txt", c.console, ends[1]);
    close(ends[1]);
    const auto deadline = Clock::now() + milliseconds(5000);
    while (Canonical(live.Terminal()) && Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_FALSE(Canonical(live.Terminal())) << "the keys are not read";
    std::this_thread::sleep_for(milliseconds(1000));  // the devices open
    Child player(PulseArgs("pacat", "livefx_in"), {dir_ / "signal.raw", {}, {}});
    EXPECT_NE(player.Wait(milliseconds(10000)), -1) << "pacat did not finish";
    std::this_thread::sleep_for(milliseconds(1500));  // the tail

    if (c.signal == 0) {
      live.Type("\x1b");
    } else {
      kill(live.pid(), c.signal);
    }
    const int status = live.Wait(milliseconds(7000));
    EXPECT_NE(status, -1) << "livefx did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(Canonical(live.Terminal())) << "the terminal was not restored";
  }
  close(ends[0]);
  recorder.Stop();
  ExpectSameSound(ReadRaw(recording), Render("reverb"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BlockedFromTheStart,
    ::testing::Values(BlockedStart{"StoppedTerminalThenEscape", Console::StoppedOutput, 0},
                      BlockedStart{"StoppedTerminalThenSigterm", Console::StoppedOutput, SIGTERM},
                      BlockedStart{"FullPipeThenEscape", Console::FullPipe, 0},
                      BlockedStart{"FullPipeThenSigint", Console::FullPipe, SIGINT}),
    [](const ::testing::TestParamInfo<BlockedStart>& info) {
      return std::string(info.param.name);
    });

}  // namespace
