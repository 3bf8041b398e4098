/*
 * Runs the console program from banner to stop, reaching the outside world through a table of
 * function pointers. The stream has its own thread, while the calling thread polls the keys and
 * hands the chosen effect over through the atomic g_effectMode. Escape ends the polling, and only
 * then is the stream stopped.
 */
#include "app/console_front_end.h"

#include <chrono>

#include "app/readout_writer.h"
#include "effects/effect_table.h"
#include "platform/key_input.h"

namespace {

constexpr DWORD kQuitRetryMs = 10;

bool IsDown(const FrontEndServices& services, int virtualKey) {
  return (services.getAsyncKeyState(virtualKey) & kKeyDownBit) != 0;
}

void RunKeyLoop(const FrontEndServices& services) {
  for (;;) {
    if (IsDown(services, VK_ESCAPE)) return;
    // The effects' keys in table order after Escape: each store happens as soon as its key is
    // found down, so with several keys down the last row's wins.
    for (const EffectEntry& effect : kEffects) {
      if (IsDown(services, effect.virtualKey)) {
        g_effectMode.store(effect.mode, std::memory_order_relaxed);
      }
    }
    services.sleep(kKeyPollIntervalMs);
  }
}

}  // namespace

HANDLE StartStream(StreamStartInfo* info) {
  return BeginThread(StreamThread, info);
}

void StopStream(HANDLE thread) {
  if (thread == nullptr) return;
  const DWORD id = GetThreadId(thread);
  // One deadline covers the retries and the final wait: 30 ms of retries leave about 4970 of the
  // 5000 ms.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
  while (!PostThreadMessageA(id, WM_QUIT, 0, 0)) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    // Serves as the pause between tries and ends them early once the thread is gone.
    if (WaitForSingleObject(thread, kQuitRetryMs) == WAIT_OBJECT_0) break;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // A negative remainder cast to the unsigned DWORD would become a very long wait.
  WaitForSingleObject(thread, left.count() > 0 ? static_cast<DWORD>(left.count()) : 0);
  CloseHandle(thread);
}

FrontEndServices PlatformServices() {
  return FrontEndServices{PostBanner, StartStream, StopStream, ReadKeyState, PauseFor};
}

int RunFrontEnd(const FrontEndServices& services, BlockCallback callback,
                const StreamDevices& devices) {
  services.writeBanner(kBanner);
  StreamStartInfo info{callback, devices};
  HANDLE thread = services.startStream(&info);
  if (thread == nullptr) return 0;
  RunKeyLoop(services);
  services.stopStream(thread);
  return 0;
}
