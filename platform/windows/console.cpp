// Console services on Windows.

#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

bool IsTerminal(std::FILE* stream) {
  return _isatty(_fileno(stream)) != 0;
}

int WriteStandardOutput(const std::string& text) {
  // A process started without a standard output handle has a stream without a descriptor:
  // what it would print goes nowhere, as for one that was closed.
  if (_fileno(stdout) < 0) return 0;
  errno = 0;
  SetLastError(ERROR_SUCCESS);
  if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
  // The runtime reads a pipe whose reader has gone as EINVAL; the system says which it is
  // (Windows: ERROR_NO_DATA; Wine: ERROR_PIPE_NOT_CONNECTED).
  const DWORD error = GetLastError();
  if (error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_BROKEN_PIPE) {
    return EPIPE;
  }
  return errno != 0 ? errno : EIO;
}

void PrepareConsoleOutput() {
  // The readout line never ends a line: every write must reach the console at once.
  if (IsTerminal(stdout)) std::setvbuf(stdout, nullptr, _IONBF, 0);
}

ClosedStandardStreams SettleStandardStreams() {
  // A descriptor of the runtime without a handle behind it would be taken by the next file
  // opened, and the output meant for it would go into that file.
  ClosedStandardStreams closed;
  bool* const wasClosed[] = {&closed.input, &closed.output, &closed.error};
  for (int fd = 0; fd <= 2; ++fd) {
    const intptr_t handle = _get_osfhandle(fd);
    // -2: started without that standard handle. The runtime's stream then has no descriptor
    // (its number is -2), so no file can take its place, and there is nothing to stand in for.
    if (handle == -2) *wasClosed[fd] = true;
    if (handle != -1) continue;
    *wasClosed[fd] = true;
    const int standIn = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (standIn >= 0 && standIn != fd) {
      _dup2(standIn, fd);
      _close(standIn);
    }
  }
  return closed;
}

void ExitNow(int status) {
  // Not ExitProcess: the runtime's detach would flush the streams, and wait on a console that
  // takes no more output.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  _exit(status);
}
