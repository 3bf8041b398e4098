// A key loop like the console front end's, for the key-state tests: it polls Escape and the
// digit keys, reports every change on standard output and ends on Escape ("stop") or only at
// its deadline ("run"). Arguments: stop|run, deadline in ms, pause between passes in ms.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/kernel_objects.h"
#include "platform/posix/key_state.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const bool stopOnEscape = std::strcmp(argv[1], "stop") == 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[2]));
  const DWORD pauseMs = static_cast<DWORD>(std::atoi(argv[3]));

  GetAsyncKeyState(VK_ESCAPE);
  std::printf("ready\n");
  std::fflush(stdout);
  bool escape = false;
  bool down[4] = {};
  for (int pass = 0; std::chrono::steady_clock::now() < deadline; ++pass) {
    if ((GetAsyncKeyState(VK_ESCAPE) & 0x8000) != 0 && !escape) {
      escape = true;
      std::printf("escape %d\n", pass);
      std::fflush(stdout);
      if (stopOnEscape) return 0;
    }
    for (int k = 1; k <= 3; ++k) {
      const bool now = (GetAsyncKeyState('0' + k) & 0x8000) != 0;
      if (now != down[k]) {
        std::printf("%s %d %d\n", now ? "down" : "up", k, pass);
        std::fflush(stdout);
      }
      down[k] = now;
    }
    Sleep(pauseMs);
  }
  std::printf("timeout\n");
  return 0;
}
