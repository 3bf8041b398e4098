#include "platform/linux/drivers/pcm_reopener.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdint>

namespace wave {

namespace {

enum Command : uint32_t { kIdle, kWanted, kQuit };

}  // namespace

// Shared by the owner and the reopen thread; the last of the two to let go deletes it.
struct PcmReopener::Shared {
  explicit Shared(PcmOpen opener) : open(std::move(opener)) {}

  const PcmOpen open;
  std::atomic<uint32_t> command{kIdle};
  std::atomic<snd_pcm_t*> toClose{nullptr};
  std::atomic<snd_pcm_t*> opened{nullptr};
  std::atomic<int> references{2};
  bool running = false;

  void Release() {
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  void CloseOld() {
    if (snd_pcm_t* old = toClose.exchange(nullptr, std::memory_order_acq_rel)) {
      snd_pcm_drop(old);
      snd_pcm_close(old);
    }
  }

  // One open attempt; true when it worked and the device is handed over.
  bool TryOpen() {
    snd_pcm_t* pcm = nullptr;
    if (open(&pcm) < 0) return false;
    // The request is cleared before the device is handed over, so that a loss of the new
    // device (which follows its hand-over) always finds its request standing.
    uint32_t wanted = kWanted;
    command.compare_exchange_strong(wanted, kIdle, std::memory_order_acq_rel);
    opened.store(pcm, std::memory_order_release);
    return true;
  }

  void Run() {
    for (;;) {
      CloseOld();
      const uint32_t now = command.load(std::memory_order_acquire);
      if (now == kQuit) break;
      if (now == kIdle) {
        command.wait(kIdle, std::memory_order_acquire);
        continue;
      }
      if (opened.load(std::memory_order_acquire) == nullptr && TryOpen()) continue;
      const timespec pause{0, int64_t{kReopenIntervalMs} * 1000000};
      nanosleep(&pause, nullptr);
    }
    if (snd_pcm_t* left = opened.exchange(nullptr, std::memory_order_acq_rel)) snd_pcm_close(left);
  }

  static void* ThreadMain(void* self) {
    auto* shared = static_cast<Shared*>(self);
    shared->Run();
    shared->Release();
    return nullptr;
  }
};

PcmReopener::PcmReopener(PcmOpen open) : shared_(new Shared(std::move(open))) {
  pthread_t thread;
  shared_->running = pthread_create(&thread, nullptr, &Shared::ThreadMain, shared_) == 0;
  if (shared_->running) {
    pthread_detach(thread);
  } else {
    shared_->references.store(1, std::memory_order_relaxed);
  }
}

PcmReopener::~PcmReopener() {
  shared_->command.store(kQuit, std::memory_order_release);
  shared_->command.notify_one();
  shared_->Release();
}

bool PcmReopener::Running() const {
  return shared_->running;
}

void PcmReopener::Lost(snd_pcm_t* old) {
  if (old != nullptr) shared_->toClose.store(old, std::memory_order_release);
  shared_->command.store(kWanted, std::memory_order_release);
  shared_->command.notify_one();
}

snd_pcm_t* PcmReopener::TakeOpened() {
  if (shared_->opened.load(std::memory_order_relaxed) == nullptr) return nullptr;
  return shared_->opened.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace wave
