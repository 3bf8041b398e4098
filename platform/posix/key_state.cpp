#include "platform/posix/key_state.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/key_input.h"
#include "platform/posix/clock.h"
#include "platform/posix/kernel_objects.h"
#include "platform/posix/terminal.h"

// The key reader thread turns the bytes of standard input into presses. A press is an arrival time
// per key; the key reads as down from its arrival until kHoldNs have passed and it has been read
// down at least once, so that a poller that runs late still sees it. Everything the poller
// reads is a lock-free atomic.

namespace {

// Long enough for three passes of a 16 ms poll loop.
constexpr int64_t kHoldNs = 50'000'000;
// How long after an Escape byte the next byte of an escape sequence may come. Terminals send a
// sequence in one write, so its bytes arrive together; a lone Escape waits this long.
constexpr int kSequenceGapMs = 40;
// How often the reader looks whether the program has the terminal again, in the background: a fg
// of a stopped job continues it, and key mode returns at once, but bash's fg of a running job
// sends no signal. The bytes typed after fg wait in the terminal meanwhile.
constexpr int kBackgroundLookMs = 100;

// Every key a byte can press has a virtual-key code below this: one past 'Z'.
constexpr int kVirtualKeyLimit = 'Z' + 1;

// Per virtual key: arrival time in ns << 1, bit 0 set once read down; 0 when never pressed.
std::atomic<uint64_t> g_press[kVirtualKeyLimit];
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the poller relies on it");

// The virtual key that a byte other than Escape presses; -1 for none.
int VirtualKeyOf(int byte) {
  if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z')) return byte;
  if (byte >= 'a' && byte <= 'z') return byte - 'a' + 'A';
  return -1;
}

void Press(int virtualKey) {
  const int64_t now = monotonic::NowNs();
  g_press[virtualKey].store(static_cast<uint64_t>(now) << 1, std::memory_order_release);
}

// Bytes of the input one at a time, with a time limit on the wait for the next one.
class ByteSource {
 public:
  static constexpr int kTimedOut = -1;
  static constexpr int kEnded = -2;

  // `notice`: readable when the reader must look again whether it has the terminal.
  ByteSource(int fd, int notice) : fd_(fd), notice_(notice) {}

  // The next byte; kTimedOut after timeoutMs (-1: no limit); kEnded at the end or an error.
  int Next(int timeoutMs) {
    if (pending_ >= 0) {
      const int b = pending_;
      pending_ = -1;
      return b;
    }
    if (position_ < length_) return buffer_[position_++];
    for (bool wasInBackground = false;;) {
      if (!terminal::InForeground()) {
        // The shell's terminal now: its bytes are the shell's.
        if (timeoutMs >= 0) return kTimedOut;
        wasInBackground = true;
        poll(nullptr, 0, kBackgroundLookMs);
        continue;
      }
      // Back in the foreground: a fg of a running job continues nothing, so no handler has
      // taken key mode.
      if (wasInBackground) terminal::RetakeKeyMode();
      wasInBackground = false;
      pollfd ready[2] = {{fd_, POLLIN, 0}, {notice_, POLLIN, 0}};
      const int count = poll(ready, 2, timeoutMs);
      if (count < 0) {
        if (errno == EINTR) continue;
        return kEnded;
      }
      if (count == 0) return kTimedOut;
      if ((ready[1].revents & POLLIN) != 0) {
        char notices[16];
        while (read(notice_, notices, sizeof notices) > 0) {
        }
        continue;  // a continue: in the background, perhaps
      }
      const ssize_t n = read(fd_, buffer_, sizeof(buffer_));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Moved to the background since the look (the read fails, see ReaderThread), rather than
      // a terminal that hung up.
      if (n < 0 && errno == EIO && !terminal::InForeground()) continue;
      if (n <= 0) return kEnded;
      length_ = static_cast<int>(n);
      position_ = 1;
      return buffer_[0];
    }
  }

  // Hands a byte back for the next Next().
  void PutBack(int b) { pending_ = b; }

 private:
  int fd_;
  int notice_;
  int pending_ = -1;
  unsigned char buffer_[64];
  int length_ = 0;
  int position_ = 0;
};

// What follows an Escape byte: false when the input has ended.
bool ReadAfterEscape(ByteSource& input) {
  const int next = input.Next(kSequenceGapMs);
  if (next == '[') {
    // Control sequence: parameter and intermediate bytes, then one final byte.
    for (;;) {
      const int b = input.Next(kSequenceGapMs);
      if (b == ByteSource::kEnded) return false;
      if (b == ByteSource::kTimedOut || (b >= 0x40 && b <= 0x7E)) return true;
      if (b < 0x20 || b > 0x3F) {
        input.PutBack(b);  // not part of a sequence
        return true;
      }
    }
  }
  if (next == 'O') {
    // Single shift: one more byte names the key.
    return input.Next(kSequenceGapMs) != ByteSource::kEnded;
  }
  if (next >= 0x20 && next <= 0x7E) {
    // A key with Alt held down, which terminals send as Escape and the key's byte in one write
    // (but for [ and O, which begin the sequences above): the key, as the key state reads it
    // with Alt held, and no Escape.
    if (const int key = VirtualKeyOf(next); key >= 0) Press(key);
    return true;
  }
  Press(VK_ESCAPE);
  if (next == ByteSource::kEnded) return false;
  if (next >= 0) input.PutBack(next);
  return true;
}

void ReadKeys(int fd) {
  ByteSource input(fd, terminal::ContinueNotice());
  for (;;) {
    const int b = input.Next(-1);
    if (b == ByteSource::kEnded) return;
    if (b == VK_ESCAPE) {
      if (!ReadAfterEscape(input)) return;
    } else if (const int key = VirtualKeyOf(b); key >= 0) {
      Press(key);
    }
  }
}

void* ReaderThread(void*) {
  // A read from the background raises SIGTTIN, whose default stops the whole process; a look
  // before each read leaves a gap in which a shell may take the terminal. Blocked on this
  // thread, the read fails with EIO instead, and takes none of the shell's bytes.
  sigset_t ttin;
  sigemptyset(&ttin);
  sigaddset(&ttin, SIGTTIN);
  pthread_sigmask(SIG_BLOCK, &ttin, nullptr);
  ReadKeys(STDIN_FILENO);
  return nullptr;
}

void Start() {
  terminal::HandleSignals();
  if (fcntl(STDIN_FILENO, F_GETFD) == -1) return;  // no standard input: keys stay up
  terminal::EnterKeyMode();
  pthread_t reader;
  if (pthread_create(&reader, nullptr, ReaderThread, nullptr) == 0) pthread_detach(reader);
}

std::once_flag g_started;

}  // namespace

SHORT GetAsyncKeyState(int virtualKey) {
  StartKeyInput();
  if (virtualKey == VK_ESCAPE && terminal::StopRequested()) return kKeyDownBit;
  if (virtualKey < 0 || virtualKey >= kVirtualKeyLimit) return 0;
  const uint64_t press = g_press[virtualKey].load(std::memory_order_acquire);
  if (press == 0) return 0;
  const bool readBefore = (press & 1) != 0;
  const int64_t arrival = static_cast<int64_t>(press >> 1);
  if (!readBefore) {
    // A newer press that comes in meanwhile keeps its own mark clear.
    uint64_t expected = press;
    g_press[virtualKey].compare_exchange_strong(expected, press | 1, std::memory_order_relaxed);
    return kKeyDownBit;
  }
  return monotonic::NowNs() - arrival < kHoldNs ? kKeyDownBit : 0;
}

void StartKeyInput() {
  std::call_once(g_started, Start);
}

SHORT ReadKeyState(int virtualKey) {
  return GetAsyncKeyState(virtualKey);
}

void PauseFor(DWORD milliseconds) {
  Sleep(milliseconds);
}
