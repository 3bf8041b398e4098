#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

bool IsTerminal(std::FILE* stream) {
  return isatty(fileno(stream)) == 1;
}

void PrepareConsoleOutput() {
  // A terminal's standard output is line-buffered, and the readout line never ends one.
  if (IsTerminal(stdout)) std::setvbuf(stdout, nullptr, _IONBF, 0);
  // A reader that goes away (livefx | head) must not end the program behind its own back, with
  // the terminal still in key mode; the readout's result is not examined.
  signal(SIGPIPE, SIG_IGN);
}
