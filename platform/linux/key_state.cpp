#include "platform/linux/key_state.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/testing/call_trace.h"

// A reader thread turns the bytes of standard input into presses. A press is an arrival time
// per key; the key reads as down from its arrival until kHoldNs have passed and it has been read
// down at least once, so that a poller that runs late still sees it. Everything the poller
// reads is a lock-free atomic.

namespace {

// Long enough for three passes of a 16 ms poll loop.
constexpr int64_t kHoldNs = 50'000'000;
// How long after an Escape byte the next byte of an escape sequence may come. Terminals send a
// sequence in one write, so its bytes arrive together; a lone Escape waits this long.
constexpr int kSequenceGapMs = 40;

constexpr int kEscapeKey = 0;
constexpr int kKeyCount = 4;  // Escape, '1', '2', '3'

// Per key: arrival time in ns << 1, bit 0 set once read down; 0 when never pressed.
std::atomic<uint64_t> g_press[kKeyCount];
// Set by the first SIGINT, SIGTERM or SIGHUP: Escape then reads as down for good.
std::atomic<bool> g_escapeLatched{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "the signal handlers and the poller rely on lock-free atomics");

// The terminal's settings before the reader changed them; restored from signal handlers, hence
// plain static storage.
termios g_savedTerminal;
termios g_keyTerminal;  // the key mode, applied again when a suspended program continues
std::atomic<bool> g_terminalChanged{false};

int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int KeyIndex(int virtualKey) {
  if (virtualKey == VK_ESCAPE) return kEscapeKey;
  if (virtualKey >= '1' && virtualKey <= '3') return virtualKey - '0';
  return -1;
}

void Press(int key) {
  const int64_t now = NowNs();
  g_press[key].store(static_cast<uint64_t>(now) << 1, std::memory_order_release);
}

// Async-signal-safe: an atomic exchange and tcsetattr.
void RestoreTerminal() {
  if (g_terminalChanged.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
}

void RestoreAtExit() {
  RestoreTerminal();
}

// Restores the terminal and ends the process by the signal's default action.
void EndBySignal(int signal) {
  RestoreTerminal();
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  // Blocked while this handler runs; delivered, with its default action, when it returns.
  raise(signal);
}

void OnStopSignal(int signal) {
  const int savedErrno = errno;
  if (g_escapeLatched.exchange(true)) EndBySignal(signal);
  errno = savedErrno;
}

void OnQuitSignal(int signal) {
  const int savedErrno = errno;
  EndBySignal(signal);
  errno = savedErrno;
}

// Ctrl-Z: the shell gets its terminal back as it was while the program is stopped, and the key
// mode returns when it continues. The stop itself is SIGSTOP, which takes effect at once.
void OnSuspendSignal(int) {
  const int savedErrno = errno;
  const bool changed = g_terminalChanged.load();
  RestoreTerminal();
  kill(getpid(), SIGSTOP);
  if (changed && tcsetattr(STDIN_FILENO, TCSANOW, &g_keyTerminal) == 0) {
    g_terminalChanged.store(true);
  }
  errno = savedErrno;
}

void InstallSignalHandlers() {
  const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;
  action.sa_handler = OnStopSignal;
  for (int s : stopSignals) sigaction(s, &action, nullptr);
  // SIGQUIT and the faults restore the terminal and end the process as they would have.
  action.sa_handler = OnQuitSignal;
  for (int s : {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(s, &action, nullptr);
  action.sa_handler = OnSuspendSignal;
  sigaction(SIGTSTP, &action, nullptr);
}

// Non-canonical, no echo; signals stay on, so that Ctrl-C still raises SIGINT.
void PrepareTerminal() {
  if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) return;
  termios raw = g_savedTerminal;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_lflag |= ISIG;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_keyTerminal = raw;
  g_terminalChanged.store(true);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) g_terminalChanged.store(false);
}

// Bytes of the input one at a time, with a time limit on the wait for the next one.
class ByteSource {
 public:
  static constexpr int kTimedOut = -1;
  static constexpr int kEnded = -2;

  explicit ByteSource(int fd) : fd_(fd) {}

  // The next byte; kTimedOut after timeoutMs (-1: no limit); kEnded at the end or an error.
  int Next(int timeoutMs) {
    if (pending_ >= 0) {
      const int b = pending_;
      pending_ = -1;
      return b;
    }
    if (position_ < length_) return buffer_[position_++];
    for (;;) {
      pollfd readable = {fd_, POLLIN, 0};
      const int ready = poll(&readable, 1, timeoutMs);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return kEnded;
      }
      if (ready == 0) return kTimedOut;
      const ssize_t n = read(fd_, buffer_, sizeof(buffer_));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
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
  Press(kEscapeKey);
  if (next == ByteSource::kEnded) return false;
  if (next >= 0) input.PutBack(next);
  return true;
}

void ReadKeys(int fd) {
  ByteSource input(fd);
  for (;;) {
    const int b = input.Next(-1);
    if (b == ByteSource::kEnded) return;
    if (b == 0x1B) {
      if (!ReadAfterEscape(input)) return;
    } else if (b >= '1' && b <= '3') {
      Press(b - '0');
    }
  }
}

void* ReaderThread(void*) {
  ReadKeys(STDIN_FILENO);
  return nullptr;
}

void Start() {
  InstallSignalHandlers();
  if (fcntl(STDIN_FILENO, F_GETFD) == -1) return;  // no standard input: keys stay up
  PrepareTerminal();
  atexit(RestoreAtExit);
  pthread_t reader;
  if (pthread_create(&reader, nullptr, ReaderThread, nullptr) == 0) pthread_detach(reader);
}

std::once_flag g_started;

}  // namespace

SHORT GetAsyncKeyState(int virtualKey) {
  TraceCall("GetAsyncKeyState", static_cast<uintptr_t>(virtualKey));
  std::call_once(g_started, Start);
  constexpr SHORT kDown = static_cast<SHORT>(0x8000);
  const int key = KeyIndex(virtualKey);
  if (key < 0) return 0;
  if (key == kEscapeKey && g_escapeLatched.load(std::memory_order_relaxed)) return kDown;
  const uint64_t press = g_press[key].load(std::memory_order_acquire);
  if (press == 0) return 0;
  const bool readBefore = (press & 1) != 0;
  const int64_t arrival = static_cast<int64_t>(press >> 1);
  if (!readBefore) {
    // A newer press that comes in meanwhile keeps its own mark clear.
    uint64_t expected = press;
    g_press[key].compare_exchange_strong(expected, press | 1, std::memory_order_relaxed);
    return kDown;
  }
  return NowNs() - arrival < kHoldNs ? kDown : 0;
}
