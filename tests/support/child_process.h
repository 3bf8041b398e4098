#pragma once

// Programs that a test starts (the program under test, sound servers, hosts, pacat and parec):
// each one a child process that the test always ends, and waits for, before it goes on. Linux
// only; test thread only.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// Polls `done` every few milliseconds until it holds or `limit` has passed; true when it holds.
inline bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Where a child's standard streams go. Empty paths leave standard input on /dev/null and
// standard output and error as the test's.
struct Redirect {
  std::filesystem::path in;
  std::filesystem::path out;
  std::filesystem::path err;
  int inPipe = -1;        // or a pipe's read end (any descriptor) as standard input
  int outPipe = -1;       // or a pipe's write end as standard output
  bool errToOut = false;  // standard error to wherever standard output goes
};

// Standard output and error both to the file `log`; standard input from the descriptor `input`,
// or /dev/null.
inline Redirect LogTo(const std::filesystem::path& log, int input = -1) {
  Redirect r;
  r.out = log;
  r.inPipe = input;
  r.errToOut = true;
  return r;
}

// A program started by the test and always ended by it: on Stop, or at the latest when the
// object goes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, const Redirect& r = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (r.inPipe >= 0) {
      posix_spawn_file_actions_adddup2(&actions, r.inPipe, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, r.in.empty() ? "/dev/null" : r.in.c_str(),
                                       O_RDONLY, 0);
    }
    if (r.outPipe >= 0) posix_spawn_file_actions_adddup2(&actions, r.outPipe, 1);
    if (!r.out.empty()) {
      posix_spawn_file_actions_addopen(&actions, 1, r.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    if (!r.err.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, r.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    if (r.errToOut) posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    started_ = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) == 0;
    if (!started_) {
      pid_ = -1;
      status_ = W_EXITCODE(127, 0);  // as a shell reports a program that cannot be run
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  // Takes over a child that the test made itself (with forkpty, say).
  explicit Child(pid_t pid) : pid_(pid), started_(pid > 0) {}
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return started_; }
  pid_t pid() const { return pid_; }

  // Waits up to `limit` for the program to end of itself: its wait status once it has ended,
  // -1 while it still runs.
  int Wait(std::chrono::milliseconds limit) {
    if (pid_ > 0) {
      int status = 0;
      if (PollUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) {
        status_ = status;
        pid_ = -1;
      }
    }
    return status_;
  }

  // Sends the program a signal (SIGINT makes a recorder finish its file).
  void Signal(int number) {
    if (pid_ > 0) kill(pid_, number);
  }

  // Waits up to `grace` for the program to end of itself, then ends it with SIGTERM, and with
  // SIGKILL if that does not do within three seconds.
  void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(0)) {
    if (Wait(grace) != -1) return;
    kill(pid_, SIGTERM);
    if (Wait(std::chrono::seconds(3)) != -1) return;
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
  int status_ = -1;
};
