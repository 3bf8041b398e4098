#pragma once

// A program run as a job of a small shell on a pseudo-terminal, as `livefx &`, fg and bg run it
// from bash. The shell is a child of the test that leads a session of its own, whose controlling
// terminal is the pseudo-terminal; the program is the shell's child in a process group of its
// own, so that it is subject to job control (SIGTTIN, SIGTTOU) as under a real shell. The test
// tells the shell when to give the terminal and continue the job; the shell takes the terminal
// back when the job stops, and reports each stop and the end. Linux only; test thread only.

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace terminal_job {

class Job {
 public:
  // Runs argv[0] (a path) with standard input on the terminal `slave` and standard output and
  // error into a pipe that the test reads; `environment` (NAME=value) comes before the test's.
  // `foreground`: the job starts with the terminal, as `program`; else as `program &`.
  Job(int slave, const std::vector<std::string>& argv, bool foreground,
      const std::vector<std::string>& environment = {}) {
    // Everything the children use is made before the fork: the test may have threads.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(nullptr);
    int out[2];
    int commands[2];
    int events[2];
    if (pipe(out) != 0 || pipe(commands) != 0 || pipe(events) != 0) return;
    shell_ = fork();
    if (shell_ == 0) {
      close(out[0]);
      close(commands[1]);
      close(events[0]);
      RunShell(slave, args.data(), env.data(), foreground, out[1], commands[0], events[1]);
    }
    close(out[1]);
    close(commands[0]);
    close(events[1]);
    out_ = out[0];
    commands_ = commands[1];
    events_ = events[0];
    if (read(events_, &pid_, sizeof pid_) != static_cast<ssize_t>(sizeof pid_)) pid_ = -1;
  }

  ~Job() {
    if (pid_ > 0 && !ended_) kill(pid_, SIGKILL);
    if (commands_ >= 0) close(commands_);  // the shell ends the job and itself
    if (shell_ > 0) waitpid(shell_, nullptr, 0);
    for (int fd : {out_, events_}) {
      if (fd >= 0) close(fd);
    }
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  pid_t pid() const { return pid_; }
  // How many times the job has stopped, as far as the reports read so far go.
  int stops() const { return stops_; }
  const std::string& output() const { return output_; }

  // fg: the shell gives the job the terminal, then continues it if it is stopped (bash's fg of
  // a running job sends no SIGCONT).
  void Foreground() { Command('f'); }
  // bg: the shell continues the stopped job and keeps the terminal.
  void ContinueInBackground() { Command('c'); }
  // The shell takes the terminal back from a job that runs on (as after a SIGSTOP and SIGCONT
  // from elsewhere).
  void TakeTerminal() { Command('t'); }
  void Signal(int signal) {
    if (pid_ > 0 && !ended_) kill(pid_, signal);
  }

  // Reads output and reports until the output holds `text`; false after `ms`.
  bool WaitFor(const std::string& text, int ms = 3000) {
    return ReadUntil([&] { return output_.find(text) != std::string::npos; }, ms);
  }
  // Until the job has stopped `count` times in all; false after `ms`.
  bool WaitForStops(int count, int ms = 3000) {
    return ReadUntil([&] { return stops_ >= count; }, ms);
  }
  // The job's wait status once it has ended; -1 when it has not within `ms`.
  int WaitForEnd(int ms = 3000) {
    return ReadUntil([&] { return ended_; }, ms) ? status_ : -1;
  }

 private:
  // The shell: leads the session, starts the job, obeys the test, reports. Async-signal-safe
  // calls only, since it is a fork of a test that may have threads.
  [[noreturn]] static void RunShell(int slave, char** args, char** env, bool foreground, int out,
                                    int commands, int events) {
    setsid();
    if (ioctl(slave, TIOCSCTTY, 0) != 0) _exit(126);
    // As a shell: its own changes of the foreground group go through from the background.
    SetAction(SIGTTOU, SIG_IGN);
    const pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      if (foreground) tcsetpgrp(slave, getpid());
      SetAction(SIGTTOU, SIG_DFL);
      dup2(slave, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      execve(args[0], args, env);
      _exit(127);
    }
    setpgid(job, job);
    if (foreground) tcsetpgrp(slave, job);
    Report(events, job);
    for (bool stopped = false;;) {
      int status = 0;
      const pid_t changed = waitpid(job, &status, WNOHANG | WUNTRACED);
      if (changed == job) {
        Report(events, status);
        if (!WIFSTOPPED(status)) _exit(0);
        stopped = true;
        tcsetpgrp(slave, getpgrp());
      }
      pollfd command = {commands, POLLIN, 0};
      if (poll(&command, 1, 2) <= 0) continue;
      char c = 0;
      if (read(commands, &c, 1) != 1) {
        kill(job, SIGKILL);
        waitpid(job, nullptr, 0);
        _exit(0);
      }
      if (c == 'f' || c == 't') tcsetpgrp(slave, c == 'f' ? job : getpgrp());
      // As bash: fg and bg continue a stopped job only.
      if ((c == 'f' || c == 'c') && stopped) kill(-job, SIGCONT);
      if (c == 'f' || c == 'c') stopped = false;
    }
  }

  static void SetAction(int signal, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }

  static void Report(int events, int value) {
    if (write(events, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) _exit(125);
  }

  void Command(char c) {
    if (write(commands_, &c, 1) != 1) return;
  }

  template <typename Done>
  bool ReadUntil(Done done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return false;
      // A negative descriptor is left out of the poll: the output has ended.
      pollfd ready[2] = {{outEnded_ ? -1 : out_, POLLIN, 0}, {events_, POLLIN, 0}};
      if (poll(ready, 2, static_cast<int>(left)) <= 0) continue;
      if ((ready[0].revents & (POLLIN | POLLHUP)) != 0) {
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n > 0) output_.append(buffer, static_cast<size_t>(n));
        if (n == 0) outEnded_ = true;
      }
      if ((ready[1].revents & (POLLIN | POLLHUP)) != 0) {
        int status = 0;
        if (read(events_, &status, sizeof status) != static_cast<ssize_t>(sizeof status)) {
          if (!ended_) return done();  // the shell went away
          continue;
        }
        if (WIFSTOPPED(status)) {
          ++stops_;
        } else {
          ended_ = true;
          status_ = status;
        }
      }
    }
    return true;
  }

  pid_t shell_ = -1;
  pid_t pid_ = -1;
  int out_ = -1;
  int commands_ = -1;
  int events_ = -1;
  int stops_ = 0;
  bool outEnded_ = false;
  bool ended_ = false;
  int status_ = -1;
  std::string output_;
};

}  // namespace terminal_job
