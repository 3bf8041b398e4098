// Console services on Windows.

#include "platform/console.h"

#include <io.h>

#include <cstdio>

bool IsTerminal(std::FILE* stream) {
  return _isatty(_fileno(stream)) != 0;
}

void PrepareConsoleOutput() {
  // The readout line never ends a line: every write must reach the console at once.
  if (IsTerminal(stdout)) std::setvbuf(stdout, nullptr, _IONBF, 0);
}
