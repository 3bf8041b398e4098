#include "app/readout_writer.h"

#include <atomic>

#include "effects/readout_format.h"
#include "effects/readout_queue.h"

namespace {

struct Writer {
  std::FILE* output = nullptr;
  std::FILE* messages = nullptr;
  HANDLE thread = nullptr;
  // Auto-reset: set after each line and at the finish. Made once and kept for the life of the
  // process, so that a stream thread that outlives the writer never sets a closed event.
  HANDLE lineReady = nullptr;
  std::atomic<bool> finish{false};
  std::atomic<const char*> banner{nullptr};
};
Writer g_writer;

// Stream thread, through g_readoutQueue.Push.
void WakeWriter() {
  SetEvent(g_writer.lineReady);
}

// The banner once it has been posted. Posted before the stream starts, it is there to be taken
// by the time the first readout line is.
void WritePostedBanner(Writer& writer) {
  const char* banner = writer.banner.exchange(nullptr, std::memory_order_acquire);
  if (banner == nullptr) return;
  std::fputs(banner, writer.output);
  std::fflush(writer.output);
}

// Returns whether a readout line was written.
bool WriteWaitingLines(Writer& writer) {
  bool wrote = false;
  StereoFrame frame;
  while (g_readoutQueue.Take(&frame)) {
    WritePostedBanner(writer);
    WriteReadout(writer.output, frame);
    wrote = true;
  }
  return wrote;
}

// Flushed: a C runtime may buffer standard error when it is not a console (Windows' msvcrt
// does, for a file or a pipe), and a device's loss must be read as it happens.
void WriteWaitingMessages(std::FILE* messages) {
  char text[kConsoleMessageLength];
  bool wrote = false;
  while (TakeConsoleMessage(text, sizeof text)) {
    std::fputs(text, messages);
    wrote = true;
  }
  if (wrote) std::fflush(messages);
}

void WriterThread(void* argument) {
  auto& writer = *static_cast<Writer*>(argument);
  bool lineOpen = false;  // a readout line without a line feed ends the terminal's output
  for (;;) {
    // Read before the last look, so that every line handed over before the finish is written.
    const bool finishing = writer.finish.load(std::memory_order_acquire);
    WritePostedBanner(writer);
    if (WriteWaitingLines(writer)) lineOpen = true;
    WriteWaitingMessages(writer.messages);
    if (finishing) break;
    WaitForSingleObject(writer.lineReady, kWriterIdleMs);
  }
  if (lineOpen && IsTerminal(writer.output)) std::fputc('\n', writer.output);
  std::fflush(writer.output);
  WriteWaitingMessages(writer.messages);
}

}  // namespace

bool StartReadoutWriter(std::FILE* output, std::FILE* messages) {
  g_writer.output = output;
  g_writer.messages = messages;
  g_writer.finish.store(false, std::memory_order_relaxed);
  if (g_writer.lineReady == nullptr)
    g_writer.lineReady = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (g_writer.lineReady == nullptr) return false;
  g_writer.thread = BeginThread(WriterThread, &g_writer);
  if (g_writer.thread != nullptr) g_readoutQueue.SetConsumerWake(WakeWriter);
  return g_writer.thread != nullptr;
}

void PostBanner(const char* text) {
  if (g_writer.thread == nullptr) {
    std::fputs(text, stdout);
    std::fflush(stdout);
    return;
  }
  g_writer.banner.store(text, std::memory_order_release);
  SetEvent(g_writer.lineReady);
}

bool FinishReadoutWriter(DWORD timeoutMs) {
  if (g_writer.thread == nullptr) return true;
  g_writer.finish.store(true, std::memory_order_release);
  SetEvent(g_writer.lineReady);
  if (WaitForSingleObject(g_writer.thread, timeoutMs) != WAIT_OBJECT_0) return false;
  g_readoutQueue.SetConsumerWake(nullptr);
  CloseHandle(g_writer.thread);
  g_writer.thread = nullptr;
  return true;
}
