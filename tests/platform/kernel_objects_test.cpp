/*
 * Exercises Windows-style events, waits and thread handles with real threads and the real clock. A
 * case creates events or threads, signals them from its own or a helper thread, and judges the
 * outcome by what the wait returns. Where an error code matters, the last error is zeroed just
 * before the call, so a code left by an earlier call cannot pass for a new one. Waits inside
 * helper threads carry time-outs of two or three seconds, so a lost signal ends in a failed
 * expectation, not a thread that cannot be joined.
 */
#include "platform/posix/kernel_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "platform/threads.h"
#include "tests/platform/allocation_count.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The check is EXPECT because ASSERT needs a function returning void; after a failure the null
// handle still reaches the caller. The caller closes the event.
HANDLE NewEvent(bool manualReset, bool initialState = false) {
  HANDLE event = CreateEventA(nullptr, manualReset, initialState, nullptr);
  EXPECT_NE(event, nullptr);
  return event;
}

// Owns a group of events and closes them even when an ASSERT leaves the test early. A handle's
// position in the vector is the index a wait reports: WAIT_OBJECT_0 + 1 means handles[1]. A helper
// thread that uses the handles must be joined before this goes out of scope.
struct Events {
  explicit Events(int n, bool manualReset = false) {
    for (int i = 0; i < n; ++i) handles.push_back(NewEvent(manualReset));
  }
  ~Events() {
    for (HANDLE h : handles) CloseHandle(h);
  }
  // FALSE asks for any one of the events, not all of them together.
  DWORD Wait(DWORD ms) {
    return WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, ms);
  }
  std::vector<HANDLE> handles;
};

TEST(Wait, TheLowestSignalledIndexIsReportedAndOnlyItIsReset) {
  Events events(3);
  // Index 2 is set before index 1, so a wait that reported in order of setting would return 2
  // first. The expected sequence is 1, then 2, then a time-out: each wait used up just the event
  // it named.
  ASSERT_TRUE(SetEvent(events.handles[2]));
  ASSERT_TRUE(SetEvent(events.handles[1]));
  EXPECT_EQ(events.Wait(0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(events.Wait(0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(events.Wait(0), WAIT_TIMEOUT);

  ASSERT_TRUE(SetEvent(events.handles[0]));
  ASSERT_TRUE(SetEvent(events.handles[1]));
  EXPECT_EQ(events.Wait(1000), WAIT_OBJECT_0);
  EXPECT_EQ(events.Wait(0), WAIT_OBJECT_0 + 1);
}

TEST(Wait, AnAutoResetEventIsResetByTheWaitAndAManualResetEventIsNot) {
  struct Case {
    bool manualReset;
    bool initialState;
    // What a wait returns straight after a successful one: a time-out if that wait reset the
    // event, WAIT_OBJECT_0 if the event stayed set.
    DWORD secondWait;
  };
  const Case cases[] = {
      {false, false, WAIT_TIMEOUT},
      {false, true, WAIT_TIMEOUT},
      {true, false, WAIT_OBJECT_0},
      {true, true, WAIT_OBJECT_0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual " << c.manualReset << " initial " << c.initialState);
    HANDLE event = NewEvent(c.manualReset, c.initialState);
    // For an auto-reset event that starts set, this wait uses up the initial state; a manual-reset
    // one stays set, so the SetEvent calls below then act on an event already set.
    EXPECT_EQ(WaitForSingleObject(event, 0), c.initialState ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event));
    ASSERT_TRUE(SetEvent(event));  // a set event stays set once
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), c.secondWait);
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
  }
}

TEST(Wait, ATimeOutReturnsWaitTimeoutAfterAboutThatTime) {
  Events events(2);
  const auto start = Clock::now();
  EXPECT_EQ(events.Wait(60), WAIT_TIMEOUT);
  const auto took = Clock::now() - start;
  // One millisecond below the 60 asked for is tolerated; the upper bound is wide so that a busy
  // machine does not fail the case.
  EXPECT_GE(took, milliseconds(59));
  EXPECT_LT(took, milliseconds(2000));
}

TEST(Wait, AFailedWaitReturnsAtOnce) {
  HANDLE good = NewEvent(false);
  HANDLE closed = NewEvent(false);
  ASSERT_TRUE(CloseHandle(closed));
  int notAHandle = 0;
  // One handle more than the limit, each of them valid, so only the count can be the reason for
  // the failure.
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, good);
  struct Case {
    const char* name;
    DWORD count;
    std::vector<HANDLE> handles;
    BOOL waitAll;
    DWORD error;
  };
  const Case cases[] = {
      {"null handle", 1, {nullptr}, FALSE, ERROR_INVALID_HANDLE},
      {"closed handle", 1, {closed}, FALSE, ERROR_INVALID_HANDLE},
      {"closed behind a good one", 2, {good, closed}, FALSE, ERROR_INVALID_HANDLE},
      {"an address that is no handle", 1, {&notAHandle}, FALSE, ERROR_INVALID_HANDLE},
      {"count 0", 0, {good}, FALSE, ERROR_INVALID_PARAMETER},
      {"count above the maximum", MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, ERROR_INVALID_PARAMETER},
      {"wait for all", 1, {good}, TRUE, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    const auto start = Clock::now();
    // None of the events here is ever set, so a bad argument that went unnoticed would block under
    // INFINITE instead of passing as a time-out.
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles.data(), c.waitAll, INFINITE), WAIT_FAILED);
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
    EXPECT_EQ(GetLastError(), c.error);
  }
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(closed, INFINITE), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(good);
}

TEST(Handles, AClosedHandleFailsEveryCallEvenAfterItsSlotIsReused) {
  HANDLE event = NewEvent(false);
  ASSERT_TRUE(CloseHandle(event));
  // Enough new objects to pass over every slot of the table more than once.
  for (int i = 0; i < 3000; ++i) CloseHandle(NewEvent(false));
  std::vector<HANDLE> live;
  // These are manual-reset and start set, so harm done through the stale handle would show in the
  // last loop: a reset that reached one would turn its wait into a time-out, and a close would
  // turn it into WAIT_FAILED.
  for (int i = 0; i < 50; ++i) live.push_back(NewEvent(true, true));
  for (HANDLE h : live) ASSERT_NE(h, event);

  SetLastError(0);
  EXPECT_FALSE(SetEvent(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_FALSE(ResetEvent(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_FALSE(CloseHandle(nullptr));
  for (HANDLE h : live) {
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0) << "a live handle is untouched";
    CloseHandle(h);
  }
}

TEST(Wait, ASetFromAnotherThreadWakesABlockedWait) {
  Events events(2);
  std::thread setter([&] {
    // The delay lets the main thread block first. Were the set to come earlier, the event would
    // stay set and the wait would still succeed, but without a wake-up.
    std::this_thread::sleep_for(milliseconds(30));
    SetEvent(events.handles[1]);
  });
  EXPECT_EQ(events.Wait(INFINITE), WAIT_OBJECT_0 + 1);
  setter.join();
}

// A lost wake-up stalls one side until its time-out: two threads hand a token back and forth
// through two auto-reset events.
TEST(Wait, PingPongBetweenTwoThreadsLosesNoWakeUp) {
  HANDLE ping = NewEvent(false);
  HANDLE pong = NewEvent(false);
  constexpr int kRounds = 20000;
  std::atomic<int> timeOuts{0};
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (WaitForSingleObject(ping, 2000) != WAIT_OBJECT_0) ++timeOuts;
      // Set even after a time-out, so that the other side can go on and both loops reach their
      // end.
      SetEvent(pong);
    }
  });
  // Never set; it makes the main thread wait on two objects while the other waits on one.
  // WAIT_OBJECT_0 below therefore means pong.
  HANDLE idle = NewEvent(false);
  HANDLE both[2] = {pong, idle};
  for (int i = 0; i < kRounds; ++i) {
    SetEvent(ping);
    if (WaitForMultipleObjects(2, both, FALSE, 2000) != WAIT_OBJECT_0) ++timeOuts;
  }
  other.join();
  EXPECT_EQ(timeOuts.load(), 0);
  CloseHandle(ping);
  CloseHandle(pong);
  CloseHandle(idle);
}

TEST(Wait, SetsAndWaitsAllocateNothingAfterTheThreadsFirstWait) {
  Events events(3);
  HANDLE ping = events.handles[1];
  HANDLE ack = events.handles[2];
  // The thread's first wait happens before the counter is zeroed, so one-time set-up is not
  // counted.
  EXPECT_EQ(events.Wait(1), WAIT_TIMEOUT);
  constexpr int kRounds = 100;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      WaitForSingleObject(ack, 2000);
      SetEvent(ping);
    }
  });
  t_allocations = 0;
  int woken = 0;
  for (int i = 0; i < 1000; ++i) {
    SetEvent(events.handles[0]);
    if (events.Wait(0) == WAIT_OBJECT_0) ++woken;
  }
  // The first loop's waits find their event already set; here the answer must come from the other
  // thread, so the wait may really block.
  for (int i = 0; i < kRounds; ++i) {
    SetEvent(ack);
    if (WaitForSingleObject(ping, 2000) == WAIT_OBJECT_0) ++woken;
  }
  // Copied before the join and the expectations, whose own allocations must not count.
  const int allocations = t_allocations;
  other.join();
  EXPECT_EQ(woken, 1000 + kRounds);
  EXPECT_EQ(allocations, 0);
}

TEST(Wait, OneSetOfAnAutoResetEventReleasesOneWaiter) {
  HANDLE event = NewEvent(false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(event, 3000) == WAIT_OBJECT_0) ++released;
    });
  }
  std::this_thread::sleep_for(milliseconds(30));
  SetEvent(event);
  // The waiters give up after 3000 ms. At most about 30 + 2000 + 50 = 2080 ms pass before the
  // second set, so the remaining waiter should still be there to take it.
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(2000);
  while (released.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  std::this_thread::sleep_for(milliseconds(50));  // room for a wrong second release
  EXPECT_EQ(released.load(), 1);
  SetEvent(event);
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(released.load(), 2);
  CloseHandle(event);
}

// More waiters than an object keeps registered: all of them still see the set.
TEST(Wait, AManualResetEventReleasesEveryWaiterHoweverMany) {
  HANDLE event = NewEvent(true);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 20; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(event, 3000) == WAIT_OBJECT_0) ++released;
    });
  }
  // Time for the waiters to block before the set; one that comes late still finds the event set.
  std::this_thread::sleep_for(milliseconds(50));
  SetEvent(event);
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(released.load(), 20);
  CloseHandle(event);
}

// Shared by a test and its ProbeThread. A null `go` lets the thread run straight through, and a
// null `done` means it reports nothing. It lives on the test's stack, so the test must see the
// thread finish with it before returning.
struct ThreadProbe {
  HANDLE go = nullptr;
  HANDLE done = nullptr;
  std::atomic<DWORD> seenId{0};
};

void ProbeThread(void* raw) {
  auto* probe = static_cast<ThreadProbe*>(raw);
  probe->seenId = GetCurrentThreadId();
  if (probe->go != nullptr) WaitForSingleObject(probe->go, 3000);
  // The last use of the probe, so a test that has seen `done` may let the probe go.
  if (probe->done != nullptr) SetEvent(probe->done);
}

TEST(Threads, AThreadHandleStaysValidAfterTheThreadEndsAndNamesItsThread) {
  ThreadProbe probe;
  HANDLE thread = BeginThread(ProbeThread, &probe);
  ASSERT_NE(thread, nullptr);
  // Read before the thread is known to have run; the id must already be the one the thread later
  // sees for itself.
  const DWORD id = GetThreadId(thread);
  EXPECT_NE(id, 0u);
  ASSERT_EQ(WaitForSingleObject(thread, 3000), WAIT_OBJECT_0);
  EXPECT_EQ(probe.seenId.load(), id);
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
  EXPECT_EQ(GetThreadId(thread), id);
  SetLastError(0);
  EXPECT_FALSE(SetEvent(thread)) << "a thread is no event";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_EQ(GetThreadId(thread), 0u);
}

TEST(Threads, ClosingARunningThreadsHandleDoesNotEndIt) {
  ThreadProbe probe;
  probe.go = NewEvent(false);
  probe.done = NewEvent(false);
  HANDLE thread = BeginThread(ProbeThread, &probe);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(CloseHandle(thread));
  // The handle is already closed here, so `done` is the only sign left of what the thread does.
  EXPECT_EQ(WaitForSingleObject(probe.done, 50), WAIT_TIMEOUT) << "still waiting for go";
  SetEvent(probe.go);
  EXPECT_EQ(WaitForSingleObject(probe.done, 3000), WAIT_OBJECT_0);
  CloseHandle(probe.go);
  CloseHandle(probe.done);
}

TEST(Threads, AWaitOnARunningThreadEndsWhenItEnds) {
  ThreadProbe probe;
  probe.go = NewEvent(false);
  HANDLE thread = BeginThread(ProbeThread, &probe);
  ASSERT_NE(thread, nullptr);
  HANDLE both[2] = {probe.go, thread};
  // An event and a thread in one wait: neither is signalled while the thread waits for `go`, so
  // this times out.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 50), WAIT_TIMEOUT);
  std::thread releaser([&] {
    std::this_thread::sleep_for(milliseconds(30));
    SetEvent(probe.go);
  });
  // The go event is taken by the thread, so the wait is ended by the thread's end.
  EXPECT_EQ(WaitForSingleObject(thread, 3000), WAIT_OBJECT_0);
  releaser.join();
  CloseHandle(thread);
  CloseHandle(probe.go);
}

TEST(Threads, EveryThreadHasItsOwnNonZeroId) {
  std::vector<DWORD> ids(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ids.size(); ++i) {
    // Each thread writes only its own element, so no lock is needed; the vector grows only after
    // the joins, since growing may move the elements.
    threads.emplace_back([&ids, i] { ids[i] = GetCurrentThreadId(); });
  }
  for (std::thread& t : threads) t.join();
  ids.push_back(GetCurrentThreadId());
  EXPECT_EQ(ids.back(), GetCurrentThreadId()) << "stable within a thread";
  const std::set<DWORD> distinct(ids.begin(), ids.end());
  // Some threads may have ended before others started, so the nine ids are distinct only if an
  // ended thread's id is not given out again.
  EXPECT_EQ(distinct.size(), ids.size());
  EXPECT_EQ(distinct.count(0), 0u);
}

TEST(Sleep, SleepPausesAtLeastTheTime) {
  const auto start = Clock::now();
  Sleep(20);
  // There is no upper bound, as a sleep may overrun on a busy machine.
  EXPECT_GE(Clock::now() - start, milliseconds(20));
}

}  // namespace
