#include "platform/linux/terminal.h"

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

// Set by the first SIGINT, SIGTERM or SIGHUP.
std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handlers rely on it");

// The terminal's settings before key mode; restored from signal handlers, hence plain static
// storage.
termios g_savedTerminal;
termios g_keyTerminal;  // key mode, applied again when a suspended program continues
std::atomic<bool> g_terminalChanged{false};

// Async-signal-safe: an atomic exchange and tcsetattr.
void RestoreTerminal() {
  if (g_terminalChanged.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
}

void RestoreAtExit() {
  RestoreTerminal();
}

// Restores the terminal and ends the process by the signal's default action.
void EndBySignal(int signal) {
  RestoreTerminal();
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  // Blocked while this handler runs; delivered, with its default action, when it returns.
  raise(signal);
}

void OnStopSignal(int signal) {
  const int savedErrno = errno;
  if (g_stopRequested.exchange(true)) EndBySignal(signal);
  errno = savedErrno;
}

void OnQuitSignal(int signal) {
  const int savedErrno = errno;
  EndBySignal(signal);
  errno = savedErrno;
}

// Ctrl-Z: the shell gets its terminal back as it was while the program is stopped, and the key
// mode returns when it continues. The stop itself is SIGSTOP, which takes effect at once.
void OnSuspendSignal(int) {
  const int savedErrno = errno;
  const bool changed = g_terminalChanged.load();
  RestoreTerminal();
  kill(getpid(), SIGSTOP);
  if (changed && tcsetattr(STDIN_FILENO, TCSANOW, &g_keyTerminal) == 0) {
    g_terminalChanged.store(true);
  }
  errno = savedErrno;
}

}  // namespace

namespace terminal {

void HandleSignals() {
  const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;
  action.sa_handler = OnStopSignal;
  for (int s : stopSignals) sigaction(s, &action, nullptr);
  action.sa_handler = OnQuitSignal;
  for (int s : {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(s, &action, nullptr);
  action.sa_handler = OnSuspendSignal;
  sigaction(SIGTSTP, &action, nullptr);
}

void EnterKeyMode() {
  if (isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &g_savedTerminal) == 0) {
    termios raw = g_savedTerminal;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_lflag |= ISIG;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_keyTerminal = raw;
    g_terminalChanged.store(true);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) g_terminalChanged.store(false);
  }
  atexit(RestoreAtExit);
}

bool StopRequested() {
  return g_stopRequested.load(std::memory_order_relaxed);
}

}  // namespace terminal
