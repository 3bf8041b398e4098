#include "platform/posix/terminal.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/posix/ending_signals.h"

namespace {

// Set by the first SIGINT, SIGTERM or SIGHUP.
std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handlers rely on it");

// The terminal's settings before key mode, and key mode itself; restored from signal handlers,
// hence plain static storage.
termios g_savedTerminal;
termios g_keyTerminal;

// Whether the terminal is as it was, in key mode, or given back for good (the process is
// ending: nothing takes key mode again).
enum class TerminalState { kAsSaved, kKeyMode, kGivenBack };
TerminalState g_terminalState = TerminalState::kAsSaved;

// One changer of the terminal at a time, across threads and signal handlers, so that the state
// and the terminal's settings always change together and no restore is lost between them. A
// spin lock, since a handler can take nothing else. Whoever holds it has the handled signals
// blocked on its thread, so that no thread ever spins on a lock that it holds itself. The
// suspend handler holds it across the stop: the whole process is stopped then, so nobody spins
// meanwhile.
std::atomic_flag g_terminalLock = ATOMIC_FLAG_INIT;

bool IsStopSignal(int signal) {
  return signal == SIGINT || signal == SIGTERM || signal == SIGHUP;
}

// Every signal with a handler here that can wait while blocked: all but the faults.
sigset_t HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  for (int s = 1; s < ending_signals::kSignalLimit && s < NSIG; ++s) {
    if (ending_signals::EndsTheProcess(s) && !ending_signals::IsFault(s)) sigaddset(&set, s);
  }
  return set;
}

// Holds the terminal lock, with the handled signals blocked on this thread meanwhile. For
// handlers and other code alike; async-signal-safe.
class TerminalLock {
 public:
  TerminalLock() {
    const sigset_t handled = HandledSignals();
    pthread_sigmask(SIG_BLOCK, &handled, &saved_);
    while (g_terminalLock.test_and_set(std::memory_order_acquire)) sched_yield();
  }
  ~TerminalLock() {
    g_terminalLock.clear(std::memory_order_release);
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  TerminalLock(const TerminalLock&) = delete;
  TerminalLock& operator=(const TerminalLock&) = delete;

 private:
  sigset_t saved_;
};

void RestoreAtExit() {
  terminal::RestoreForGood();
}

// Restores the terminal and ends the process by the signal's default action.
void EndBySignal(int signal) {
  terminal::RestoreForGood();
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
// mode returns when it continues. Under the lock, the give-back, the stop and the return are
// one step for every other changer: a stop that comes right after a continue, or a quit, waits
// until key mode is back and marked, then gives the terminal back itself.
void OnSuspendSignal(int) {
  const int savedErrno = errno;
  const TerminalLock lock;
  const bool keyMode = g_terminalState == TerminalState::kKeyMode;
  if (keyMode) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    g_terminalState = TerminalState::kAsSaved;
  }
  // SIGSTOP cannot be caught. Sent to this thread, so that this thread takes the stop before
  // it runs on: sent to the process, another thread may take it while this one goes on to put
  // key mode back.
  raise(SIGSTOP);
  if (keyMode && tcsetattr(STDIN_FILENO, TCSANOW, &g_keyTerminal) == 0) {
    g_terminalState = TerminalState::kKeyMode;
  }
  errno = savedErrno;
}

}  // namespace

namespace terminal {

void HandleSignals() {
  struct sigaction action = {};
  action.sa_mask = HandledSignals();
  action.sa_flags = SA_RESTART;
  for (int s = 1; s < ending_signals::kSignalLimit && s < NSIG; ++s) {
    if (!ending_signals::EndsTheProcess(s) || s == SIGKILL) continue;
    if (IsStopSignal(s)) {
      action.sa_handler = OnStopSignal;
    } else {
      // A signal that was ignored (SIGPIPE in livefx, nohup's, a background job's SIGQUIT)
      // stays ignored.
      struct sigaction previous = {};
      if (sigaction(s, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
      action.sa_handler = OnQuitSignal;
    }
    sigaction(s, &action, nullptr);
  }
  action.sa_handler = OnSuspendSignal;
  sigaction(SIGTSTP, &action, nullptr);
}

void EnterKeyMode() {
  {
    const TerminalLock lock;
    if (g_terminalState == TerminalState::kAsSaved && isatty(STDIN_FILENO) == 1 &&
        tcgetattr(STDIN_FILENO, &g_savedTerminal) == 0) {
      termios raw = g_savedTerminal;
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      raw.c_lflag |= ISIG;
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      g_keyTerminal = raw;
      if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) g_terminalState = TerminalState::kKeyMode;
    }
  }
  atexit(RestoreAtExit);
}

void RestoreForGood() {
  const TerminalLock lock;
  if (g_terminalState == TerminalState::kKeyMode) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
  }
  g_terminalState = TerminalState::kGivenBack;
}

bool StopRequested() {
  return g_stopRequested.load(std::memory_order_relaxed);
}

}  // namespace terminal
