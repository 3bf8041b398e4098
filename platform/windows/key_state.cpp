// Key state on Windows: the keyboard read globally, plus the console's requests to end.

#include <atomic>

#include "platform/key_input.h"

namespace {

// The system ends the process when the handler of a close returns; this gives the key loop
// time to see Escape and stop the stream first. The process ends with main, whichever is first.
constexpr DWORD kCloseGraceMs = 10000;

std::atomic<bool> g_endRequested{false};

// Runs on a thread that the system starts for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
  g_endRequested.store(true, std::memory_order_relaxed);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    Sleep(kCloseGraceMs);
  }
  return TRUE;
}

}  // namespace

void StartKeyInput() {
  // Takes over the console's Ctrl-C, so that it stops like Escape.
  static const bool handlerInstalled = SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
  (void)handlerInstalled;
}

SHORT ReadKeyState(int virtualKey) {
  StartKeyInput();
  if (virtualKey == VK_ESCAPE && g_endRequested.load(std::memory_order_relaxed)) return kKeyDownBit;
  return GetAsyncKeyState(virtualKey);
}

void PauseFor(DWORD milliseconds) {
  Sleep(milliseconds);
}
