#include "platform/posix/kernel_objects.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/posix/clock.h"
#include "platform/posix/thread_objects.h"
#include "platform/posix/wait_word.h"

// Design. Handles index a fixed table of entries that is never freed, so that a stale
// handle is detected (by a generation number) and never dereferenced into freed memory. An entry
// holds one event or one thread object: an atomic "signalled" word plus a small fixed array of
// registered waiters. Each waiting thread owns one waiter, a wait word (wait_word.h). A wait
// registers its waiter with every object, re-checks them and sleeps on its word; SetEvent stores
// the state, then wakes the registered waiters. Both sides use sequentially consistent operations,
// so a set that races with a registration is seen by one side or the other: no lost wake-up, no
// lock and no allocation on the set or the wait.

namespace {

constexpr uint32_t kEntryCount = 1024;
constexpr int kIndexBits = 12;  // handle bits that carry the entry index + 1
constexpr uintptr_t kIndexMask = (uintptr_t{1} << kIndexBits) - 1;
// Generation bits that fit into a handle beside the index.
constexpr uint64_t kHandleGenerationMask =
    sizeof(uintptr_t) >= 8 ? 0xFFFFFFFFull : (uint64_t{1} << (32 - kIndexBits)) - 1;
constexpr int kMaxWaitersPerObject = 8;
// A wait whose waiter found an object's waiter array full re-checks at this interval.
constexpr int64_t kCrowdedPollNs = 1000000;

static_assert(kEntryCount < kIndexMask);

// The state word of an entry: generation (bits 32..63), handle open (bit 31), references (bits
// 0..30). The generation moves on when the handle is closed, so a closed handle never matches
// its entry again, even after the entry is reused.
constexpr uint64_t kOpenBit = uint64_t{1} << 31;
constexpr uint64_t kRefMask = kOpenBit - 1;
constexpr uint64_t kGenerationOne = uint64_t{1} << 32;

uint32_t GenerationOf(uint64_t state) {
  return static_cast<uint32_t>(state >> 32);
}

struct alignas(64) Waiter {
  std::atomic<uint32_t> word{0};
};

enum class Kind : uint8_t { kEvent, kThread };

struct HandleEntry {
  std::atomic<uint64_t> state{0};
  // Written by the creator before the entry is published with the open bit.
  Kind kind = Kind::kEvent;
  bool manualReset = false;
  DWORD threadId = 0;
  std::atomic<uint32_t> signalled{0};
  std::atomic<Waiter*> waiters[kMaxWaitersPerObject] = {};
};

// Left to the process's end on purpose, as everything of this unit: threads may still wait or
// set while the process exits.
struct Table {
  HandleEntry entries[kEntryCount];
  std::atomic<uint32_t> nextFree{0};
};

Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

// Waiters of ended threads, for reuse by later threads. A set may still write to a waiter that
// its thread has given back; at worst that is a spurious wake of its next owner, which re-checks.
struct WaiterPool {
  std::mutex mutex;
  Waiter* free[256] = {};
  int count = 0;
};

WaiterPool& ThePool() {
  static WaiterPool* pool = new WaiterPool;
  return *pool;
}

Waiter* TakeWaiter() {
  WaiterPool& pool = ThePool();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.count > 0) return pool.free[--pool.count];
  }
  return new Waiter;
}

void GiveBackWaiter(Waiter* waiter) {
  WaiterPool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  if (pool.count < static_cast<int>(sizeof(pool.free) / sizeof(pool.free[0]))) {
    pool.free[pool.count++] = waiter;
  }
  // A full pool leaks the waiter: a set may still hold its address.
}

struct WaiterHolder {
  Waiter* waiter = nullptr;
  ~WaiterHolder() {
    if (waiter != nullptr) GiveBackWaiter(waiter);
  }
};

thread_local WaiterHolder t_waiter;
thread_local DWORD t_threadId = 0;
thread_local DWORD t_lastError = ERROR_SUCCESS;
std::atomic<DWORD> g_nextThreadId{1};

Waiter& MyWaiter() {
  if (t_waiter.waiter == nullptr) t_waiter.waiter = TakeWaiter();
  return *t_waiter.waiter;
}

HANDLE EncodeHandle(uint32_t index, uint32_t generation) {
  const uintptr_t value =
      (static_cast<uintptr_t>(generation & kHandleGenerationMask) << kIndexBits) | (index + 1);
  return reinterpret_cast<HANDLE>(value);
}

// Takes a reference to the object of an open handle; null for a null, closed or foreign handle.
HandleEntry* Acquire(HANDLE handle) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  const uintptr_t indexPlusOne = value & kIndexMask;
  if (indexPlusOne == 0 || indexPlusOne > kEntryCount) return nullptr;
  const uint64_t generation = (value >> kIndexBits) & kHandleGenerationMask;
  HandleEntry& entry = TheTable().entries[indexPlusOne - 1];
  uint64_t state = entry.state.load(std::memory_order_acquire);
  for (;;) {
    if ((state & kOpenBit) == 0 || (GenerationOf(state) & kHandleGenerationMask) != generation) {
      return nullptr;
    }
    if (entry.state.compare_exchange_weak(state, state + 1, std::memory_order_acquire)) {
      return &entry;
    }
  }
}

// Drops a reference. The last one leaves the entry free (no open bit, no references).
void Release(HandleEntry& entry) {
  entry.state.fetch_sub(1, std::memory_order_acq_rel);
}

// Claims a free entry and publishes it with an open handle and `refs` references.
HANDLE CreateObject(Kind kind, bool manualReset, bool signalled, DWORD threadId, uint32_t refs,
                    uint32_t* indexOut) {
  Table& table = TheTable();
  const uint32_t start = table.nextFree.fetch_add(1, std::memory_order_relaxed);
  for (uint32_t k = 0; k < kEntryCount; ++k) {
    const uint32_t index = (start + k) % kEntryCount;
    HandleEntry& entry = table.entries[index];
    uint64_t state = entry.state.load(std::memory_order_relaxed);
    if ((state & (kOpenBit | kRefMask)) != 0) continue;
    // One reference, no open bit: claimed, but no handle can reach it yet.
    if (!entry.state.compare_exchange_strong(state, state + 1, std::memory_order_acquire)) {
      continue;
    }
    entry.kind = kind;
    entry.manualReset = manualReset;
    entry.threadId = threadId;
    entry.signalled.store(signalled ? 1 : 0, std::memory_order_relaxed);
    entry.state.store((state & ~(kOpenBit | kRefMask)) | kOpenBit | refs,
                      std::memory_order_release);
    if (indexOut != nullptr) *indexOut = index;
    return EncodeHandle(index, GenerationOf(state));
  }
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

void Signal(HandleEntry& entry) {
  if (entry.signalled.exchange(1, std::memory_order_seq_cst) == 1) return;
  for (std::atomic<Waiter*>& place : entry.waiters) {
    Waiter* waiter = place.load(std::memory_order_seq_cst);
    if (waiter != nullptr && waiter->word.exchange(1, std::memory_order_seq_cst) == 0) {
      WakeWordWaiters(waiter->word, 1);
    }
  }
}

// Takes the object's signal if it has one: an auto-reset event is reset by it.
bool TryConsume(HandleEntry& entry) {
  if (entry.kind == Kind::kEvent && !entry.manualReset) {
    uint32_t expected = 1;
    return entry.signalled.load(std::memory_order_seq_cst) == 1 &&
           entry.signalled.compare_exchange_strong(expected, 0, std::memory_order_seq_cst);
  }
  return entry.signalled.load(std::memory_order_seq_cst) == 1;
}

int FirstSignalled(HandleEntry* const* entries, DWORD count) {
  for (DWORD i = 0; i < count; ++i) {
    if (TryConsume(*entries[i])) return static_cast<int>(i);
  }
  return -1;
}

// The wait proper, on objects whose references the caller holds.
DWORD WaitOnEntries(HandleEntry* const* entries, DWORD count, DWORD milliseconds) {
  int found = FirstSignalled(entries, count);
  if (found >= 0) return WAIT_OBJECT_0 + found;
  if (milliseconds == 0) return WAIT_TIMEOUT;

  const int64_t deadline = milliseconds == INFINITE
                               ? 0
                               : monotonic::NowNs() + static_cast<int64_t>(milliseconds) * 1000000;
  Waiter& waiter = MyWaiter();
  int8_t placeOf[MAXIMUM_WAIT_OBJECTS];
  bool crowded = false;
  for (DWORD i = 0; i < count; ++i) {
    placeOf[i] = -1;
    for (int e = 0; e < kMaxWaitersPerObject && placeOf[i] < 0; ++e) {
      Waiter* empty = nullptr;
      if (entries[i]->waiters[e].compare_exchange_strong(empty, &waiter,
                                                         std::memory_order_seq_cst)) {
        placeOf[i] = static_cast<int8_t>(e);
      }
    }
    crowded = crowded || placeOf[i] < 0;
  }

  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    // Cleared before the re-check: a set after the re-check finds the waiter registered and
    // makes the word 1, so the wait below returns at once.
    waiter.word.store(0, std::memory_order_seq_cst);
    found = FirstSignalled(entries, count);
    if (found >= 0) {
      result = WAIT_OBJECT_0 + found;
      break;
    }
    int64_t limitNs = -1;  // no limit
    if (milliseconds != INFINITE) {
      limitNs = deadline - monotonic::NowNs();
      if (limitNs <= 0) break;
    }
    if (crowded && (limitNs < 0 || limitNs > kCrowdedPollNs)) limitNs = kCrowdedPollNs;
    WaitOnWord(waiter.word, 0, limitNs);
  }

  for (DWORD i = 0; i < count; ++i) {
    if (placeOf[i] >= 0) entries[i]->waiters[placeOf[i]].store(nullptr, std::memory_order_release);
  }
  return result;
}

DWORD WaitAny(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || waitAll != FALSE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  HandleEntry* entries[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    entries[i] = Acquire(handles[i]);
    if (entries[i] == nullptr) {
      for (DWORD k = 0; k < i; ++k) Release(*entries[k]);
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  const DWORD result = WaitOnEntries(entries, count, milliseconds);
  for (DWORD i = 0; i < count; ++i) Release(*entries[i]);
  return result;
}

// The event of a handle, with a reference; null (last error set) for anything else.
HandleEntry* AcquireEvent(HANDLE event) {
  HandleEntry* entry = Acquire(event);
  if (entry != nullptr && entry->kind != Kind::kEvent) {
    Release(*entry);
    entry = nullptr;
  }
  if (entry == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return entry;
}

}  // namespace

HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (security != nullptr || name != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateObject(Kind::kEvent, manualReset != FALSE, initialState != FALSE, 0, 1, nullptr);
}

BOOL SetEvent(HANDLE event) {
  HandleEntry* entry = AcquireEvent(event);
  if (entry == nullptr) return FALSE;
  Signal(*entry);
  Release(*entry);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  HandleEntry* entry = AcquireEvent(event);
  if (entry == nullptr) return FALSE;
  entry->signalled.store(0, std::memory_order_seq_cst);
  Release(*entry);
  return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  return WaitAny(count, handles, waitAll, milliseconds);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitAny(1, &handle, FALSE, milliseconds);
}

DWORD GetTickCount() {
  return monotonic::NowMs();
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

DWORD GetThreadId(HANDLE thread) {
  HandleEntry* entry = Acquire(thread);
  DWORD id = 0;
  if (entry != nullptr) {
    if (entry->kind == Kind::kThread) id = entry->threadId;
    Release(*entry);
  }
  if (id == 0) SetLastError(ERROR_INVALID_HANDLE);
  return id;
}

DWORD GetCurrentThreadId() {
  if (t_threadId == 0) t_threadId = kernel::NewThreadId();
  return t_threadId;
}

BOOL CloseHandle(HANDLE handle) {
  HandleEntry* entry = Acquire(handle);
  if (entry == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Clears the open bit and moves the generation on, dropping the handle's reference; a
  // concurrent close of the same handle finds it closed.
  uint64_t state = entry->state.load(std::memory_order_relaxed);
  for (;;) {
    if ((state & kOpenBit) == 0) {
      Release(*entry);
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    const uint64_t closed = (state & ~kOpenBit) + kGenerationOne - 1;
    if (entry->state.compare_exchange_weak(state, closed, std::memory_order_acq_rel)) break;
  }
  Release(*entry);
  return TRUE;
}

DWORD GetLastError() {
  return t_lastError;
}

void SetLastError(DWORD error) {
  t_lastError = error;
}

namespace kernel {

DWORD NewThreadId() {
  DWORD id = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
  while (id == 0) id = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
  return id;
}

void AdoptThreadId(DWORD threadId) {
  t_threadId = threadId;
}

HANDLE CreateThreadObject(DWORD threadId, uint32_t* self) {
  return CreateObject(Kind::kThread, true, false, threadId, 2, self);
}

void EndThreadObject(uint32_t self) {
  HandleEntry& entry = TheTable().entries[self];
  Signal(entry);
  Release(entry);
}

void PrepareWaiter() {
  MyWaiter();
}

}  // namespace kernel
