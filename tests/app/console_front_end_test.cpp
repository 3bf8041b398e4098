// The console front end through its seams, and StartStream / StopStream on real threads.

#include "app/console_front_end.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "effects/effect_mode.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kKey1 = 0x31;
constexpr int kKey2 = 0x32;
constexpr int kKey3 = 0x33;

// A scripted world: which keys are down in each pass of the key loop, and what the front end
// did with it. Escape is down from the pass after the script ends, so every run stops.
struct World {
  std::vector<std::set<int>> passes;
  size_t pass = 0;
  std::vector<std::vector<int>> queried = {{}};  // the keys tested, pass by pass
  std::vector<int32_t> modeAfterPass;
  std::vector<DWORD> sleeps;
  std::string outputAtStart;
  bool startFails = false;
  bool started = false;
  HANDLE stopped = nullptr;
  int stops = 0;
  std::string banner;
};
World* g_world = nullptr;
HANDLE const kFakeThread = reinterpret_cast<HANDLE>(0x5151);

SHORT FakeKeyState(int key) {
  World& w = *g_world;
  w.queried.back().push_back(key);
  const bool down = w.pass < w.passes.size() ? w.passes[w.pass].count(key) > 0 : key == VK_ESCAPE;
  return down ? static_cast<SHORT>(0x8000) : 0;
}

void FakeSleep(DWORD ms) {
  World& w = *g_world;
  w.sleeps.push_back(ms);
  w.modeAfterPass.push_back(g_effectMode.load());
  ++w.pass;
  w.queried.push_back({});
}

void FakeWriteBanner(const char* text) {
  g_world->banner += text;
}

HANDLE FakeStart(StreamStartInfo* info) {
  World& w = *g_world;
  w.outputAtStart = w.banner;
  w.started = true;
  EXPECT_NE(info, nullptr);
  return w.startFails ? nullptr : kFakeThread;
}

void FakeStop(HANDLE thread) {
  g_world->stopped = thread;
  ++g_world->stops;
}

void NoCallback(void*, const void*, uint32_t) {}

class FrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_world = &world_;
    g_effectMode.store(Reverb);
  }
  void TearDown() override {
    g_world = nullptr;
    g_effectMode.store(Reverb);
  }
  int Run() {
    const FrontEndServices services{FakeWriteBanner, FakeStart, FakeStop, FakeKeyState, FakeSleep};
    return RunFrontEnd(services, NoCallback);
  }
  World world_;
};

TEST_F(FrontEndTest, TheBannerIsWrittenBeforeTheStreamStarts) {
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(world_.outputAtStart, "Key1:Reverb, Key2:Delay, Key3:Normal\n");
  EXPECT_EQ(world_.banner, "Key1:Reverb, Key2:Delay, Key3:Normal\n");
}

TEST_F(FrontEndTest, EachPassWithoutEscapeActsOnItsKeysThenPauses16MsAndEscapeStopsTheStreamOnce) {
  world_.passes = {{}, {kKey2}};
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(world_.sleeps, (std::vector<DWORD>{16, 16}));
  EXPECT_EQ(world_.modeAfterPass, (std::vector<int32_t>{Reverb, Delay}));
  EXPECT_EQ(world_.stopped, kFakeThread);
  EXPECT_EQ(world_.stops, 1);
}

struct KeyCase {
  std::set<int> down;
  int32_t expected;
};

TEST_F(FrontEndTest, TheHighestNumberedDigitDownWinsAndNoKeyKeepsTheMode) {
  const std::vector<KeyCase> cases = {
      {{kKey2}, Delay},        {{}, Delay},
      {{kKey1}, Reverb},       {{kKey3}, Normal},
      {{kKey1, kKey2}, Delay}, {{kKey1, kKey3}, Normal},
      {{kKey1}, Reverb},       {{kKey2, kKey3}, Normal},
      {{kKey1}, Reverb},       {{kKey1, kKey2, kKey3}, Normal},
      {{0x61, 0x62}, Normal},  // the keypad's 1 and 2 are other keys
  };
  for (const KeyCase& c : cases) world_.passes.push_back(c.down);
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(world_.modeAfterPass.size(), cases.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(world_.modeAfterPass[k], cases[k].expected) << "pass " << k;
  }
}

TEST_F(FrontEndTest, EscapeWithADigitStopsWithoutApplyingTheDigit) {
  world_.passes = {{kKey2}, {VK_ESCAPE, kKey3}};
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(g_effectMode.load(), Delay);
  EXPECT_EQ(world_.sleeps.size(), 1u) << "no pause after the Escape";
  EXPECT_EQ(world_.stops, 1);
}

TEST_F(FrontEndTest, EscapeAlreadyDownStopsAtTheFirstPassAndLeavesTheModeAlone) {
  g_effectMode.store(Normal);
  EXPECT_EQ(Run(), 0);  // no script: Escape is down from the first pass
  EXPECT_TRUE(world_.sleeps.empty());
  EXPECT_EQ(g_effectMode.load(), Normal);
  EXPECT_EQ(world_.stopped, kFakeThread);
}

TEST_F(FrontEndTest, AFailedThreadStartWritesTheBannerAndReturnsZeroAtOnce) {
  world_.startFails = true;
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(world_.started);
  EXPECT_EQ(world_.banner, "Key1:Reverb, Key2:Delay, Key3:Normal\n");
  EXPECT_TRUE(world_.queried[0].empty());
  EXPECT_EQ(world_.stops, 0);
}

// StartStream and StopStream on real threads of the platform.

std::atomic<bool> g_release{false};
std::atomic<int> g_quitsSeen{0};

// Takes messages only after a set-up pause, as the stream thread does after opening devices.
void LateQueueThread(void* pauseMs) {
  Sleep(static_cast<DWORD>(reinterpret_cast<uintptr_t>(pauseMs)));
  MSG msg;
  for (;;) {
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE) && msg.message == WM_QUIT) {
      ++g_quitsSeen;
      return;
    }
    Sleep(1);
  }
}

// Never looks at its queue: a stream thread stuck in a device call.
void StuckThread(void*) {
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  while (!g_release) Sleep(5);
}

TEST(StopStreamTest, AQuitPostedBeforeTheThreadHasAQueueIsNotLost) {
  g_quitsSeen = 0;
  HANDLE thread = BeginThread(LateQueueThread, reinterpret_cast<void*>(uintptr_t{300}));
  ASSERT_NE(thread, nullptr);
  const auto start = Clock::now();
  StopStream(thread);
  const auto took = Clock::now() - start;
  EXPECT_EQ(g_quitsSeen.load(), 1);
  EXPECT_GE(took, milliseconds(250));
  EXPECT_LT(took, milliseconds(3000)) << "the stop waited for its whole bound";
}

TEST(StopStreamTest, AThreadThatDoesNotEndIsGivenUpAfter5000MsAndItsHandleClosed) {
  g_release = false;
  HANDLE thread = BeginThread(StuckThread, nullptr);
  ASSERT_NE(thread, nullptr);
  const auto start = Clock::now();
  StopStream(thread);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, milliseconds(kStopTimeoutMs - 50));
  EXPECT_LT(took, milliseconds(kStopTimeoutMs + 1000));
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED) << "the handle was closed";
  g_release = true;
}

// A platform call on the null handle would fail and set the last error (and the retries of the
// quit would wait out the whole stop bound).
TEST(StopStreamTest, ANullHandleMakesNoPlatformCall) {
  SetLastError(ERROR_SUCCESS);
  StopStream(nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

}  // namespace
