// The live path with the writer thread: the banner, the block processor on the stream thread,
// the simulated devices, and a standard output that keeps up or one that blocks from the start
// (a pipe that nobody reads, a terminal whose output is stopped as by Ctrl-S). The sound must
// never wait for the console, and neither may the start or the stop.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/console_front_end.h"
#include "app/readout_writer.h"
#include "effects/block_processor.h"
#include "effects/echo.h"
#include "effects/global_effect_state.h"
#include "effects/readout_queue.h"
#include "platform/console.h"
#include "platform/testing/sim_driver.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr size_t kBlockBytes = 8192;
constexpr int kBlocks = 60;
constexpr DWORD kBlockPeriodMs = 23;

template <typename Condition>
bool Eventually(Condition condition, int timeoutMs) {
  const auto deadline = Clock::now() + milliseconds(timeoutMs);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

std::vector<float> Block(float tag) {
  std::vector<float> samples(kBlockBytes / sizeof(float));
  for (size_t k = 0; k < samples.size(); k += 2) samples[k] = tag;
  return samples;
}

std::string ReadoutOf(const std::vector<uint8_t>& block) {
  float left;
  float right;
  std::memcpy(&left, block.data(), sizeof left);
  std::memcpy(&right, block.data() + 4, sizeof right);
  char text[64];
  std::snprintf(text, sizeof text, "%3.4f %3.4f\r", std::fabs(static_cast<double>(left)),
                std::fabs(static_cast<double>(right)));
  return text;
}

// Fills the descriptor's buffer (pipe or terminal), so that the next write blocks.
void Fill(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(512, 'x');
  while (write(fd, chunk.data(), chunk.size()) > 0) {
  }
  fcntl(fd, F_SETFL, flags);
}

enum class Console { Pipe, Terminal };

// Standard output for the writer: the write side of a pipe or a pseudo-terminal, and the
// other side, read by a thread of its own when the console keeps up.
class TestConsole {
 public:
  TestConsole(Console kind, bool keepsUp) : kind_(kind) {
    int fds[2] = {-1, -1};
    if (kind == Console::Pipe) {
      EXPECT_EQ(pipe(fds), 0);
      far_ = fds[0];
      near_ = fds[1];
    } else {
      EXPECT_EQ(openpty(&far_, &near_, nullptr, nullptr, nullptr), 0);
    }
    if (keepsUp) {
      reader_ = std::thread([this] {
        char buffer[4096];
        for (ssize_t n; (n = read(far_, buffer, sizeof buffer)) > 0;) {
          std::lock_guard<std::mutex> lock(mutex_);
          text_.append(buffer, static_cast<size_t>(n));
        }
      });
    } else if (kind == Console::Terminal) {
      tcflow(near_, TCOOFF);  // Ctrl-S
      Fill(near_);
    } else {
      Fill(near_);
    }
    file_ = fdopen(near_, "w");
    std::setvbuf(file_, nullptr, _IONBF, 0);  // as for a terminal; the pipe blocks at once
  }

  // Lets a blocked writer go: the pipe's reader goes away (the write fails), the terminal
  // takes output again and is read.
  void Release() {
    if (reader_.joinable()) return;
    if (kind_ == Console::Terminal) {
      reader_ = std::thread([this] {
        char buffer[4096];
        while (read(far_, buffer, sizeof buffer) > 0) {
        }
      });
      tcflow(near_, TCOON);
    } else {
      close(far_);
      far_ = -1;
    }
  }

  // Closing the near side ends the reader: end of file on a pipe, EIO on a terminal.
  ~TestConsole() {
    std::fclose(file_);
    if (reader_.joinable()) reader_.join();
    if (far_ >= 0) close(far_);
  }

  std::FILE* file() const { return file_; }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  Console kind_;
  int far_ = -1;
  int near_ = -1;
  std::FILE* file_ = nullptr;
  std::thread reader_;
  std::mutex mutex_;
  std::string text_;
};

class LivePath : public ::testing::TestWithParam<Console> {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);  // as livefx does: a reader that went away fails the write
    sim::UseSimulatedDevices(true);
    sim::ResetSimulation();
    sim::SetPlaybackAutoComplete(true);
    StereoFrame stale;
    while (g_readoutQueue.Take(&stale)) {
    }
    savedMode_ = g_effectMode.load();
    g_effectMode.store(Delay);
  }
  void TearDown() override {
    g_effectMode.store(savedMode_);
    if (messages_ != nullptr) std::fclose(messages_);
    sim::ResetSimulation();
    sim::UseSimulatedDevices(false);
  }

  // Posts the banner and runs kBlocks blocks at about the real rate through the stream thread
  // and ProcessBlock, with the writer on `console`, as the front end starts them. Each block
  // must be played before the next one is recorded.
  void RunBlocks(TestConsole& console) {
    messages_ = std::tmpfile();
    ASSERT_TRUE(StartReadoutWriter(console.file(), messages_));
    PostBanner(kBanner);
    thread_ = StartStream(&info_);
    ASSERT_NE(thread_, nullptr);
    ASSERT_TRUE(sim::WaitForHeld(sim::Direction::Capture, 4, 2000));
    const DelayLine& echoLeft = StateOf<EchoState>(GlobalEffectState(), Delay).left;
    const uint32_t echoBefore = echoLeft.position;
    for (int b = 1; b <= kBlocks; ++b) {
      const std::vector<float> block = Block(0.001f * static_cast<float>(b));
      ASSERT_TRUE(Eventually([&] { return sim::CompleteCapture(block.data(), kBlockBytes); }, 1000))
          << "block " << b << ": the recorder got no buffer back";
      ASSERT_TRUE(Eventually([&] { return sim::WrittenBlocks().size() == size_t(b); }, 1000))
          << "block " << b << " was not played in time";
      if (b == kBlocks / 2) PostConsoleMessage("livefx: a message from the audio path\n");
      std::this_thread::sleep_for(milliseconds(kBlockPeriodMs));
    }
    EXPECT_EQ(echoLeft.position - echoBefore, uint32_t{kBlocks} * 1024)
        << "the echo's state did not move on with every block";
  }

  // Stops the stream as the front end does, while the recorder goes on returning buffers;
  // returns how long it took.
  milliseconds Stop() {
    const auto start = Clock::now();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      StopStream(thread_);
      stopped = true;
    });
    const std::vector<float> silence = Block(0.0f);
    while (!stopped) {
      sim::CompleteCapture(silence.data(), kBlockBytes);
      std::this_thread::sleep_for(milliseconds(5));
    }
    stopper.join();
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  }

  // What the writer wrote to its message stream.
  std::string Messages() {
    std::fflush(messages_);
    std::rewind(messages_);
    std::string text;
    for (int c; (c = std::fgetc(messages_)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }

  StreamStartInfo info_{ProcessBlock};
  HANDLE thread_ = nullptr;
  std::FILE* messages_ = nullptr;
  int32_t savedMode_ = Reverb;
};

TEST_P(LivePath, AConsoleThatTakesNoOutputHoldsUpNeitherTheSoundNorTheStop) {
  TestConsole console(GetParam(), false);
  RunBlocks(console);
  EXPECT_LT(Stop(), milliseconds(1000)) << "the stop waited on the console";
  const auto start = Clock::now();
  EXPECT_FALSE(FinishReadoutWriter(100)) << "the writer cannot have put out its lines";
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
  EXPECT_GT(g_readoutQueue.Dropped(), 0u);
  console.Release();
  EXPECT_TRUE(FinishReadoutWriter(5000)) << "the writer did not end once the console let go";
  EXPECT_EQ(Messages(), "livefx: a message from the audio path\n")
      << "a message posted while standard output was stuck gets out once it lets go";
}

// The bytes are the banner, then the readout lines of the played blocks, in order; at the end
// a terminal gets a line feed after the last line, and a pipe gets nothing more.
TEST_P(LivePath, AConsoleThatKeepsUpGetsEveryLineAndATerminalAFinalLineFeed) {
  TestConsole console(GetParam(), true);
  const uint64_t droppedBefore = g_readoutQueue.Dropped();
  RunBlocks(console);
  EXPECT_LT(Stop(), milliseconds(1000));
  ASSERT_TRUE(FinishReadoutWriter(2000));
  const bool terminal = GetParam() == Console::Terminal;
  std::string expected;
  for (const char* c = kBanner; *c != '\0'; ++c) {
    if (*c == '\n' && terminal) expected += '\r';  // the terminal sends \n as \r\n
    expected += *c;
  }
  for (const auto& block : sim::WrittenBlocks()) expected += ReadoutOf(block);
  if (terminal) expected += "\r\n";
  ASSERT_TRUE(Eventually([&] { return console.Text().size() >= expected.size(); }, 2000));
  EXPECT_EQ(console.Text(), expected);
  EXPECT_EQ(g_readoutQueue.Dropped(), droppedBefore);
  EXPECT_EQ(Messages(), "livefx: a message from the audio path\n");
}

INSTANTIATE_TEST_SUITE_P(Consoles, LivePath, ::testing::Values(Console::Pipe, Console::Terminal),
                         [](const auto& info) {
                           return info.param == Console::Pipe ? "Pipe" : "Terminal";
                         });

}  // namespace
