// The key state is process-wide and changes the terminal, so every case runs the key loop of
// key_state_child in a child process, with its standard input on a pseudo-terminal or a pipe,
// and reads the child's reports and the terminal's settings from here.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/terminal_job.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class Child {
 public:
  // stdinFd -1: the child runs with standard input closed.
  // `ignored`: a signal that the child starts with ignored, or 0.
  Child(int stdinFd, const char* mode, int deadlineMs, int pauseMs = 16, int ignored = 0) {
    int out[2];
    if (pipe(out) != 0) return;
    const std::string deadline = std::to_string(deadlineMs);
    const std::string pause = std::to_string(pauseMs);
    pid_ = fork();
    if (pid_ == 0) {
      if (stdinFd >= 0) {
        dup2(stdinFd, STDIN_FILENO);
      } else {
        close(STDIN_FILENO);
      }
      dup2(out[1], STDOUT_FILENO);
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      const rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      if (ignored != 0) signal(ignored, SIG_IGN);
      execl(KEY_STATE_CHILD, KEY_STATE_CHILD, mode, deadline.c_str(), pause.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }

  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

  // Reads the child's reports until they hold `text`; false after `ms`.
  bool WaitFor(const std::string& text, int ms = 2000) {
    const auto end = Clock::now() + milliseconds(ms);
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
      if (left <= 0) return false;
      pollfd readable = {out_, POLLIN, 0};
      if (poll(&readable, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(out_, buffer, sizeof(buffer));
      if (n <= 0) return output_.find(text) != std::string::npos;
      output_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  // Reads the reports to their end; the child has ended, so the end comes at once.
  void Drain() {
    char buffer[256];
    ssize_t n;
    while ((n = read(out_, buffer, sizeof(buffer))) > 0)
      output_.append(buffer, static_cast<size_t>(n));
  }

  // The child's wait status; -1 when it has not ended within `ms`.
  int Wait(int ms = 3000) {
    const auto end = Clock::now() + milliseconds(ms);
    while (Clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        Drain();
        return status;
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  std::string output_;
};

// Sends a signal to the child process. Under ThreadSanitizer a process-directed signal can land
// on the sanitizer's own background thread and stay pending there, so it goes to the child's
// main thread instead.
void Signal(pid_t pid, int signal) {
#if defined(__SANITIZE_THREAD__)
  syscall(SYS_tgkill, pid, pid, signal);
#else
  kill(pid, signal);
#endif
}

bool EndedNormally(int status) {
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
bool EndedBySignal(int status, int signal) {
  return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

class PseudoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
    ASSERT_NE(original_.c_lflag & ICANON, 0u);
    ASSERT_NE(original_.c_lflag & ECHO, 0u);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }

  void Type(const char* bytes) {
    ASSERT_EQ(write(master_, bytes, std::strlen(bytes)), static_cast<ssize_t>(std::strlen(bytes)));
  }

  termios Settings() const {
    termios now = {};
    tcgetattr(slave_, &now);
    return now;
  }

  void ExpectKeyMode() const {
    const termios now = Settings();
    EXPECT_EQ(now.c_lflag & ICANON, 0u);
    EXPECT_EQ(now.c_lflag & ECHO, 0u);
    EXPECT_NE(now.c_lflag & ISIG, 0u) << "Ctrl-C must still raise SIGINT";
  }

  void ExpectRestored() const {
    const termios now = Settings();
    EXPECT_EQ(now.c_lflag, original_.c_lflag);
    EXPECT_EQ(now.c_cc[VMIN], original_.c_cc[VMIN]);
    EXPECT_EQ(now.c_cc[VTIME], original_.c_cc[VTIME]);
  }

  // The terminal exactly as it was, every flag and control character.
  void ExpectUnchanged() const {
    const termios now = Settings();
    EXPECT_EQ(now.c_iflag, original_.c_iflag);
    EXPECT_EQ(now.c_oflag, original_.c_oflag);
    EXPECT_EQ(now.c_cflag, original_.c_cflag);
    EXPECT_EQ(now.c_lflag, original_.c_lflag);
    EXPECT_EQ(std::memcmp(now.c_cc, original_.c_cc, sizeof now.c_cc), 0);
  }

  // The job's end, by a stop signal or by Escape typed: the program says escape and ends
  // normally, having stopped `stops` times in all, and leaves the terminal as it found it.
  void ExpectJobEndsOnSignal(terminal_job::Job& job, int signal, int stops) {
    job.Signal(signal);
    EXPECT_TRUE(job.WaitFor("escape")) << job.output();
    ExpectJobEnded(job, stops);
  }
  void ExpectJobEndsOnEscape(terminal_job::Job& job, int stops) {
    Type("\x1b");
    ASSERT_TRUE(job.WaitFor("escape")) << job.output();
    ExpectJobEnded(job, stops);
  }
  void ExpectJobEnded(terminal_job::Job& job, int stops) {
    EXPECT_TRUE(EndedNormally(job.WaitForEnd()));
    EXPECT_EQ(job.stops(), stops) << "times the program stopped";
    ExpectUnchanged();
  }

  bool WaitForKeyMode() const {
    const auto end = Clock::now() + milliseconds(2000);
    while ((Settings().c_lflag & ICANON) != 0) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
  }

  // The key loop as a job of a shell on the pseudo-terminal.
  static std::vector<std::string> JobArgs(const char* mode) {
    return {KEY_STATE_CHILD, mode, "20000", "16"};
  }

  // Continues a stopped child: it takes key mode back, ends on Escape and restores the terminal.
  void ContinueThenEndWithEscape(Child& child) {
    Signal(child.pid(), SIGCONT);
    const auto end = Clock::now() + milliseconds(2000);
    while ((Settings().c_lflag & ICANON) != 0 && Clock::now() < end) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    ExpectKeyMode();
    Type("\x1b");
    ASSERT_TRUE(child.WaitFor("escape")) << child.output();
    EXPECT_TRUE(EndedNormally(child.Wait()));
    ExpectRestored();
  }

  int master_ = -1;
  int slave_ = -1;
  termios original_ = {};
};

TEST_F(PseudoTerminal, ALoneEscapeIsEscapeAndANormalExitRestoresTheTerminal) {
  Child child(slave_, "stop", 3000);
  ASSERT_TRUE(child.WaitFor("ready\n"));
  ExpectKeyMode();
  Type("\x1b");
  EXPECT_TRUE(child.WaitFor("escape")) << child.output();
  EXPECT_TRUE(EndedNormally(child.Wait()));
  ExpectRestored();
}

TEST_F(PseudoTerminal, EscapeSequencesOfArrowAndFunctionKeysAreNoKeys) {
  Child child(slave_, "stop", 3000);
  ASSERT_TRUE(child.WaitFor("ready\n"));
  for (const char* sequence : {"\x1b[A", "\x1bOP", "\x1b[15~", "\x1b[1;5C"}) {
    Type(sequence);
    std::this_thread::sleep_for(milliseconds(20));
  }
  std::this_thread::sleep_for(milliseconds(100));
  Type("3");
  ASSERT_TRUE(child.WaitFor("down 3")) << child.output();
  Type("\x1b");
  ASSERT_TRUE(child.WaitFor("escape")) << child.output();
  EXPECT_TRUE(EndedNormally(child.Wait()));
  const std::string& out = child.output();
  EXPECT_LT(out.find("down 3"), out.find("escape")) << out;
  EXPECT_EQ(out.find("down 1"), std::string::npos) << out;
  EXPECT_EQ(out.find("down 2"), std::string::npos) << out;
}

TEST_F(PseudoTerminal, ATypedDigitReadsDownForAtLeastOnePassAndThenUp) {
  Child child(slave_, "stop", 3000);
  ASSERT_TRUE(child.WaitFor("ready\n"));
  Type("2");
  ASSERT_TRUE(child.WaitFor("up 2")) << child.output();
  int downPass = -1;
  int upPass = -1;
  const std::string& out = child.output();
  ASSERT_EQ(std::sscanf(out.c_str() + out.find("down 2"), "down 2 %d", &downPass), 1) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + out.find("up 2"), "up 2 %d", &upPass), 1) << out;
  EXPECT_GT(upPass, downPass);
  Type("\x1b");
  EXPECT_TRUE(EndedNormally(child.Wait()));
}

// A loop slower than the hold time still sees a key typed between two of its passes.
TEST_F(PseudoTerminal, AKeyTypedBetweenTwoSlowPassesIsStillSeen) {
  Child child(slave_, "stop", 3000, /*pauseMs=*/250);
  ASSERT_TRUE(child.WaitFor("ready\n"));
  std::this_thread::sleep_for(milliseconds(30));
  Type("1");
  EXPECT_TRUE(child.WaitFor("down 1", 1000)) << child.output();
  Type("\x1b");
  EXPECT_TRUE(EndedNormally(child.Wait()));
}

TEST_F(PseudoTerminal, InterruptTerminateAndHangUpPressEscape) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    Child child(slave_, "stop", 3000);
    ASSERT_TRUE(child.WaitFor("ready\n"));
    Signal(child.pid(), signal);
    EXPECT_TRUE(child.WaitFor("escape")) << child.output();
    EXPECT_TRUE(EndedNormally(child.Wait())) << "the key loop ended on Escape";
    ExpectRestored();
  }
}

TEST_F(PseudoTerminal, ASecondStopSignalRestoresTheTerminalAndEndsTheProcessByIt) {
  Child child(slave_, "run", 3000);
  ASSERT_TRUE(child.WaitFor("ready\n"));
  Signal(child.pid(), SIGTERM);
  ASSERT_TRUE(child.WaitFor("escape")) << child.output();
  ExpectKeyMode();
  Signal(child.pid(), SIGINT);
  EXPECT_TRUE(EndedBySignal(child.Wait(), SIGINT));
  ExpectRestored();
}

// Every other signal whose default action ends the process (signal(7): "Term" and "Core")
// restores the terminal and then ends the process by that signal, as it would have.
class EndingSignal : public PseudoTerminal, public ::testing::WithParamInterface<int> {};

TEST_P(EndingSignal, RestoresTheTerminalAndEndsTheProcessByIt) {
  const int signal = GetParam();
  Child child(slave_, "run", 3000);
  ASSERT_TRUE(child.WaitFor("ready\n"));
  Signal(child.pid(), signal);
  EXPECT_TRUE(EndedBySignal(child.Wait(), signal));
  ExpectRestored();
  EXPECT_EQ(child.output().find("escape"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         ::testing::Values(SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
                                           SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGSTKFLT,
                                           SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
                                           SIGSYS, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX - 1, SIGRTMAX),
                         [](const ::testing::TestParamInfo<int>& info) {
                           const int s = info.param;
                           if (s >= SIGRTMIN) return "RTMIN_plus_" + std::to_string(s - SIGRTMIN);
                           return std::string(sigabbrev_np(s));
                         });

// A signal that the program was started with ignored (nohup, a background job) stays ignored.
TEST_F(PseudoTerminal, ASignalIgnoredAtTheStartStaysIgnored) {
  Child child(slave_, "stop", 3000, 16, SIGUSR1);
  ASSERT_TRUE(child.WaitFor("ready\n"));
  ExpectKeyMode();
  Signal(child.pid(), SIGUSR1);
  Type("\x1b");
  ASSERT_TRUE(child.WaitFor("escape")) << child.output();
  EXPECT_TRUE(EndedNormally(child.Wait()));
  ExpectRestored();
}

TEST_F(PseudoTerminal, ASuspendedProgramGivesTheTerminalBackAndTakesKeyModeOnContinue) {
  Child child(slave_, "stop", 5000);
  ASSERT_TRUE(child.WaitFor("ready\n"));
  ExpectKeyMode();
  Signal(child.pid(), SIGTSTP);
  int status = 0;
  ASSERT_EQ(waitpid(child.pid(), &status, WUNTRACED), child.pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  ExpectRestored();
  ContinueThenEndWithEscape(child);
}

// A stop that comes right after each continue: whichever thread takes it, and whatever the
// continued handler is doing, the stopped program has given the terminal back.
TEST_F(PseudoTerminal, AStopRightAfterEachContinueAlwaysFindsTheTerminalGivenBack) {
  Child child(slave_, "stop", 20000);
  ASSERT_TRUE(child.WaitFor("ready\n"));
  int status = 0;
  Signal(child.pid(), SIGTSTP);
  ASSERT_EQ(waitpid(child.pid(), &status, WUNTRACED), child.pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  int keyModeWhileStopped = 0;
  constexpr int kStops = 200;
  for (int k = 0; k < kStops; ++k) {
    Signal(child.pid(), SIGCONT);
    Signal(child.pid(), SIGTSTP);
    ASSERT_EQ(waitpid(child.pid(), &status, WUNTRACED), child.pid());
    ASSERT_TRUE(WIFSTOPPED(status)) << "stop " << k;
    if ((Settings().c_lflag & (ICANON | ECHO)) != (original_.c_lflag & (ICANON | ECHO))) {
      ++keyModeWhileStopped;
    }
  }
  EXPECT_EQ(keyModeWhileStopped, 0) << "of " << kStops << " stops";
  ContinueThenEndWithEscape(child);
}

// Stop, then continue and quit back to back: the quit waits until the continued handler has
// taken key mode back, then gives the terminal back for good.
TEST_F(PseudoTerminal, AQuitRightAfterAContinueLeavesTheTerminalGivenBack) {
  constexpr int kRuns = 40;
  int leftInKeyMode = 0;
  for (int k = 0; k < kRuns; ++k) {
    Child child(slave_, "stop", 5000);
    ASSERT_TRUE(child.WaitFor("ready\n"));
    int status = 0;
    Signal(child.pid(), SIGTSTP);
    ASSERT_EQ(waitpid(child.pid(), &status, WUNTRACED), child.pid());
    Signal(child.pid(), SIGCONT);
    Signal(child.pid(), SIGQUIT);
    ASSERT_TRUE(EndedBySignal(child.Wait(), SIGQUIT)) << "run " << k;
    if ((Settings().c_lflag & (ICANON | ECHO)) != (original_.c_lflag & (ICANON | ECHO))) {
      ++leftInKeyMode;
      tcsetattr(slave_, TCSANOW, &original_);
    }
  }
  EXPECT_EQ(leftInKeyMode, 0) << "of " << kRuns << " runs";
}

// As a job of a shell (terminal_job.h), the program is subject to job control: a change of the
// terminal or a read from it in the background would stop it (SIGTTOU, SIGTTIN), and a stopped
// program takes no stop signal until it is continued, only to stop again.

TEST_F(PseudoTerminal, AJobStartedInTheBackgroundLeavesTheTerminalAloneAndEndsOnEachStopSignal) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    terminal_job::Job job(slave_, JobArgs("stop"), /*foreground=*/false);
    ASSERT_TRUE(job.WaitFor("ready\n")) << "stopped " << job.stops() << " times";
    ExpectUnchanged();
    ExpectJobEndsOnSignal(job, signal, 0);
  }
}

// In the background the bytes typed are the shell's; after fg the program has key mode and reads
// its keys.
TEST_F(PseudoTerminal, ABackgroundJobLeavesTheShellsBytesAndTakesKeyModeOnFg) {
  terminal_job::Job job(slave_, JobArgs("stop"), /*foreground=*/false);
  ASSERT_TRUE(job.WaitFor("ready\n")) << "stopped " << job.stops() << " times";
  Type("1\n");
  // Long enough for the background reader to look several times.
  std::this_thread::sleep_for(milliseconds(400));
  int queued = 0;
  ASSERT_EQ(ioctl(slave_, TIOCINQ, &queued), 0);
  EXPECT_EQ(queued, 2) << "the shell's line was taken";
  tcflush(slave_, TCIFLUSH);  // the shell reads its line
  EXPECT_EQ(job.stops(), 0);
  ExpectUnchanged();
  job.Foreground();
  ASSERT_TRUE(WaitForKeyMode());
  ExpectKeyMode();
  Type("3");
  ASSERT_TRUE(job.WaitFor("down 3")) << job.output();
  ExpectJobEndsOnEscape(job, 0);
  EXPECT_EQ(job.output().find("down 1"), std::string::npos) << job.output();
}

// Ctrl-Z, then bg: the program runs on in the background and ends on a stop signal.
TEST_F(PseudoTerminal, AJobSuspendedAndContinuedInTheBackgroundEndsOnEachStopSignal) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    terminal_job::Job job(slave_, JobArgs("stop"), /*foreground=*/true);
    ASSERT_TRUE(job.WaitFor("ready\n"));
    ExpectKeyMode();
    Type("\x1a");  // Ctrl-Z: SIGTSTP from the terminal
    ASSERT_TRUE(job.WaitForStops(1));
    ExpectUnchanged();
    job.ContinueInBackground();
    ExpectJobEndsOnSignal(job, signal, 1);
  }
}

// Ctrl-Z, bg, fg: key mode returns with the terminal, and the keys work.
TEST_F(PseudoTerminal, AJobSuspendedThenContinuedInTheBackgroundTakesKeyModeOnFg) {
  terminal_job::Job job(slave_, JobArgs("stop"), /*foreground=*/true);
  ASSERT_TRUE(job.WaitFor("ready\n"));
  Type("\x1a");
  ASSERT_TRUE(job.WaitForStops(1));
  job.ContinueInBackground();
  // Time for the continued job to find itself in the background, so that this fg, which sends
  // no SIGCONT to a running job, is the one that the program must notice by itself.
  std::this_thread::sleep_for(milliseconds(200));
  job.Foreground();
  ASSERT_TRUE(WaitForKeyMode());
  ExpectKeyMode();
  Type("2");
  ASSERT_TRUE(job.WaitFor("down 2")) << job.output();
  ExpectJobEndsOnEscape(job, 1);
}

// SIGSTOP and SIGCONT from elsewhere: the shell takes the terminal, with its own modes, and the
// program runs on in the background; a stop signal ends it there and leaves the shell's modes.
TEST_F(PseudoTerminal, AJobStoppedAndContinuedFromElsewhereEndsInTheBackgroundOnAStopSignal) {
  terminal_job::Job job(slave_, JobArgs("stop"), /*foreground=*/true);
  ASSERT_TRUE(job.WaitFor("ready\n"));
  ExpectKeyMode();
  job.Signal(SIGSTOP);
  ASSERT_TRUE(job.WaitForStops(1));
  ASSERT_EQ(tcsetattr(master_, TCSANOW, &original_), 0);  // the shell's modes
  job.Signal(SIGCONT);
  ExpectJobEndsOnSignal(job, SIGTERM, 1);
}

struct PipeCase {
  const char* name;
  const char* bytes;
  const char* seen[3];
  const char* unseen[3];
};

class Pipe : public ::testing::TestWithParam<PipeCase> {};

// Bytes through a pipe are key presses as from a terminal; its end changes nothing: the loop,
// which here does not stop on Escape, runs on to its deadline.
TEST_P(Pipe, BytesArePressesAndTheEndChangesNothing) {
  const PipeCase& c = GetParam();
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  Child child(input[0], "run", 400);
  close(input[0]);
  ASSERT_TRUE(child.WaitFor("ready\n"));
  ASSERT_EQ(write(input[1], c.bytes, std::strlen(c.bytes)),
            static_cast<ssize_t>(std::strlen(c.bytes)));
  close(input[1]);
  EXPECT_TRUE(EndedNormally(child.Wait()));
  EXPECT_NE(child.output().find("timeout"), std::string::npos) << child.output();
  for (const char* text : c.seen) {
    if (text != nullptr) {
      EXPECT_NE(child.output().find(text), std::string::npos) << text << "\n" << child.output();
    }
  }
  for (const char* text : c.unseen) {
    if (text != nullptr) {
      EXPECT_EQ(child.output().find(text), std::string::npos) << text << "\n" << child.output();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    KeyState, Pipe,
    ::testing::Values(
        PipeCase{"DigitsAroundAnArrowKey", "1\x1b[A2", {"down 1", "down 2"}, {"escape", "down 3"}},
        PipeCase{"LoneEscapeAtTheEnd", "\x1b", {"escape"}, {"down"}},
        PipeCase{"DigitAndEscape", "3\x1b", {"down 3", "escape"}, {"down 1"}},
        PipeCase{"AltWithADigit",
                 "\x1b"
                 "2",
                 {"down 2"},
                 {"escape"}},
        PipeCase{"AltWithALetterThenADigit",
                 "\x1b"
                 "x3",
                 {"down 3"},
                 {"escape"}},
        PipeCase{"EscapeTwice", "\x1b\x1b", {"escape"}, {"down"}},
        PipeCase{"Nothing", "", {}, {"escape", "down"}}),
    [](const ::testing::TestParamInfo<PipeCase>& info) { return std::string(info.param.name); });

TEST(KeyState, WithStandardInputClosedKeysStayUp) {
  Child child(-1, "stop", 200);
  ASSERT_TRUE(child.WaitFor("ready\n"));
  EXPECT_TRUE(EndedNormally(child.Wait()));
  EXPECT_NE(child.output().find("timeout"), std::string::npos) << child.output();
  EXPECT_EQ(child.output().find("down"), std::string::npos) << child.output();
  EXPECT_EQ(child.output().find("escape"), std::string::npos) << child.output();
}

}  // namespace
