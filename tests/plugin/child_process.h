#pragma once

// Servers and hosts that a test starts: each one a child process that the test always ends, and
// waits for, before it goes on. Test thread only.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// Polls `done` every few milliseconds until it holds or `limit` has passed.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A program started by the test and always ended by it: on Stop, or at the latest when the
// object goes.
class Child {
 public:
  // `input` becomes the program's standard input (or /dev/null when -1); its output goes to
  // `log`.
  Child(const std::vector<std::string>& argv, int input, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) {
      posix_spawn_file_actions_adddup2(&actions, input, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }

  // Waits up to `limit` for the program to end of itself; true when it has.
  bool Finished(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return true;
    if (!Reaped(limit)) return false;
    pid_ = -1;
    return true;
  }

  // Sends the program a signal (SIGINT makes a recorder finish its file).
  void Signal(int number) {
    if (pid_ > 0) kill(pid_, number);
  }

  // Waits up to `grace` for the program to end of itself, then ends it with SIGTERM, and
  // with SIGKILL if that does not do within a second.
  void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(0)) {
    if (pid_ <= 0) return;
    if (!Reaped(grace)) {
      kill(pid_, SIGTERM);
      if (!Reaped(std::chrono::seconds(1))) {
        kill(pid_, SIGKILL);
        Reaped(std::chrono::seconds(10));
      }
    }
    pid_ = -1;
  }

 private:
  bool Reaped(std::chrono::milliseconds limit) {
    return WaitFor([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, limit);
  }

  pid_t pid_ = -1;
};
