#pragma once

// The signals whose default action ends the process (signal(7): "Term" and "Core"), for the
// layer's two signal policies: the live program's terminal (posix/terminal.cpp) and the
// renderer's stop (linux/stop_signals.cpp). Private to the layer. Any thread;
// async-signal-safe.

#include <signal.h>

namespace ending_signals {

// The numbered ones; the real-time signals SIGRTMIN to SIGRTMAX end it too.
inline constexpr int kNumbered[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,    SIGKILL, SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGIO)
    SIGIO,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
};

// The program's own faults: raised by the instruction that failed, so they cannot wait while
// blocked.
inline constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};

inline bool EndsTheProcess(int signal) {
  for (int s : kNumbered) {
    if (s == signal) return true;
  }
  return signal >= SIGRTMIN && signal <= SIGRTMAX;
}

inline bool IsFault(int signal) {
  for (int s : kFaults) {
    if (s == signal) return true;
  }
  return false;
}

// Signal numbers run from 1 to below this.
inline constexpr int kSignalLimit = 65;

}  // namespace ending_signals
