// Presses keys for the tests, as a user would: each virtual-key code on the command line (hex,
// such as 0x33) goes down, is held, and comes up again, through the system's input queue.
// Programs that read the keyboard globally in the same session (under Wine: the same prefix)
// see it with GetAsyncKeyState.
//   send_keys.exe [--hold MS] [--gap MS] KEY...
// Exit status 0 when every event was taken, 1 otherwise, 2 on a bad command line.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Long enough for a key loop that looks every 16 ms to see the key down, short enough that
// the system's key repeat does not start.
constexpr DWORD kDefaultHoldMs = 120;
constexpr DWORD kDefaultGapMs = 100;

bool SendKey(WORD virtualKey, bool down) {
  INPUT input = {};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtualKey;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  return SendInput(1, &input, sizeof input) == 1;
}

bool ParseNumber(const char* text, unsigned long limit, unsigned long* value) {
  char* end = nullptr;
  *value = std::strtoul(text, &end, 0);
  return end != text && *end == '\0' && *value <= limit;
}

}  // namespace

int main(int argc, char** argv) {
  DWORD hold = kDefaultHoldMs;
  DWORD gap = kDefaultGapMs;
  bool ok = true;
  int keys = 0;
  for (int i = 1; i < argc; ++i) {
    unsigned long value = 0;
    if ((std::strcmp(argv[i], "--hold") == 0 || std::strcmp(argv[i], "--gap") == 0) &&
        i + 1 < argc && ParseNumber(argv[i + 1], 60000, &value)) {
      (argv[i][2] == 'h' ? hold : gap) = static_cast<DWORD>(value);
      ++i;
      continue;
    }
    if (!ParseNumber(argv[i], 0xFE, &value) || value == 0) {
      std::fprintf(stderr, "usage: send_keys.exe [--hold MS] [--gap MS] KEY...\n");
      return 2;
    }
    if (keys++ > 0) Sleep(gap);
    const WORD key = static_cast<WORD>(value);
    ok = SendKey(key, true) && ok;
    Sleep(hold);
    ok = SendKey(key, false) && ok;
  }
  if (!ok) std::fprintf(stderr, "send_keys: the system refused a key event\n");
  return ok ? 0 : 1;
}
