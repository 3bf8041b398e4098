#pragma once

// The signals that stop a program from outside (on Linux SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGALRM, SIGUSR1, SIGUSR2 and every other one whose default action ends the process), for a
// program that leaves a file behind when it is stopped half-way.
//
// While a StopSignalGuard lives, such a signal removes the file named by RemoveOnStop, writes
// "<program>: interrupted by <signal name>" to standard error and then ends the process by
// that same signal, so that the parent sees it as the cause (a shell: 128 + its number, 130
// for SIGINT, 143 for SIGTERM). It acts at once, also while the program is blocked reading a
// pipe or writing to one. A signal that was ignored when the guard was made (nohup) stays
// ignored. Writes to a pipe without a reader and past the file-size limit fail with their
// reason (EPIPE, EFBIG) instead of ending the process.
//
// The program's own faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS) keep their
// default, so that a core dump or a sanitizer's report stays as it is.

#include <string>

class StopSignalGuard {
 public:
  // Main thread; one guard at a time. `program` prefixes the message (kept by pointer).
  explicit StopSignalGuard(const char* program);
  ~StopSignalGuard();
  StopSignalGuard(const StopSignalGuard&) = delete;
  StopSignalGuard& operator=(const StopSignalGuard&) = delete;
};

// The file that a stop removes from now on; "" for none. Main thread, under a guard. Name the
// file before creating it, and forget it once it is no longer yours (renamed or removed), so
// that no stop falls between the two.
void RemoveOnStop(const std::string& path);
