#include "platform/posix/terminal.h"

#include <errno.h>
#include <fcntl.h>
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
// Set once EnterKeyMode has found a terminal on standard input: key mode is wanted whenever the
// program has the terminal.
bool g_wantsKeyMode = false;
// Set once g_savedTerminal holds the settings that the first key mode found. They are read in
// the foreground only: in the background the terminal holds the shell's own modes of the moment.
bool g_haveSaved = false;
// A byte goes in at every continue (ContinueNotice); made before the handlers.
int g_continueNotice[2] = {-1, -1};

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
  sigaddset(&set, SIGCONT);
  for (int s = 1; s < ending_signals::kSignalLimit && s < NSIG; ++s) {
    if (ending_signals::EndsTheProcess(s) && !ending_signals::IsFault(s)) sigaddset(&set, s);
  }
  return set;
}

// Holds the terminal lock, with the handled signals blocked on this thread meanwhile. For
// handlers and other code alike; async-signal-safe. SIGTTOU is blocked too: every change is
// made in the foreground only (InForeground), but a shell may take the terminal between the
// look and the change, and a change from the background with SIGTTOU at its default would stop
// the process, with the stop signals blocked, at every continue again. Blocked, the change goes
// through instead; it can only land on the shell's modes in that instant.
class TerminalLock {
 public:
  TerminalLock() {
    sigset_t blocked = HandledSignals();
    sigaddset(&blocked, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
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

// Key mode, when it is wanted and the program has the terminal; again after any change of the
// shell's. The settings that it leaves are read the first time. Under the lock.
void TakeKeyMode() {
  if (!g_wantsKeyMode || g_terminalState == TerminalState::kGivenBack) return;
  if (!terminal::InForeground()) {
    // The shell's now (after a stop from elsewhere), with the shell's modes.
    if (g_terminalState == TerminalState::kKeyMode) g_terminalState = TerminalState::kAsSaved;
    return;
  }
  if (!g_haveSaved) {
    if (tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) return;
    termios raw = g_savedTerminal;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_lflag |= ISIG;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_keyTerminal = raw;
    g_haveSaved = true;
  }
  if (tcsetattr(STDIN_FILENO, TCSANOW, &g_keyTerminal) == 0) {
    g_terminalState = TerminalState::kKeyMode;
  }
}

// The terminal as it was, when the program has it; in the background it is the shell's, with
// the shell's modes, and is left alone. Under the lock.
void GiveBack() {
  if (g_terminalState == TerminalState::kKeyMode && terminal::InForeground()) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
  }
  if (g_terminalState == TerminalState::kKeyMode) g_terminalState = TerminalState::kAsSaved;
}

// Ctrl-Z: the shell gets its terminal back as it was while the program is stopped. Under the
// lock, the give-back and the stop are one step for every other changer; SIGCONT, blocked
// meanwhile on this thread, takes key mode back once the lock is free.
void OnSuspendSignal(int) {
  const int savedErrno = errno;
  const TerminalLock lock;
  GiveBack();
  // SIGSTOP cannot be caught. Sent to this thread, so that this thread takes the stop before
  // it runs on: sent to the process, another thread may take it while this one goes on.
  raise(SIGSTOP);
  errno = savedErrno;
}

// A continue: after Ctrl-Z, or a shell's fg of a stopped job (which gives the terminal first,
// then continues the job), or bg, or a SIGCONT from elsewhere. Key mode returns when the program
// has the terminal; the key reader hears of it, since in the background it must look for a fg
// that continues nothing (bash's fg of a running job).
void OnContinueSignal(int) {
  const int savedErrno = errno;
  {
    const TerminalLock lock;
    TakeKeyMode();
  }
  const char notice = 1;
  if (write(g_continueNotice[1], &notice, 1) < 0) {
    // Full: a notice is waiting already.
  }
  errno = savedErrno;
}

}  // namespace

namespace terminal {

void HandleSignals() {
  if (pipe2(g_continueNotice, O_NONBLOCK | O_CLOEXEC) != 0) {
    g_continueNotice[0] = g_continueNotice[1] = -1;
  }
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
  action.sa_handler = OnContinueSignal;
  sigaction(SIGCONT, &action, nullptr);
}

void EnterKeyMode() {
  {
    const TerminalLock lock;
    if (g_terminalState == TerminalState::kAsSaved && isatty(STDIN_FILENO) == 1) {
      g_wantsKeyMode = true;
      TakeKeyMode();
    }
  }
  atexit(RestoreAtExit);
}

void RetakeKeyMode() {
  const TerminalLock lock;
  TakeKeyMode();
}

int ContinueNotice() {
  return g_continueNotice[0];
}

void RestoreForGood() {
  const TerminalLock lock;
  GiveBack();
  g_terminalState = TerminalState::kGivenBack;
}

bool InForeground() {
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  // -1: no controlling terminal there (a pipe, a terminal of another session), so no job
  // control either.
  return foreground == -1 || foreground == getpgrp();
}

bool StopRequested() {
  return g_stopRequested.load(std::memory_order_relaxed);
}

}  // namespace terminal
