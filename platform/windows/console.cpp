// Console services on Windows.

#include "platform/console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

bool IsTerminal(std::FILE* stream) {
  return _isatty(_fileno(stream)) != 0;
}

void PrepareConsoleOutput() {
  // The readout line never ends a line: every write must reach the console at once.
  if (IsTerminal(stdout)) std::setvbuf(stdout, nullptr, _IONBF, 0);
}

void SettleStandardStreams() {
  // A descriptor of the runtime without a handle behind it would be taken by the next file
  // opened, and the output meant for it would go into that file.
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) != -1) continue;
    const int standIn = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (standIn >= 0 && standIn != fd) {
      _dup2(standIn, fd);
      _close(standIn);
    }
  }
}

void ExitNow(int status) {
  // Not ExitProcess: the runtime's detach would flush the streams, and wait on a console that
  // takes no more output.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  _exit(status);
}
