#include "platform/stop_signals.h"

#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/posix/ending_signals.h"

namespace {

// SIGPIPE and SIGXFSZ are ignored instead of caught, so that the write fails with its reason.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};
constexpr int kSignalSlots = ending_signals::kSignalLimit;

struct SavedAction {
  bool changed = false;
  struct sigaction previous = {};
};

SavedAction g_saved[kSignalSlots];
// Written with every caught signal blocked, read by the handler.
char g_removePath[PATH_MAX] = "";
// The message of each caught signal, made before any can arrive: the handler only writes it.
char g_messages[kSignalSlots][96];
size_t g_messageLengths[kSignalSlots];
sigset_t g_caught;

// Every signal whose default ends the process, but SIGKILL (it cannot be caught), the faults
// (left alone, see the header) and the ignored ones.
bool IsStopSignal(int signal) {
  if (!ending_signals::EndsTheProcess(signal) || ending_signals::IsFault(signal)) return false;
  if (signal == SIGKILL) return false;
  for (int s : kIgnoredSignals) {
    if (s == signal) return false;
  }
  return true;
}

void MakeMessage(const char* program, int signal) {
  char name[24];
  const char* abbreviation = sigabbrev_np(signal);
  if (abbreviation != nullptr) {
    std::snprintf(name, sizeof name, "SIG%s", abbreviation);
  } else if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
    std::snprintf(name, sizeof name, "SIGRTMIN+%d", signal - SIGRTMIN);
  } else {
    std::snprintf(name, sizeof name, "signal %d", signal);
  }
  // On a terminal the message takes the place of whatever stands on the cursor's line (the
  // renderer's progress, an echoed ^C) instead of running on after it.
  const char* lineStart = isatty(STDERR_FILENO) == 1 ? "\r\033[K" : "";
  const int length = std::snprintf(g_messages[signal], sizeof g_messages[signal],
                                   "%s%s: interrupted by %s\n", lineStart, program, name);
  g_messageLengths[signal] = length > 0 ? static_cast<size_t>(length) : 0;
}

// Async-signal-safe: unlink, write, sigaction and raise only.
extern "C" void OnStopSignal(int signal) {
  if (g_removePath[0] != '\0') unlink(g_removePath);
  if (write(STDERR_FILENO, g_messages[signal], g_messageLengths[signal]) < 0) {
    // Standard error may be gone with the terminal (SIGHUP); the stop goes on.
  }
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // Still blocked inside the handler: it is delivered, by default, once the handler returns.
  raise(signal);
}

void Install(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_mask = g_caught;
  struct sigaction previous = {};
  if (sigaction(signal, nullptr, &previous) != 0) return;
  // An ignored signal (nohup, a background job's SIGINT) stays ignored.
  if (previous.sa_handler == SIG_IGN) return;
  if (sigaction(signal, &action, nullptr) != 0) return;
  g_saved[signal].changed = true;
  g_saved[signal].previous = previous;
}

}  // namespace

StopSignalGuard::StopSignalGuard(const char* program) {
  g_removePath[0] = '\0';
  sigemptyset(&g_caught);
  for (int s = 1; s < kSignalSlots && s < NSIG; ++s) {
    if (IsStopSignal(s)) sigaddset(&g_caught, s);
  }
  for (int s = 1; s < kSignalSlots && s < NSIG; ++s) {
    if (!IsStopSignal(s)) continue;
    MakeMessage(program, s);
    Install(s, OnStopSignal);
  }
  for (int s : kIgnoredSignals) Install(s, SIG_IGN);
}

StopSignalGuard::~StopSignalGuard() {
  for (int s = 1; s < kSignalSlots; ++s) {
    if (!g_saved[s].changed) continue;
    sigaction(s, &g_saved[s].previous, nullptr);
    g_saved[s].changed = false;
  }
  g_removePath[0] = '\0';
}

void RemoveOnStop(const std::string& path) {
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &g_caught, &previous);
  if (path.size() < sizeof g_removePath) {
    std::memcpy(g_removePath, path.c_str(), path.size() + 1);
  } else {
    g_removePath[0] = '\0';
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
