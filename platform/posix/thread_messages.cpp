#include "platform/posix/thread_messages.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/posix/clock.h"
#include "platform/posix/kernel_objects.h"
#include "platform/posix/thread_end.h"

// Each queue is a fixed ring with a mutex for the posters and the taker, and an atomic count
// that lets the owner find an empty queue without the mutex. Queues live in a fixed registry
// and are reused by later threads once their owner has ended; they are never freed, so that a
// poster that found a queue never touches freed memory. A queue belongs to the thread whose id
// is its `owner`; posters check the owner under the queue's mutex.

namespace {

constexpr uint32_t kQueueCapacity = 256;
constexpr int kMaxQueues = 256;

struct Queue {
  std::mutex mutex;
  std::atomic<DWORD> owner{0};  // 0: free
  std::atomic<uint32_t> count{0};
  uint32_t head = 0;
  MSG messages[kQueueCapacity];
};

// Left to the process's end on purpose: another thread may still post while the process exits.
struct Registry {
  std::mutex mutex;
  std::atomic<Queue*> queues[kMaxQueues] = {};
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

struct QueueOwner {
  Queue* queue = nullptr;
  ~QueueOwner() { EndThreadMessageQueue(); }
};

thread_local QueueOwner t_owner;

bool Claim(Queue& queue, DWORD me) {
  std::lock_guard<std::mutex> lock(queue.mutex);
  if (queue.owner.load(std::memory_order_relaxed) != 0) return false;
  queue.head = 0;
  queue.count.store(0, std::memory_order_relaxed);
  queue.owner.store(me, std::memory_order_release);
  return true;
}

Queue* CreateQueue(DWORD me) {
  Registry& registry = TheRegistry();
  for (std::atomic<Queue*>& entry : registry.queues) {
    Queue* queue = entry.load(std::memory_order_acquire);
    if (queue != nullptr && Claim(*queue, me)) return queue;
  }
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (std::atomic<Queue*>& entry : registry.queues) {
    if (entry.load(std::memory_order_relaxed) != nullptr) continue;
    Queue* queue = new Queue;
    queue->owner.store(me, std::memory_order_relaxed);
    entry.store(queue, std::memory_order_release);
    return queue;
  }
  return nullptr;
}

Queue* FindQueue(DWORD threadId) {
  for (std::atomic<Queue*>& entry : TheRegistry().queues) {
    Queue* queue = entry.load(std::memory_order_acquire);
    if (queue != nullptr && queue->owner.load(std::memory_order_acquire) == threadId) return queue;
  }
  return nullptr;
}

bool InRange(UINT message, UINT filterMin, UINT filterMax) {
  if (filterMin == 0 && filterMax == 0) return true;
  return message >= filterMin && message <= filterMax;
}

}  // namespace

void EndThreadMessageQueue() {
  Queue* queue = t_owner.queue;
  if (queue == nullptr) return;
  t_owner.queue = nullptr;
  std::lock_guard<std::mutex> lock(queue->mutex);
  queue->count.store(0, std::memory_order_relaxed);
  queue->head = 0;
  queue->owner.store(0, std::memory_order_release);
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  Queue* queue = threadId == 0 ? nullptr : FindQueue(threadId);
  if (queue == nullptr) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(queue->mutex);
  // The owner may have ended, and the queue passed to another thread, since the look-up.
  if (queue->owner.load(std::memory_order_relaxed) != threadId) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  const uint32_t count = queue->count.load(std::memory_order_relaxed);
  if (count == kQueueCapacity) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  queue->messages[(queue->head + count) % kQueueCapacity] =
      MSG{nullptr, message, wParam, lParam, monotonic::NowMs(), POINT{0, 0}};
  queue->count.store(count + 1, std::memory_order_release);
  return TRUE;
}

BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMessage) {
  if (msg == nullptr || hwnd != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Queue* queue = t_owner.queue;
  if (queue == nullptr) {
    queue = CreateQueue(GetCurrentThreadId());
    if (queue == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    t_owner.queue = queue;
  }
  if (queue->count.load(std::memory_order_acquire) == 0) return FALSE;

  std::lock_guard<std::mutex> lock(queue->mutex);
  const uint32_t count = queue->count.load(std::memory_order_relaxed);
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t at = (queue->head + k) % kQueueCapacity;
    if (!InRange(queue->messages[at].message, filterMin, filterMax)) continue;
    *msg = queue->messages[at];
    if ((removeMessage & PM_REMOVE) != 0) {
      // Close the gap: the messages in front of the taken one move up by one.
      for (uint32_t j = k; j > 0; --j) {
        queue->messages[(queue->head + j) % kQueueCapacity] =
            queue->messages[(queue->head + j - 1) % kQueueCapacity];
      }
      queue->head = (queue->head + 1) % kQueueCapacity;
      queue->count.store(count - 1, std::memory_order_relaxed);
    }
    return TRUE;
  }
  return FALSE;
}
