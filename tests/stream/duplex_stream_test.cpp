// The stream thread on the simulated device: the test plays the recorder and the player.

#include "stream/duplex_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/testing/sim_driver.h"

namespace {

using Clock = std::chrono::steady_clock;

struct CallbackCall {
  void* output;
  const void* input;
  uint32_t byteCount;
  float tag;                // left sample of the input's first frame
  size_t captureHandOvers;  // capture buffers handed to the recorder before this call
};

std::mutex g_callsMutex;
std::vector<CallbackCall> g_calls;
std::atomic<bool> g_holdCallback{false};
std::atomic<bool> g_inCallback{false};

// Writes each input frame's left sample to both outputs, so that a played block carries the
// tag of the captured block it came from.
void RecordingCallback(void* output, const void* input, uint32_t byteCount) {
  const size_t handOvers = sim::HandedOver(sim::Direction::Capture).size();
  g_inCallback = true;
  while (g_holdCallback) std::this_thread::yield();
  const float* in = static_cast<const float*>(input);
  float* out = static_cast<float*>(output);
  for (uint32_t k = 0; k < byteCount / 8; ++k) out[2 * k] = out[2 * k + 1] = in[2 * k];
  std::lock_guard<std::mutex> lock(g_callsMutex);
  g_calls.push_back(CallbackCall{output, input, byteCount, in[0], handOvers});
  g_inCallback = false;
}

std::vector<CallbackCall> Calls() {
  std::lock_guard<std::mutex> lock(g_callsMutex);
  return g_calls;
}

std::vector<float> Block(float tag) {
  std::vector<float> samples(kBlockBytes / sizeof(float));
  for (size_t k = 0; k < samples.size(); k += 2) {
    samples[k] = tag;
    samples[k + 1] = -tag;  // the right channel must not reach the output
  }
  return samples;
}

float PlayedTag(const std::vector<uint8_t>& block) {
  float tag;
  std::memcpy(&tag, block.data(), sizeof tag);
  return tag;
}

std::vector<float> PlayedTags() {
  std::vector<float> tags;
  for (const auto& block : sim::WrittenBlocks()) tags.push_back(PlayedTag(block));
  return tags;
}

template <typename Condition>
bool Eventually(Condition condition, int timeoutMs = 2000) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class StreamThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::UseSimulatedDevices(true);
    sim::ResetSimulation();
    sim::SetPlaybackAutoComplete(true);
    std::lock_guard<std::mutex> lock(g_callsMutex);
    g_calls.clear();
  }

  void TearDown() override {
    g_holdCallback = false;
    if (thread_ != nullptr) {
      if (!ended_) Quit();
      CloseHandle(thread_);
    }
    sim::ResetSimulation();
    sim::UseSimulatedDevices(false);
  }

  // Starts the thread and waits until its set-up has handed the recorder all four buffers and
  // started it.
  void Start(bool waitForSetUp = true) {
    thread_ = BeginThread(StreamThread, &info_);
    ASSERT_NE(thread_, nullptr);
    if (waitForSetUp) {
      ASSERT_TRUE(sim::WaitForHeld(sim::Direction::Capture, 4, 2000));
      ASSERT_TRUE(Eventually([] { return sim::IsStarted(sim::Direction::Capture); }));
    }
  }

  // Posts WM_QUIT, retrying until the thread has a queue to take it.
  void PostQuit() {
    const DWORD id = GetThreadId(thread_);
    ASSERT_TRUE(Eventually([&] { return PostThreadMessageA(id, WM_QUIT, 0, 0) != FALSE; }));
  }

  // Posts WM_QUIT and wakes the thread without a block. The recorder returns nothing from here
  // on, so no block can come in after the quit: the capture drain runs out and resets the
  // recorder, which gives its four buffers back, and the test waits for that.
  void QuitWithASilentRecorder() {
    PostQuit();
    sim::SignalEvent(sim::Direction::Playback);
    ASSERT_TRUE(Eventually([] { return sim::ReturnedByReset(sim::Direction::Capture) == 4; },
                           kDrainTimeoutMs + 2000));
  }

  bool WaitEnd(DWORD milliseconds) {
    ended_ = WaitForSingleObject(thread_, milliseconds) == WAIT_OBJECT_0;
    return ended_;
  }

  // Quits and plays the part of the devices while the thread drains.
  void Quit() {
    PostQuit();
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!WaitEnd(1) && Clock::now() < deadline) {
      const std::vector<float> silence = Block(0.0f);
      sim::CompleteCapture(silence.data(), kBlockBytes);
      sim::CompletePlayback();
    }
  }

  // The recorder returns one block, and the test waits until the thread has handled it.
  void Capture(float tag) {
    const size_t before = Calls().size();
    const std::vector<float> block = Block(tag);
    ASSERT_TRUE(sim::CompleteCapture(block.data(), kBlockBytes));
    ASSERT_TRUE(Eventually([&] { return Calls().size() == before + 1; }));
    ASSERT_TRUE(sim::WaitForHeld(sim::Direction::Capture, 4, 2000));
  }

  StreamStartInfo info_{RecordingCallback};
  HANDLE thread_ = nullptr;
  bool ended_ = false;
};

TEST_F(StreamThreadTest, EveryBlockIsCalledBackWith8192BytesAndPlayedInOrder) {
  Start();
  for (int b = 1; b <= 10; ++b) Capture(static_cast<float>(b));

  const std::vector<CallbackCall> calls = Calls();
  ASSERT_EQ(calls.size(), 10u);
  for (const CallbackCall& call : calls) EXPECT_EQ(call.byteCount, 8192u);
  ASSERT_TRUE(Eventually([] { return sim::WrittenBlocks().size() == 10; }));
  const std::vector<float> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(PlayedTags(), expected);
  // Both outputs carry the left input: the right input never reached them.
  for (const auto& block : sim::WrittenBlocks()) {
    float right;
    std::memcpy(&right, block.data() + 4, sizeof right);
    EXPECT_EQ(right, PlayedTag(block));
  }
}

TEST_F(StreamThreadTest, TheBlockCapturedInSlotIIsWrittenIntoAndPlayedFromPlaybackSlotI) {
  Start();
  const std::vector<const WAVEHDR*> captureSlots = sim::HandedOver(sim::Direction::Capture);
  ASSERT_EQ(captureSlots.size(), 4u);
  for (int b = 0; b < 8; ++b) Capture(static_cast<float>(b));

  const std::vector<CallbackCall> calls = Calls();
  const std::vector<const WAVEHDR*> played = sim::HandedOver(sim::Direction::Playback);
  ASSERT_EQ(played.size(), 8u);
  for (int b = 0; b < 8; ++b) {
    const int slot = b % 4;
    EXPECT_EQ(calls[b].input, captureSlots[slot]->lpData) << "block " << b;
    EXPECT_EQ(calls[b].output, played[b]->lpData) << "block " << b;
    EXPECT_EQ(played[b], played[slot]) << "block " << b;
  }
  // Four distinct playback slots.
  std::vector<const WAVEHDR*> distinct(played.begin(), played.begin() + 4);
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
}

TEST_F(StreamThreadTest, MergedCaptureSignalsAreAllHandledInRingOrderAtOneWake) {
  Start();
  Capture(1.0f);
  for (float tag : {2.0f, 3.0f, 4.0f}) {
    const std::vector<float> block = Block(tag);
    ASSERT_TRUE(sim::CompleteCapture(block.data(), kBlockBytes, /*signal=*/false));
  }
  sim::SignalEvent(sim::Direction::Capture);
  ASSERT_TRUE(Eventually([] { return Calls().size() == 4; }));
  ASSERT_TRUE(sim::WaitForHeld(sim::Direction::Capture, 4, 2000));

  // Caught up: from here each block is handled at its own wake, with no block skipped,
  // repeated or reordered.
  for (int b = 5; b <= 9; ++b) Capture(static_cast<float>(b));
  ASSERT_TRUE(Eventually([] { return sim::WrittenBlocks().size() == 9; }));
  const std::vector<float> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(PlayedTags(), expected);
}

TEST_F(StreamThreadTest, ACaptureWakeWithoutADoneSlotDoesNoWork) {
  Start();
  sim::SignalEvent(sim::Direction::Capture);
  sim::SignalEvent(sim::Direction::Playback);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Calls().empty());
  Capture(7.0f);  // the ring index stayed at slot 0
  EXPECT_EQ(Calls()[0].input, sim::HandedOver(sim::Direction::Capture)[0]->lpData);
}

TEST_F(StreamThreadTest, BothEventsSetAtOneWakeBringNoWorkWithoutADoneSlot) {
  Start();
  Capture(1.0f);
  // Hold the thread inside the callback of block 2 while both events get set, so that its next
  // wait finds both set.
  g_holdCallback = true;
  const std::vector<float> second = Block(2.0f);
  ASSERT_TRUE(sim::CompleteCapture(second.data(), kBlockBytes));
  ASSERT_TRUE(Eventually([] { return g_inCallback.load(); }));
  sim::SignalEvent(sim::Direction::Capture);
  sim::SignalEvent(sim::Direction::Playback);
  g_holdCallback = false;
  ASSERT_TRUE(Eventually([] { return Calls().size() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Calls().size(), 2u) << "a wake without a done slot did work";
  // Both wakes gone without work, block 3 is handled at its own.
  Capture(3.0f);
  ASSERT_TRUE(Eventually([] { return sim::WrittenBlocks().size() == 3; }));
  EXPECT_EQ(PlayedTags(), (std::vector<float>{1, 2, 3}));
}

TEST_F(StreamThreadTest, AMessageOtherThanQuitIsIgnored) {
  Start();
  const DWORD id = GetThreadId(thread_);
  ASSERT_TRUE(Eventually([&] { return PostThreadMessageA(id, WM_USER, 1, 2) != FALSE; }));
  sim::SignalEvent(sim::Direction::Playback);
  EXPECT_EQ(WaitForSingleObject(thread_, 100), WAIT_TIMEOUT);
  Capture(1.0f);
  Capture(2.0f);
  EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(StreamThreadTest, AQuitBehindOtherMessagesEndsTheThread) {
  Start();
  const DWORD id = GetThreadId(thread_);
  ASSERT_TRUE(Eventually([&] { return PostThreadMessageA(id, WM_USER, 0, 0) != FALSE; }));
  ASSERT_TRUE(PostThreadMessageA(id, WM_USER + 1, 0, 0));
  ASSERT_TRUE(PostThreadMessageA(id, WM_QUIT, 0, 0));
  // One message per turn: each returned block brings the next turn, and the capture drain
  // needs the recorder's buffers back.
  const auto start = Clock::now();
  bool ended = false;
  while (!ended && Clock::now() - start < std::chrono::seconds(3)) {
    const std::vector<float> silence = Block(0.0f);
    sim::CompleteCapture(silence.data(), kBlockBytes);
    ended = WaitEnd(20);
  }
  EXPECT_TRUE(ended);
}

TEST_F(StreamThreadTest, AQuitBeforeFourBlocksWaitsOnlyForTheQueuedPlayback) {
  sim::SetPlaybackAutoComplete(false);
  Start();
  Capture(1.0f);
  Capture(2.0f);
  ASSERT_EQ(sim::HeldBuffers(sim::Direction::Playback), 2);
  // The recorder's buffers come back, from its reset; those blocks are not processed.
  QuitWithASilentRecorder();
  EXPECT_EQ(WaitForSingleObject(thread_, 150), WAIT_TIMEOUT) << "the played blocks are still held";
  ASSERT_TRUE(sim::CompletePlayback());
  ASSERT_TRUE(sim::CompletePlayback());
  EXPECT_TRUE(WaitEnd(500));
  EXPECT_EQ(Calls().size(), 2u);
  EXPECT_EQ(sim::ReturnedByReset(sim::Direction::Playback), 0) << "the player was not waited for";
}

std::vector<std::string> TakeMessages() {
  std::vector<std::string> taken;
  char text[kConsoleMessageLength];
  while (TakeConsoleMessage(text, sizeof text)) taken.push_back(text);
  return taken;
}

int Containing(const std::vector<std::string>& messages, const std::string& part) {
  return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const auto& text) {
    return text.find(part) != std::string::npos;
  }));
}

TEST_F(StreamThreadTest, NoRecordingDeviceHandlesNoBlockNamesTheDeviceAndQuitsWithoutPause) {
  sim::SetOpenResult(sim::Direction::Capture, MMSYSERR_BADDEVICEID);
  TakeMessages();
  ::testing::internal::CaptureStderr();
  Start(/*waitForSetUp=*/false);
  ASSERT_TRUE(Eventually([] { return sim::IsOpen(sim::Direction::Playback); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto quitAt = Clock::now();
  PostQuit();
  ASSERT_TRUE(WaitEnd(3000));
  const auto took = Clock::now() - quitAt;
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(Calls().empty());
  // The quit comes in the first wait, well after it began: seen at its end, with no drain pause
  // after it (a drain that waited on the absent recorder would add kDrainTimeoutMs).
  EXPECT_LE(took, std::chrono::milliseconds(kWaitTimeoutMs + 500)) << "seen within one wait";
  // Said through the console messages, never straight to standard error: a console that takes
  // no output would hold the stream thread there, and the quit with it.
  EXPECT_EQ(err, "");
  const std::vector<std::string> messages = TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("recording device"), std::string::npos) << messages[0];
  EXPECT_EQ(messages[0].back(), '\n');
}

TEST_F(StreamThreadTest, NoPlaybackDeviceStillCallsBackForEveryBlock) {
  sim::SetOpenResult(sim::Direction::Playback, MMSYSERR_NODRIVER);
  TakeMessages();
  ::testing::internal::CaptureStderr();
  Start();
  for (int b = 1; b <= 5; ++b) Capture(static_cast<float>(b));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Calls().size(), 5u);
  EXPECT_TRUE(sim::WrittenBlocks().empty());
  EXPECT_EQ(err, "");
  EXPECT_EQ(Containing(TakeMessages(), "playback device"), 1);
}

TEST_F(StreamThreadTest, AHeldPlaybackBufferIsNeverWrittenAndTheBlockStillRunsThroughTheEffect) {
  sim::SetPlaybackAutoComplete(false);
  Start();
  for (int b = 1; b <= 4; ++b) Capture(static_cast<float>(b));
  ASSERT_EQ(sim::HeldBuffers(sim::Direction::Playback), 4);
  const WAVEHDR* slot0 = sim::HandedOver(sim::Direction::Playback)[0];
  const std::vector<uint8_t> before(slot0->lpData, slot0->lpData + kBlockBytes);

  Capture(5.0f);  // slot 0 again, its playback buffer still with the player

  const std::vector<CallbackCall> calls = Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_NE(calls[4].output, slot0->lpData);
  EXPECT_EQ(std::memcmp(slot0->lpData, before.data(), kBlockBytes), 0);
  EXPECT_EQ(sim::WrittenBlocks().size(), 4u);

  // Once the player catches up, the next blocks play again, in order.
  for (int k = 0; k < 4; ++k) ASSERT_TRUE(sim::CompletePlayback());
  Capture(6.0f);
  ASSERT_TRUE(Eventually([] { return sim::WrittenBlocks().size() == 5; }));
  const std::vector<float> expected = {1, 2, 3, 4, 6};
  EXPECT_EQ(PlayedTags(), expected);
}

TEST_F(StreamThreadTest, APlayerThatNeverReturnsItsBuffersIsResetAfterABoundedDrain) {
  sim::SetPlaybackAutoComplete(false);
  Start();
  Capture(1.0f);
  Capture(2.0f);
  QuitWithASilentRecorder();
  ASSERT_TRUE(WaitEnd(kDrainTimeoutMs + 2000));

  EXPECT_EQ(sim::ReturnedByReset(sim::Direction::Playback), 2);
  // A header unprepared while the player still held it would have been refused, and left
  // prepared.
  EXPECT_EQ(sim::PreparedAtClose(sim::Direction::Playback), 0);
  EXPECT_EQ(sim::HeldBuffers(sim::Direction::Playback), 0);
  EXPECT_FALSE(sim::IsOpen(sim::Direction::Playback));
  EXPECT_EQ(Calls().size(), 2u);
}

// What the devices see from the stream's set-up to its end: the recorder holds all four buffers
// before it starts; a captured buffer goes back to the recorder only once the callback has read
// it; at the end each device has every buffer back and unprepared, and is closed.
TEST_F(StreamThreadTest, TheDevicesGetEveryBufferInTimeAndAreLeftWithNone) {
  Start();
  EXPECT_EQ(sim::HeldAtStart(), 4);
  for (int b = 1; b <= 6; ++b) Capture(static_cast<float>(b));
  Quit();

  const std::vector<CallbackCall> calls = Calls();
  ASSERT_GE(calls.size(), 6u);
  for (size_t b = 0; b < calls.size(); ++b) {
    EXPECT_EQ(calls[b].captureHandOvers, 4 + b) << "block " << b;
  }
  for (const sim::Direction direction : {sim::Direction::Capture, sim::Direction::Playback}) {
    const bool capture = direction == sim::Direction::Capture;
    EXPECT_FALSE(sim::IsOpen(direction)) << (capture ? "recorder" : "player");
    EXPECT_EQ(sim::HeldBuffers(direction), 0) << (capture ? "recorder" : "player");
    EXPECT_EQ(sim::PreparedAtClose(direction), 0) << (capture ? "recorder" : "player");
  }
}

// As a recorder behaves when the audio service stops serving it without an error: it keeps the
// buffers. The stream closes it, tries to open it again, and goes on with it when it opens,
// from the first slot; the loss and the return are said once each.
TEST_F(StreamThreadTest, ARecorderThatStopsReturningBuffersIsOpenedAgainAndSaidOnceEachWay) {
  TakeMessages();
  Start();
  Capture(1.0f);
  sim::SetOpenResult(sim::Direction::Capture, MMSYSERR_NODRIVER);
  ASSERT_TRUE(Eventually([] { return !sim::IsOpen(sim::Direction::Capture); },
                         static_cast<int>(kCaptureStallMs) + 2000))
      << "the stalled recorder was not closed";
  EXPECT_EQ(sim::PreparedAtClose(sim::Direction::Capture), 0) << "closed with headers prepared";
  // The opens tried meanwhile are refused; the device stays closed until it is there again.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kReopenIntervalMs));
  EXPECT_FALSE(sim::IsOpen(sim::Direction::Capture));
  const size_t handedBefore = sim::HandedOver(sim::Direction::Capture).size();
  sim::SetOpenResult(sim::Direction::Capture, MMSYSERR_NOERROR);
  ASSERT_TRUE(sim::WaitForHeld(sim::Direction::Capture, 4, 3000)) << "not opened again";
  ASSERT_TRUE(Eventually([] { return sim::IsStarted(sim::Direction::Capture); }));
  EXPECT_EQ(sim::HandedOver(sim::Direction::Capture).size(), handedBefore + 4);
  Capture(2.0f);
  EXPECT_EQ(Calls().back().tag, 2.0f) << "the block after the return was not processed";
  // The player, which the same service may have dropped without a word, was opened afresh, and
  // plays on: every block that it was given after the return is a block captured since.
  EXPECT_EQ(sim::Opens(sim::Direction::Playback), 2);
  ASSERT_TRUE(Eventually([] { return !sim::WrittenBlocks().empty(); }));
  EXPECT_EQ(PlayedTags().back(), 2.0f);
  const std::vector<std::string> messages = TakeMessages();
  EXPECT_EQ(Containing(messages, "the default recording device failed (it stalled)"), 1);
  EXPECT_EQ(Containing(messages, "the default recording device is back"), 1);
  EXPECT_EQ(messages.size(), 2u);
}

// A device that does not open at the start (its sound server not running yet) is tried again
// every kReopenIntervalMs, silently, and used from when it opens; its opening is said once.
TEST_F(StreamThreadTest, ADeviceThatDidNotOpenIsUsedOnceItOpens) {
  sim::SetOpenResult(sim::Direction::Capture, MMSYSERR_NODRIVER);
  sim::SetOpenResult(sim::Direction::Playback, MMSYSERR_NODRIVER);
  TakeMessages();
  Start(/*waitForSetUp=*/false);
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * kReopenIntervalMs));
  EXPECT_FALSE(sim::IsOpen(sim::Direction::Capture));
  EXPECT_FALSE(sim::IsOpen(sim::Direction::Playback));
  sim::SetOpenResult(sim::Direction::Capture, MMSYSERR_NOERROR);
  sim::SetOpenResult(sim::Direction::Playback, MMSYSERR_NOERROR);
  ASSERT_TRUE(sim::WaitForHeld(sim::Direction::Capture, 4, 3000)) << "not opened";
  ASSERT_TRUE(Eventually([] { return sim::IsOpen(sim::Direction::Playback); }));
  ASSERT_TRUE(Eventually([] { return sim::IsStarted(sim::Direction::Capture); }));
  for (int b = 1; b <= 3; ++b) Capture(static_cast<float>(b));
  ASSERT_TRUE(Eventually([] { return sim::WrittenBlocks().size() == 3; }));
  EXPECT_EQ(PlayedTags(), (std::vector<float>{1, 2, 3}));
  const std::vector<std::string> messages = TakeMessages();
  for (const char* direction : {"recording", "playback"}) {
    EXPECT_EQ(
        Containing(messages, std::string("the default ") + direction + " device did not open"), 1);
    EXPECT_EQ(Containing(messages, std::string("the default ") + direction + " device is back"), 1);
  }
  EXPECT_EQ(messages.size(), 4u);
}

}  // namespace
