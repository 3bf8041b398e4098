// The console messages of the seam (console.h): the same on every platform, standard C++ only.

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/console.h"

namespace {

struct Message {
  std::atomic<bool> ready{false};
  char text[kConsoleMessageLength];
};

// Each slot is used once: a poster claims the next one, fills it, then marks it ready. The
// taker goes through them in claim order, so a message that is still being filled holds back
// the ones after it for that long.
Message g_messages[kConsoleMessageCount];
std::atomic<std::size_t> g_claimed{0};
std::atomic<std::size_t> g_taken{0};

}  // namespace

void PostConsoleMessage(const char* text) {
  const std::size_t slot = g_claimed.fetch_add(1, std::memory_order_relaxed);
  if (slot >= kConsoleMessageCount) return;
  Message& message = g_messages[slot];
  std::strncpy(message.text, text, kConsoleMessageLength - 1);
  message.text[kConsoleMessageLength - 1] = '\0';
  message.ready.store(true, std::memory_order_release);
}

bool TakeConsoleMessage(char* text, std::size_t size) {
  const std::size_t slot = g_taken.load(std::memory_order_relaxed);
  if (slot >= kConsoleMessageCount || size == 0) return false;
  Message& message = g_messages[slot];
  if (!message.ready.load(std::memory_order_acquire)) return false;
  std::strncpy(text, message.text, size - 1);
  text[size - 1] = '\0';
  g_taken.store(slot + 1, std::memory_order_relaxed);
  return true;
}

int PrintAndEnd(const char* program, const std::string& text) {
  const int reason = WriteStandardOutput(text);
  if (reason == 0) return 0;
  std::fprintf(stderr, "%s: writing to standard output failed: %s\n", program,
               std::strerror(reason));
  return 1;
}
