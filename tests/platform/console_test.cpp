// The console services of the seam: the standard descriptors settled before anything opens a
// file, and the messages that threads on the audio path post for standard error.

#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

bool IsDevNull(int fd) {
  struct stat here = {};
  struct stat null = {};
  return fstat(fd, &here) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(here.st_mode) &&
         here.st_rdev == null.st_rdev;
}

// In a child with the descriptors of `closed` closed: after SettleStandardStreams, the next
// file opened gets a number above the standard ones, each closed one reads or takes nothing
// (it is /dev/null), and the closed ones are the ones it says. Exit status 0 when so.
int ChildWithClosed(const std::vector<int>& closed) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (int fd : closed) close(fd);
    const ClosedStandardStreams said = SettleStandardStreams();
    const int file = open("/proc/self/status", O_RDONLY);  // any file, as ALSA's configuration
    bool ok = file > STDERR_FILENO;
    for (int fd : closed) ok = ok && IsDevNull(fd);
    const bool saidClosed[] = {said.input, said.output, said.error};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
      const bool isClosed = std::find(closed.begin(), closed.end(), fd) != closed.end();
      ok = ok && saidClosed[fd] == isClosed;
    }
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(SettleStandardStreams, AClosedStandardDescriptorCannotBeTakenByTheNextFileOpened) {
  const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 1, 2}, {0, 2}};
  for (const std::vector<int>& closed : cases) {
    const int status = ChildWithClosed(closed);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "closed " << closed.size() << " starting at " << closed[0];
  }
}

TEST(SettleStandardStreams, AnOpenStandardInputIsLeftAsItIs) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[0], STDIN_FILENO);
    SettleStandardStreams();
    struct stat in = {};
    _exit(fstat(STDIN_FILENO, &in) == 0 && S_ISFIFO(in.st_mode) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::vector<std::string> TakeAll() {
  std::vector<std::string> taken;
  char text[kConsoleMessageLength];
  while (TakeConsoleMessage(text, sizeof text)) taken.push_back(text);
  return taken;
}

// Posters on several threads at once: every message comes out whole, once, and a poster's own
// messages in the order it posted them.
TEST(ConsoleMessages, MessagesFromSeveralThreadsComeOutWholeAndOnceEach) {
  TakeAll();
  constexpr int kThreads = 4;
  constexpr int kEach = 3;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([t] {
      for (int m = 0; m < kEach; ++m) {
        const std::string text = "poster " + std::to_string(t) + " message " + std::to_string(m) +
                                 " " + std::string(100, 'a' + t) + "\n";
        PostConsoleMessage(text.c_str());
      }
    });
  }
  std::vector<std::string> taken;
  while (taken.size() < kThreads * kEach) {
    for (std::string& text : TakeAll()) taken.push_back(text);
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_TRUE(TakeAll().empty());
  for (int t = 0; t < kThreads; ++t) {
    int next = 0;
    for (const std::string& text : taken) {
      const std::string prefix = "poster " + std::to_string(t) + " message ";
      if (text.rfind(prefix, 0) != 0) continue;
      EXPECT_EQ(text, prefix + std::to_string(next) + " " + std::string(100, 'a' + t) + "\n");
      ++next;
    }
    EXPECT_EQ(next, kEach) << "poster " << t;
  }
  // A text longer than a message is cut, never written past its end; a short buffer too.
  PostConsoleMessage(std::string(2 * kConsoleMessageLength, 'z').c_str());
  char small[8];
  ASSERT_TRUE(TakeConsoleMessage(small, sizeof small));
  EXPECT_STREQ(small, "zzzzzzz");
}

// A run may post any number of messages over its life: the slots are used again once taken.
// A poster never waits: with every slot waiting to be taken, a message is dropped.
TEST(ConsoleMessages, SlotsAreUsedAgainOnceTakenAndAFullRingDropsRatherThanWaits) {
  TakeAll();
  for (int round = 0; round < 5; ++round) {
    for (size_t m = 0; m < kConsoleMessageCount - 3; ++m) {
      PostConsoleMessage(
          ("round " + std::to_string(round) + " message " + std::to_string(m) + "\n").c_str());
    }
    const std::vector<std::string> taken = TakeAll();
    ASSERT_EQ(taken.size(), kConsoleMessageCount - 3) << "round " << round;
    for (size_t m = 0; m < taken.size(); ++m) {
      EXPECT_EQ(taken[m],
                "round " + std::to_string(round) + " message " + std::to_string(m) + "\n");
    }
  }
  for (size_t m = 0; m < kConsoleMessageCount + 5; ++m) {
    PostConsoleMessage(("full " + std::to_string(m) + "\n").c_str());
  }
  const std::vector<std::string> taken = TakeAll();
  ASSERT_EQ(taken.size(), kConsoleMessageCount);
  EXPECT_EQ(taken.front(), "full 0\n");
  EXPECT_EQ(taken.back(), "full " + std::to_string(kConsoleMessageCount - 1) + "\n");
  PostConsoleMessage("after\n");
  EXPECT_EQ(TakeAll(), (std::vector<std::string>{"after\n"}));
}

// Posters that go round the ring many times while the writer takes: each message comes out
// whole and at most once, each poster's in the order it posted them; what is dropped is dropped
// only while the ring is full, and the ring takes messages again afterwards.
TEST(ConsoleMessages, PostersRacingRoundTheRingLoseNothingButWhatAFullRingDrops) {
  TakeAll();
  constexpr int kThreads = 4;
  constexpr int kEach = 3000;
  std::atomic<int> finished{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([t, &finished] {
      for (int m = 0; m < kEach; ++m) {
        const std::string text = std::to_string(t) + " " + std::to_string(m) + " " +
                                 std::string(static_cast<size_t>(m % 150), 'a' + t) + "\n";
        PostConsoleMessage(text.c_str());
      }
      finished.fetch_add(1);
    });
  }
  int last[kThreads] = {-1, -1, -1, -1};
  int taken = 0;
  char text[kConsoleMessageLength];
  for (;;) {
    const bool allPosted = finished.load() == kThreads;
    if (TakeConsoleMessage(text, sizeof text)) {
      int t = -1;
      int m = -1;
      ASSERT_EQ(std::sscanf(text, "%d %d", &t, &m), 2) << text;
      ASSERT_TRUE(t >= 0 && t < kThreads) << text;
      EXPECT_EQ(text, std::to_string(t) + " " + std::to_string(m) + " " +
                          std::string(static_cast<size_t>(m % 150), 'a' + t) + "\n");
      EXPECT_GT(m, last[t]) << "poster " << t << " out of order or twice";
      last[t] = m;
      ++taken;
    } else if (allPosted) {
      break;
    }
  }
  for (std::thread& poster : posters) poster.join();
  // A message is dropped only while the ring is full, and a full ring is taken whole.
  EXPECT_GE(taken, static_cast<int>(kConsoleMessageCount));
  PostConsoleMessage("after\n");
  EXPECT_EQ(TakeAll(), (std::vector<std::string>{"after\n"}));
}

}  // namespace
