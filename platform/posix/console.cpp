#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "platform/posix/terminal.h"

bool IsTerminal(std::FILE* stream) {
  return isatty(fileno(stream)) == 1;
}

int WriteStandardOutput(const std::string& text) {
  // A reader that has gone away fails the write (EPIPE) instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  errno = 0;
  if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
  return errno != 0 ? errno : EIO;
}

void PrepareConsoleOutput() {
  // A terminal's standard output is line-buffered, and the readout line never ends one.
  if (IsTerminal(stdout)) std::setvbuf(stdout, nullptr, _IONBF, 0);
  // A reader that goes away (livefx | head) must not end the program behind its own back, with
  // the terminal still in key mode; the readout's result is not examined.
  signal(SIGPIPE, SIG_IGN);
}

ClosedStandardStreams SettleStandardStreams() {
  ClosedStandardStreams closed;
  bool* const wasClosed[] = {&closed.input, &closed.output, &closed.error};
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    *wasClosed[fd] = true;
    // The lowest free number is taken, and every lower one is open by now: this is `fd`.
    const int standIn = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (standIn != fd && standIn >= 0) {
      dup2(standIn, fd);
      close(standIn);
    }
  }
  return closed;
}

void ExitNow(int status) {
  terminal::RestoreForGood();
  _exit(status);
}
