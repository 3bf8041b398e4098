#include <unistd.h>

#include <cstdio>

#include "platform/console.h"

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

void PrepareConsoleOutput() {
  // A terminal's standard output is line-buffered, and the readout line never ends one.
  if (IsTerminal(stdout)) std::setvbuf(stdout, nullptr, _IONBF, 0);
}
