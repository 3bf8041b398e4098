#pragma once

// Thread message queues of the Linux layer, as far as the program uses them: posting a message
// to a thread and taking messages out in first-in, first-out order.
//
// A thread's queue comes into being at the thread's first PeekMessageA call, as on Windows,
// where a thread has a queue from its first call into the user services. Until then a post to
// it fails with ERROR_INVALID_THREAD_ID, and so does a post to a thread that has ended. A
// poster that must not lose a message retries while the post fails and the thread still runs.

#include "platform/posix/win_types.h"

inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

// Queues a message for the thread. Returns FALSE (last error ERROR_INVALID_THREAD_ID) for a
// thread without a queue, ERROR_NOT_ENOUGH_QUOTA when its queue is full. Any thread.
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);

// Takes the calling thread's oldest message whose number lies in [filterMin, filterMax] (0, 0:
// every message) into *msg. Only hwnd null is supported. Returns FALSE when there is none. Any
// thread, on its own queue (the stream thread, in the program). With an empty queue it neither
// locks nor allocates; the first call creates the queue.
BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMessage);
