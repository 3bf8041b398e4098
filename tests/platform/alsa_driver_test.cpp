// The ALSA driver for real, on the private sound server (tests/sound_server.cmake): a known
// signal played into livefx_in is recorded through the waveform calls, looped straight to
// playback, and recorded again from livefx_out.monitor.
//
// LIVEFX_LOOP_SECONDS sets the length of the loop-through (4 s by default);
// bench/alsa_underruns.sh runs it for a minute.

#include "platform/linux/drivers/alsa_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "effects/stream_format.h"
#include "platform/console.h"
#include "platform/linux/drivers/stall_watch.h"
#include "platform/posix/kernel_objects.h"
#include "platform/posix/waveform.h"
#include "stream/stream_wave_format.h"

namespace {

constexpr int kRing = 4;
constexpr DWORD kFrames = kBlockFrames;
constexpr UINT kHeaderSize = sizeof(WAVEHDR);
constexpr double kRate = kSampleRate;
// Frame k of the fed signal is ((k + 1) * 2^-22, -(k + 1) * 2^-22): every frame is distinct
// and exact, and its index can be read back from the samples.
constexpr float kStep = 1.0f / 4194304.0f;

bool Done(const WAVEHDR& header) {
  return std::atomic_ref<const DWORD>(header.dwFlags).load(std::memory_order_acquire) & WHDR_DONE;
}

bool HaveServer() {
  return std::getenv("PULSE_SERVER") != nullptr;
}

double LoopSeconds() {
  const char* text = std::getenv("LIVEFX_LOOP_SECONDS");
  return text != nullptr ? std::atof(text) : 4.0;
}

// Plays the counter-coded signal into livefx_in from frame 0 on, for `seconds`.
class Feeder {
 public:
  explicit Feeder(double seconds) {
    pipe_ = popen(
        "pacat --playback --raw -d livefx_in --format=float32le --rate=44100 --channels=2 "
        "--latency-msec=50",
        "w");
    if (pipe_ == nullptr) return;
    thread_ = std::thread([this, seconds] {
      const uint32_t total = static_cast<uint32_t>(seconds * kRate);
      std::vector<float> chunk(2 * kFrames);
      for (uint32_t k = 0; k < total; k += kFrames) {
        for (uint32_t j = 0; j < kFrames; ++j) {
          const float value = static_cast<float>(k + j + 1) * kStep;
          chunk[2 * j] = value;
          chunk[2 * j + 1] = -value;
        }
        if (std::fwrite(chunk.data(), sizeof(float), chunk.size(), pipe_) != chunk.size()) break;
      }
    });
  }
  ~Feeder() {
    if (thread_.joinable()) thread_.join();
    if (pipe_ != nullptr) pclose(pipe_);
  }
  bool ok() const { return pipe_ != nullptr; }

 private:
  FILE* pipe_ = nullptr;
  std::thread thread_;
};

// Records livefx_out.monitor for `seconds`.
class Recorder {
 public:
  explicit Recorder(double seconds) {
    const std::string command = "timeout -s INT " + std::to_string(seconds) +
                                " parec --raw -d livefx_out.monitor --format=float32le "
                                "--rate=44100 --channels=2 --latency-msec=50";
    pipe_ = popen(command.c_str(), "r");
    if (pipe_ == nullptr) return;
    thread_ = std::thread([this] {
      std::array<float, 4096> chunk;
      size_t n = 0;
      while ((n = std::fread(chunk.data(), sizeof(float), chunk.size(), pipe_)) > 0) {
        samples_.insert(samples_.end(), chunk.begin(), chunk.begin() + n);
      }
    });
  }
  // Waits for the recording to end.
  std::vector<float> Samples() {
    if (thread_.joinable()) thread_.join();
    if (pipe_ != nullptr) pclose(pipe_);
    pipe_ = nullptr;
    return samples_;
  }
  ~Recorder() { Samples(); }
  bool ok() const { return pipe_ != nullptr; }

 private:
  FILE* pipe_ = nullptr;
  std::thread thread_;
  std::vector<float> samples_;
};

// Lays the ring's buffers over `memory` (capture slots first), prepares every header and hands
// the capture buffers to the recorder, as the stream thread does at its start.
void SetUpRing(HWAVEIN recorder, HWAVEOUT player, std::vector<char>& memory,
               std::array<WAVEHDR, kRing>& capture, std::array<WAVEHDR, kRing>& playback) {
  for (int i = 0; i < kRing; ++i) {
    capture[i].lpData = memory.data() + i * kBlockBytes;
    playback[i].lpData = memory.data() + (kRing + i) * kBlockBytes;
    capture[i].dwBufferLength = playback[i].dwBufferLength = kBlockBytes;
    waveInPrepareHeader(recorder, &capture[i], kHeaderSize);
    waveInAddBuffer(recorder, &capture[i], kHeaderSize);
    waveOutPrepareHeader(player, &playback[i], kHeaderSize);
  }
}

// The frame index that a recorded frame carries, or -1 when it is not a frame of the signal.
int64_t FrameIndex(float left, float right) {
  if (left <= 0 || right != -left) return -1;
  const float scaled = left / kStep;
  if (scaled != std::floor(scaled)) return -1;
  return static_cast<int64_t>(scaled) - 1;
}

// Frames of a captured block that are not the successor of the frame before them; `expected`
// carries the next index due from block to block (-1 before the signal is first seen).
int CountBreaks(const WAVEHDR& header, int64_t* expected) {
  const auto* samples = reinterpret_cast<const float*>(header.lpData);
  int breaks = 0;
  for (DWORD f = 0; f < header.dwBytesRecorded / 8; ++f) {
    const int64_t index = FrameIndex(samples[2 * f], samples[2 * f + 1]);
    if (*expected >= 0 && index != *expected) ++breaks;
    *expected = index >= 0 ? index + 1 : *expected;
  }
  return breaks;
}

struct LoopResult {
  int blocks = 0;
  double seconds = 0;
  int playbackBusy = 0;   // blocks not played because the player still held the slot
  int captureBreaks = 0;  // captured frames that do not follow the frame before them
  bool opened = false;
};

// Records and plays through the waveform calls for `seconds`, each captured block copied
// straight into the playback buffer of the same slot.
LoopResult LoopThrough(double seconds) {
  LoopResult result;
  HANDLE captureEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE playbackEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const WAVEFORMATEX format = StreamWaveFormat();
  HWAVEIN recorder = nullptr;
  HWAVEOUT player = nullptr;
  std::vector<char> memory(2 * kRing * kBlockBytes, 0);
  std::array<WAVEHDR, kRing> capture{};
  std::array<WAVEHDR, kRing> playback{};
  if (waveInOpen(&recorder, WAVE_MAPPER, &format, DWORD_PTR(captureEvent), 0, CALLBACK_EVENT) !=
          MMSYSERR_NOERROR ||
      waveOutOpen(&player, WAVE_MAPPER, &format, DWORD_PTR(playbackEvent), 0, CALLBACK_EVENT) !=
          MMSYSERR_NOERROR) {
    if (recorder) waveInClose(recorder);
    CloseHandle(captureEvent);
    CloseHandle(playbackEvent);
    return result;
  }
  result.opened = true;
  SetUpRing(recorder, player, memory, capture, playback);
  const auto start = std::chrono::steady_clock::now();
  waveInStart(recorder);
  int slot = 0;
  int64_t expected = -1;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
         seconds) {
    if (WaitForSingleObject(captureEvent, 1000) != WAIT_OBJECT_0) continue;
    while (Done(capture[slot])) {
      result.captureBreaks += CountBreaks(capture[slot], &expected);
      if (playback[slot].dwFlags & WHDR_INQUEUE) {
        ++result.playbackBusy;
      } else {
        std::memcpy(playback[slot].lpData, capture[slot].lpData, kBlockBytes);
        waveOutWrite(player, &playback[slot], kHeaderSize);
      }
      waveInAddBuffer(recorder, &capture[slot], kHeaderSize);
      ++result.blocks;
      slot = (slot + 1) % kRing;
    }
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  waveInReset(recorder);
  waveOutReset(player);
  for (int i = 0; i < kRing; ++i) {
    EXPECT_EQ(waveInUnprepareHeader(recorder, &capture[i], kHeaderSize), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutUnprepareHeader(player, &playback[i], kHeaderSize), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(waveInClose(recorder), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(player), MMSYSERR_NOERROR);
  CloseHandle(captureEvent);
  CloseHandle(playbackEvent);
  return result;
}

TEST(AlsaLoopThrough, PlaysTheRecordedSignalBitForBitAtTheRealRate) {
  if (!HaveServer()) GTEST_SKIP() << "needs the sound_server fixture (PULSE_SERVER)";
  const double seconds = LoopSeconds();
  Recorder recorder(seconds + 2.5);
  ASSERT_TRUE(recorder.ok());
  Feeder feeder(seconds + 2.5);
  ASSERT_TRUE(feeder.ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const wave::XrunCounts before = wave::AlsaXrunCounts();
  const LoopResult loop = LoopThrough(seconds);
  const wave::XrunCounts after = wave::AlsaXrunCounts();
  ASSERT_TRUE(loop.opened);
  const double rate = loop.blocks / loop.seconds;
  std::printf(
      "loop-through: %d blocks in %.2f s (%.2f per second), %d not played, %d breaks in "
      "the captured signal\n",
      loop.blocks, loop.seconds, rate, loop.playbackBusy, loop.captureBreaks);
  std::printf("xruns: %llu playback underruns, %llu capture overruns\n",
              static_cast<unsigned long long>(after.playbackUnderruns - before.playbackUnderruns),
              static_cast<unsigned long long>(after.captureOverruns - before.captureOverruns));
  EXPECT_GT(rate, 0.8 * kRate / kFrames);
  EXPECT_LT(rate, 1.2 * kRate / kFrames);
  EXPECT_EQ(loop.playbackBusy, 0);
  EXPECT_EQ(loop.captureBreaks, 0);

  // Every frame between the first and the last sound is the next frame of the signal.
  const std::vector<float> played = recorder.Samples();
  const size_t frames = played.size() / 2;
  size_t first = 0;
  while (first < frames && played[2 * first] == 0 && played[2 * first + 1] == 0) ++first;
  size_t end = frames;
  while (end > first && played[2 * end - 2] == 0 && played[2 * end - 1] == 0) --end;
  ASSERT_LT(first, end) << "nothing was played";
  const int64_t base = FrameIndex(played[2 * first], played[2 * first + 1]);
  ASSERT_GE(base, 0) << "the first sound is not the fed signal";
  size_t broken = end;
  for (size_t f = first; f < end && broken == end; ++f) {
    if (FrameIndex(played[2 * f], played[2 * f + 1]) != base + int64_t(f - first)) broken = f;
  }
  EXPECT_EQ(broken, end) << "the played signal breaks " << (broken - first) << " frames in, of "
                         << (end - first) << ": frame of index "
                         << (broken < end ? FrameIndex(played[2 * broken], played[2 * broken + 1])
                                          : 0)
                         << " where " << base + int64_t(broken - first) << " was due";
  // All but the blocks still in flight at the stop were heard.
  EXPECT_GE(end - first, size_t(loop.blocks - 2 * kRing) * kFrames);
}

TEST(AlsaDevice, WithoutASoundServerOrCardTheOpenIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (std::system("test -e /dev/snd") == 0) GTEST_SKIP() << "this machine has a sound card";
  // In a fresh process, so that ALSA reads its configuration with no server to reach.
  EXPECT_EXIT(
      {
        setenv("PULSE_SERVER", "unix:/nonexistent/livefx/native", 1);
        const WAVEFORMATEX format = StreamWaveFormat();
        HWAVEIN recorder = reinterpret_cast<HWAVEIN>(uintptr_t{0xBAD});
        HWAVEOUT player = reinterpret_cast<HWAVEOUT>(uintptr_t{0xBAD});
        const MMRESULT in = waveInOpen(&recorder, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
        const MMRESULT out = waveOutOpen(&player, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
        const bool refused = in != MMSYSERR_NOERROR && out != MMSYSERR_NOERROR &&
                             recorder == nullptr && player == nullptr;
        std::fprintf(stderr, "results %u %u\n", in, out);
        std::exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

std::vector<std::string> TakeMessages() {
  std::vector<std::string> taken;
  char text[kConsoleMessageLength];
  while (TakeConsoleMessage(text, sizeof text)) taken.push_back(text);
  return taken;
}

// How many of the messages say that the device of `direction` failed, or came back.
int Notices(const std::vector<std::string>& messages, const char* direction, const char* what) {
  int count = 0;
  for (const std::string& text : messages) {
    if (text.find(std::string("the default ") + direction + " device " + what) !=
        std::string::npos) {
      ++count;
    }
  }
  return count;
}

int FailureNotices(const std::vector<std::string>& messages, const char* direction) {
  return Notices(messages, direction, "failed");
}
int ReturnNotices(const std::vector<std::string>& messages, const char* direction) {
  return Notices(messages, direction, "is back");
}

// How the devices' server is lost while they run: it ends (the devices fail with an error) and
// is started again, or it is stopped with SIGSTOP (the devices stall without one) and goes on
// with SIGCONT.
enum class Loss { Ended, Stopped };

class LostServer : public ::testing::TestWithParam<Loss> {};

// Every held buffer comes back, the devices say once that they failed, they go on returning
// buffers, silent, at about the real rate, without counting an xrun; when the server is back,
// they say so once and record and play again. The reset and close never wait on the server.
TEST_P(LostServer, TheDevicesKeepTheStreamMovingWithoutSoundAndComeBackWithTheServer) {
  if (!HaveServer()) GTEST_SKIP() << "needs the sound_server fixture (PULSE_SERVER)";
  const std::string dir = std::string(std::getenv("PULSE_SERVER")).substr(5) + "-lost";
  const std::string script = std::string(LIVEFX_SOUND_SCRIPT) + " ";
  ASSERT_EQ(std::system((script + "start " + dir + " >/dev/null").c_str()), 0);
  const std::string previous = std::getenv("PULSE_SERVER");
  setenv("PULSE_SERVER", ("unix:" + dir + "/native").c_str(), 1);

  HANDLE captureEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE playbackEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const WAVEFORMATEX format = StreamWaveFormat();
  HWAVEIN recorder = nullptr;
  HWAVEOUT player = nullptr;
  ASSERT_EQ(waveInOpen(&recorder, WAVE_MAPPER, &format, DWORD_PTR(captureEvent), 0, CALLBACK_EVENT),
            MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutOpen(&player, WAVE_MAPPER, &format, DWORD_PTR(playbackEvent), 0, CALLBACK_EVENT),
            MMSYSERR_NOERROR);
  std::vector<char> memory(2 * kRing * kBlockBytes, 0x7F);  // the marker, see below
  std::array<WAVEHDR, kRing> capture{};
  std::array<WAVEHDR, kRing> playback{};
  SetUpRing(recorder, player, memory, capture, playback);
  waveInStart(recorder);
  // Every buffer is handed over filled with a marker that no recording holds: a buffer that comes
  // back still holding it carries old contents back into the stream.
  constexpr uint32_t kMarker = 0x7F7F7F7F;
  auto holdsMarker = [](const WAVEHDR& header) {
    for (DWORD b = 0; b + 4 <= header.dwBufferLength; b += 4) {
      uint32_t word;
      std::memcpy(&word, header.lpData + b, sizeof word);
      if (word == kMarker) return true;
    }
    return false;
  };
  auto holdsSignal = [](const WAVEHDR& header) {
    int64_t expected = -1;
    return header.dwBytesRecorded == kBlockBytes && CountBreaks(header, &expected) == 0 &&
           expected >= 0;
  };
  int stale = 0;
  int sounding = 0;  // captured blocks that hold the fed signal
  // Runs the ring for `seconds`; returns the number of capture blocks that came back.
  auto run = [&](double seconds) {
    int blocks = 0;
    int slot = 0;
    sounding = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
           seconds) {
      if (WaitForSingleObject(captureEvent, 200) != WAIT_OBJECT_0) continue;
      while (Done(capture[slot])) {
        if (!(playback[slot].dwFlags & WHDR_INQUEUE)) {
          waveOutWrite(player, &playback[slot], kHeaderSize);
        }
        if (holdsMarker(capture[slot])) ++stale;
        if (holdsSignal(capture[slot])) ++sounding;
        std::memset(capture[slot].lpData, 0x7F, kBlockBytes);
        waveInAddBuffer(recorder, &capture[slot], kHeaderSize);
        ++blocks;
        slot = (slot + 1) % kRing;
      }
    }
    return blocks;
  };
  EXPECT_GT(run(0.5), 10);
  TakeMessages();
  const wave::XrunCounts before = wave::AlsaXrunCounts();
  auto serverPid = [&] {
    std::FILE* pidFile = std::fopen((dir + "/server.pid").c_str(), "r");
    char text[32] = {};
    if (pidFile == nullptr || std::fgets(text, sizeof text, pidFile) == nullptr) return 0;
    std::fclose(pidFile);
    return std::atoi(text);
  };
  const std::string pid = std::to_string(serverPid());
  if (GetParam() == Loss::Ended) {
    ASSERT_EQ(std::system((script + "stop " + dir).c_str()), 0);
  } else {
    ASSERT_EQ(std::system(("kill -STOP " + pid).c_str()), 0);
  }
  // Past the stall limit, and the playback device's buffer full.
  run(0.5 + 2 * wave::kStallLimitMs / 1000.0);
  // Said once per device, when it happens, not at the close.
  std::vector<std::string> notices = TakeMessages();
  EXPECT_EQ(FailureNotices(notices, "recording"), 1) << notices.size() << " messages";
  EXPECT_EQ(FailureNotices(notices, "playback"), 1) << notices.size() << " messages";
  const int silentBlocks = run(2.0);
  EXPECT_GT(silentBlocks, 2 * 0.7 * kRate / kFrames);
  EXPECT_LT(silentBlocks, 2 * 1.3 * kRate / kFrames);
  bool silent = true;
  for (int i = 0; i < kRing; ++i) {
    if (Done(capture[i])) {
      for (DWORD b = 0; b < kBlockBytes; ++b) silent = silent && capture[i].lpData[b] == 0;
    }
  }
  EXPECT_TRUE(silent) << "a lost recorder gives back silence";
  EXPECT_EQ(stale, 0) << "buffers came back with what they held before";
  EXPECT_EQ(wave::AlsaXrunCounts().playbackUnderruns, before.playbackUnderruns)
      << "a lost device was counted as an underrun";
  EXPECT_EQ(TakeMessages().size(), 0u) << "the loss was said more than once";

  // The server comes back, and a signal is fed to it: both devices return within 2 s and the
  // recorder delivers the signal again.
  if (GetParam() == Loss::Ended) {
    ASSERT_EQ(std::system((script + "start " + dir + " >/dev/null").c_str()), 0);
  } else {
    ASSERT_EQ(std::system(("kill -CONT " + pid).c_str()), 0);
  }
  {
    Feeder feeder(5.0);
    ASSERT_TRUE(feeder.ok());
    run(2.0);
    notices = TakeMessages();
    EXPECT_EQ(ReturnNotices(notices, "recording"), 1) << notices.size() << " messages";
    EXPECT_EQ(ReturnNotices(notices, "playback"), 1) << notices.size() << " messages";
    EXPECT_GT(run(1.0), 0.7 * kRate / kFrames);
    EXPECT_GT(sounding, 0.7 * kRate / kFrames) << "the recorder does not deliver the signal";
    EXPECT_EQ(FailureNotices(TakeMessages(), "recording"), 0);
  }

  const auto closing = std::chrono::steady_clock::now();
  EXPECT_EQ(waveInReset(recorder), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutReset(player), MMSYSERR_NOERROR);
  for (int i = 0; i < kRing; ++i) {
    EXPECT_TRUE(Done(capture[i]));
    EXPECT_EQ(waveInUnprepareHeader(recorder, &capture[i], kHeaderSize), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutUnprepareHeader(player, &playback[i], kHeaderSize), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(waveInClose(recorder), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(player), MMSYSERR_NOERROR);
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::milliseconds(1000))
      << "the reset and close waited on the server";
  CloseHandle(captureEvent);
  CloseHandle(playbackEvent);
  setenv("PULSE_SERVER", previous.c_str(), 1);
  std::system((script + "stop " + dir).c_str());
}

INSTANTIATE_TEST_SUITE_P(AlsaDevice, LostServer, ::testing::Values(Loss::Ended, Loss::Stopped),
                         [](const auto& info) {
                           return info.param == Loss::Ended ? "ServerEnded" : "ServerStopped";
                         });

}  // namespace

namespace {

// A player that is fed too late, again and again: each underrun grows the cushion by a block,
// up to four blocks, and the count line at the close says where it stands.
TEST(AlsaDevice, EachUnderrunGrowsTheCushionByABlockUpToTheBound) {
  if (!HaveServer()) GTEST_SKIP() << "needs the sound_server fixture (PULSE_SERVER)";
  TakeMessages();
  HANDLE playbackEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const WAVEFORMATEX format = StreamWaveFormat();
  HWAVEOUT player = nullptr;
  ASSERT_EQ(waveOutOpen(&player, WAVE_MAPPER, &format, DWORD_PTR(playbackEvent), 0, CALLBACK_EVENT),
            MMSYSERR_NOERROR);
  std::vector<char> memory(kBlockBytes, 0);
  WAVEHDR header{};
  header.lpData = memory.data();
  header.dwBufferLength = kBlockBytes;
  ASSERT_EQ(waveOutPrepareHeader(player, &header, kHeaderSize), MMSYSERR_NOERROR);
  const wave::XrunCounts before = wave::AlsaXrunCounts();
  constexpr int kLateBlocks = 5;
  for (int k = 0; k < kLateBlocks; ++k) {
    ASSERT_EQ(waveOutWrite(player, &header, kHeaderSize), MMSYSERR_NOERROR);
    const auto start = std::chrono::steady_clock::now();
    while (!Done(header) && std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
      WaitForSingleObject(playbackEvent, 100);
    }
    ASSERT_TRUE(Done(header));
    // Past what the device holds (the cushion and the block, at most 116 ms), so that it runs
    // dry, but sooner than a gap that only livefx's own standstill makes (kOwnGapMs), for which
    // the cushion does not grow.
    static_assert(140 < wave::kOwnGapMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(140));
  }
  const uint64_t underruns = wave::AlsaXrunCounts().playbackUnderruns - before.playbackUnderruns;
  EXPECT_EQ(waveOutReset(player), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutUnprepareHeader(player, &header, kHeaderSize), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(player), MMSYSERR_NOERROR);
  CloseHandle(playbackEvent);
  ASSERT_GE(underruns, 3u) << "the device did not run dry";
  const uint32_t cushion = std::min<uint32_t>(
      wave::kCushionFrames + static_cast<uint32_t>(underruns) * kFrames, wave::kMaxCushionFrames);
  EXPECT_EQ(cushion, wave::kMaxCushionFrames);
  char line[200];
  std::snprintf(line, sizeof line,
                "livefx: playback: %llu underruns; the cushion grew to %u frames",
                static_cast<unsigned long long>(underruns), cushion);
  const std::vector<std::string> messages = TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind(line, 0), 0u) << messages[0];
}

}  // namespace
