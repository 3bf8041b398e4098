/*
 * Checks the thread message queue behind PeekMessageA and PostThreadMessageA: order, range
 * filters, refused posts, a full queue, allocations and concurrent posters. A thread gets its
 * queue with its first peek, and posts to it fail before that and after the thread ends. Test
 * bodies therefore run on new threads, and those that post to themselves peek once first. Where
 * two threads take part, the receiver publishes its id through an atomic, and events or yielding
 * loops set the order.
 */
#include "platform/posix/thread_messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "platform/posix/kernel_objects.h"
#include "platform/threads.h"
#include "tests/platform/allocation_count.h"

namespace {

// Runs the body on a thread of its own, so that every test starts without a queue.
template <typename Body>
void OnFreshThread(Body body) {
  std::thread thread(body);
  thread.join();
}

// Returns at once, so false means that no message in the range was waiting. Both bounds at zero
// mean no filter.
bool Take(MSG* msg, UINT filterMin = 0, UINT filterMax = 0, UINT remove = PM_REMOVE) {
  return PeekMessageA(msg, nullptr, filterMin, filterMax, remove) != FALSE;
}

TEST(ThreadMessages, MessagesComeOutInTheOrderPostedWithTheirParameters) {
  OnFreshThread([] {
    MSG msg;
    // Besides finding nothing, this first peek creates the queue; without it the posts below would
    // be refused.
    EXPECT_FALSE(Take(&msg)) << "a new queue is empty";
    const DWORD me = GetCurrentThreadId();
    ASSERT_TRUE(PostThreadMessageA(me, WM_USER, 1, -1));
    ASSERT_TRUE(PostThreadMessageA(me, WM_USER + 7, 2, 20));
    ASSERT_TRUE(PostThreadMessageA(me, WM_QUIT, 0, 0));
    const UINT expected[] = {WM_USER, WM_USER + 7, WM_QUIT};
    const WPARAM wParams[] = {1, 2, 0};
    const LPARAM lParams[] = {-1, 20, 0};
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(Take(&msg));
      EXPECT_EQ(msg.message, expected[i]);
      EXPECT_EQ(msg.wParam, wParams[i]);
      EXPECT_EQ(msg.lParam, lParams[i]);
      EXPECT_EQ(msg.hwnd, nullptr);
    }
    EXPECT_FALSE(Take(&msg));
  });
}

TEST(ThreadMessages, AFilterTakesTheOldestMessageInItsRangeAndNoRemoveLeavesIt) {
  OnFreshThread([] {
    MSG msg;
    Take(&msg);
    const DWORD me = GetCurrentThreadId();
    // The queue now holds 10, 20, 30, 21. The range 15 to 25 matches 20 and 21, and 20 comes first
    // because it is older, while 10 and 30 must stay in place.
    for (UINT m : {10u, 20u, 30u, 21u}) ASSERT_TRUE(PostThreadMessageA(me, m, m, 0));
    EXPECT_FALSE(Take(&msg, 40, 50)) << "nothing in range";
    ASSERT_TRUE(Take(&msg, 15, 25, PM_NOREMOVE));
    EXPECT_EQ(msg.message, 20u);
    ASSERT_TRUE(Take(&msg, 15, 25));
    EXPECT_EQ(msg.message, 20u);
    ASSERT_TRUE(Take(&msg, 15, 25));
    EXPECT_EQ(msg.message, 21u);
    ASSERT_TRUE(Take(&msg, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, 10u);
    const UINT rest[] = {10, 30};
    for (UINT m : rest) {
      ASSERT_TRUE(Take(&msg));
      EXPECT_EQ(msg.message, m);
    }
    EXPECT_FALSE(Take(&msg));
  });
}

TEST(ThreadMessages, APostBeforeTheFirstPeekFailsAndOneAfterItSucceeds) {
  // Both events reset themselves when a wait succeeds, so `posted` can serve twice: once after the
  // refused post and once after the accepted one.
  HANDLE peeked = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE posted = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<DWORD> id{0};
  std::atomic<UINT> received{0};
  std::thread target([&] {
    id = GetCurrentThreadId();
    // Holds back the first peek until the main thread has tried a post to a thread without a
    // queue.
    WaitForSingleObject(posted, 3000);
    MSG msg;
    EXPECT_FALSE(Take(&msg)) << "the failed post left nothing behind";
    SetEvent(peeked);
    WaitForSingleObject(posted, 3000);
    if (Take(&msg)) received = msg.message;
  });
  while (id.load() == 0) std::this_thread::yield();
  // Cleared so that the code read below must come from this post.
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  SetEvent(posted);
  ASSERT_EQ(WaitForSingleObject(peeked, 3000), WAIT_OBJECT_0);
  // The target has peeked by now, so the same id that was refused accepts the post.
  EXPECT_TRUE(PostThreadMessageA(id, WM_QUIT, 0, 0));
  SetEvent(posted);
  target.join();
  EXPECT_EQ(received.load(), WM_QUIT);
  CloseHandle(peeked);
  CloseHandle(posted);
}

// Its signature suits BeginThread, and it is also called directly. The peek gives the thread a
// queue, so a later refusal comes from the thread's end and not from a queue that never existed.
void PeekOnce(void* id) {
  *static_cast<DWORD*>(id) = GetCurrentThreadId();
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
}

TEST(ThreadMessages, APostToAnEndedThreadFails) {
  DWORD layerThread = 0;
  HANDLE thread = BeginThread(PeekOnce, &layerThread);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 3000), WAIT_OBJECT_0);
  CloseHandle(thread);

  DWORD stdThread = 0;
  OnFreshThread([&] { PeekOnce(&stdThread); });

  for (DWORD id : {layerThread, stdThread}) {
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageA(id, WM_QUIT, 0, 0)) << id;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  }
  // A queue given up by an ended thread serves a new one, which starts empty.
  OnFreshThread([] {
    MSG msg;
    EXPECT_FALSE(Take(&msg));
  });
}

TEST(ThreadMessages, AFullQueueRefusesPostsUntilAMessageIsTaken) {
  OnFreshThread([] {
    MSG msg;
    Take(&msg);
    const DWORD me = GetCurrentThreadId();
    // Counts the accepted posts and numbers them through wParam from 0. The limit of 100000 ends
    // the loop even if no post is ever refused.
    int accepted = 0;
    while (PostThreadMessageA(me, WM_USER, accepted, 0) && accepted < 100000) ++accepted;
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    EXPECT_GE(accepted, 16);
    // Taking message 0 frees one place, which WM_QUIT then fills. Messages 1 to accepted - 1 are
    // older and must come out before it.
    ASSERT_TRUE(Take(&msg));
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_TRUE(PostThreadMessageA(me, WM_QUIT, 0, 0));
    for (int i = 1; i < accepted; ++i) {
      ASSERT_TRUE(Take(&msg));
      ASSERT_EQ(msg.wParam, static_cast<WPARAM>(i));
    }
    ASSERT_TRUE(Take(&msg));
    EXPECT_EQ(msg.message, WM_QUIT);
  });
}

TEST(ThreadMessages, PostsAndPeeksAllocateNothingOnceTheQueueExists) {
  OnFreshThread([] {
    MSG msg;
    Take(&msg);
    const DWORD me = GetCurrentThreadId();
    // Reset after the first peek, so that creating the queue is not counted.
    t_allocations = 0;
    int taken = 0;
    for (int i = 0; i < 1000; ++i) {
      PostThreadMessageA(me, WM_USER, i, 0);
      if (Take(&msg)) ++taken;
      // Must find nothing; a message delivered twice would lift the total above 1000.
      if (Take(&msg)) ++taken;
    }
    EXPECT_EQ(taken, 1000);
    EXPECT_EQ(t_allocations, 0);
  });
}

TEST(ThreadMessages, AWindowIsNotSupported) {
  OnFreshThread([] {
    MSG msg;
    int window = 0;
    // The address of a local int serves as a window argument that is not null.
    EXPECT_FALSE(PeekMessageA(&msg, &window, 0, 0, PM_REMOVE));
  });
}

// Concurrent posters: every message arrives once, and each poster's messages in its order.
TEST(ThreadMessages, ConcurrentPostsAllArriveInEachPostersOrder) {
  constexpr int kPosters = 4;
  constexpr int kEach = 2000;
  std::atomic<DWORD> id{0};
  // Holds the lParam expected next from each poster. Only the taker touches it and `inOrder` until
  // the join.
  std::vector<int> next(kPosters, 0);
  bool inOrder = true;
  std::thread taker([&] {
    MSG msg;
    // The queue must exist before the id is published, or the first posts would find none.
    Take(&msg);
    id = GetCurrentThreadId();
    int got = 0;
    while (got < kPosters * kEach) {
      if (!Take(&msg)) continue;
      const int poster = static_cast<int>(msg.wParam);
      inOrder = inOrder && msg.lParam == next[poster];
      ++next[poster];
      ++got;
    }
  });
  while (id.load() == 0) std::this_thread::yield();
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      // A refused post, as on a full queue, is retried with the same number, so a refusal leaves
      // no gap in the poster's sequence.
      for (int i = 0; i < kEach; ++i) {
        while (!PostThreadMessageA(id, WM_USER, p, i)) std::this_thread::yield();
      }
    });
  }
  for (std::thread& t : posters) t.join();
  // The join makes the taker's plain variables readable here without a lock.
  taker.join();
  EXPECT_TRUE(inOrder);
  for (int p = 0; p < kPosters; ++p) EXPECT_EQ(next[p], kEach);
}

}  // namespace
