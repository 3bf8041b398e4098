// The console messages of the seam (console.h): the same on every platform, standard C++ only.

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/console.h"

namespace {

// A ring of slots that the posters and the taker pass on to each other: slot i holds the
// messages numbered i, i + kConsoleMessageCount, i + 2 * kConsoleMessageCount, ... A slot's
// `turn` says whose it is: for message n, n - i when it is free for n's poster, n - i + 1 once
// that message is in it and ready to take. So the ring starts all zero, every slot free.
struct Message {
  std::atomic<std::size_t> turn{0};
  char text[kConsoleMessageLength];
};

// A message still being filled holds back the ones after it for that long: the taker goes
// through them in number order.
Message g_messages[kConsoleMessageCount];
// The message numbers wrap at the end of size_t: a count that divides 2^64 keeps each number's
// slot in step across the wrap.
static_assert((kConsoleMessageCount & (kConsoleMessageCount - 1)) == 0,
              "the ring's slot count must be a power of two");
std::atomic<std::size_t> g_claimed{0};  // the next message's number
std::atomic<std::size_t> g_taken{0};    // the number of the next message to take

Message& SlotOf(std::size_t number) {
  return g_messages[number % kConsoleMessageCount];
}

// The value of a slot's turn at which message `number` may go into it; one more once it has.
std::size_t FreeTurn(std::size_t number) {
  return number - number % kConsoleMessageCount;
}

}  // namespace

void PostConsoleMessage(const char* text) {
  std::size_t number = g_claimed.load(std::memory_order_relaxed);
  for (;;) {
    const std::size_t turn = SlotOf(number).turn.load(std::memory_order_acquire);
    const auto ahead = static_cast<std::ptrdiff_t>(turn - FreeTurn(number));
    if (ahead == 0) {
      // On failure `number` is the one that another poster has left next.
      if (g_claimed.compare_exchange_weak(number, number + 1, std::memory_order_relaxed)) break;
    } else if (ahead < 0) {
      // The slot still holds the message one round before this one, or is being given it: the
      // ring is full, and this message is dropped rather than waited for.
      return;
    } else {
      // Another poster has taken this number and filled its slot.
      number = g_claimed.load(std::memory_order_relaxed);
    }
  }
  Message& message = SlotOf(number);
  std::strncpy(message.text, text, kConsoleMessageLength - 1);
  message.text[kConsoleMessageLength - 1] = '\0';
  // A text cut to the message's length still ends its line.
  if (std::strlen(text) >= kConsoleMessageLength) message.text[kConsoleMessageLength - 2] = '\n';
  message.turn.store(FreeTurn(number) + 1, std::memory_order_release);
}

bool TakeConsoleMessage(char* text, std::size_t size) {
  if (size == 0) return false;
  const std::size_t number = g_taken.load(std::memory_order_relaxed);
  Message& message = SlotOf(number);
  if (message.turn.load(std::memory_order_acquire) != FreeTurn(number) + 1) return false;
  std::strncpy(text, message.text, size - 1);
  text[size - 1] = '\0';
  g_taken.store(number + 1, std::memory_order_relaxed);
  // Free for the message one round later.
  message.turn.store(FreeTurn(number) + kConsoleMessageCount, std::memory_order_release);
  return true;
}

int PrintAndEnd(const char* program, const std::string& text) {
  const int reason = WriteStandardOutput(text);
  if (reason == 0) return 0;
  std::fprintf(stderr, "%s: writing to standard output failed: %s\n", program,
               std::strerror(reason));
  return 1;
}
