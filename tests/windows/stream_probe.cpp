// The stream thread on the real waveform audio service, for the tests that drive it from
// outside (tests/windows/windows_live_test.cpp): StartStream with the block processor, then
// StopStream when told to, with every waveform call of the stream traced on the way to the
// service, so that the test can see what the stream left behind.
//
// Talks on standard error, one "probe:" line each, and reads commands from standard input:
//   probe: started                  StartStream returned a handle
//   probe: first block              the first block reached the callback
//   "stop" read ->
//   probe: stopped ELAPSED_MS ENDED(0|1)
//   probe: trace OPENED_IN OPENED_OUT CLOSED_IN CLOSED_OUT PREPARED UNPREPARED_OK STILL_PREPARED
//          WRITES_AFTER_CLOSE BLOCKS
//   probe: queue MIN MEDIAN MAX     blocks that the player still held at each write
//   probe: waiting                  the devices are closed; the process lives until "exit"
// Standard output carries the readout lines of the block processor.

#include <windows.h>
// clang-format off
#include <mmsystem.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "app/console_front_end.h"
#include "effects/block_processor.h"

namespace {

// The trace. Filled from the stream thread; read by the main thread after the stop.
struct Trace {
  std::mutex mutex;
  int openedIn = 0;
  int openedOut = 0;
  int closedIn = 0;
  int closedOut = 0;
  int prepared = 0;
  int unpreparedOk = 0;
  int callsAfterClose = 0;
  std::set<const WAVEHDR*> preparedHeaders;
  std::set<const void*> openHandles;
  std::set<const WAVEHDR*> written;  // playback headers handed to the player
  std::vector<int> heldAtWrite;      // reserved at start: no allocation per block
};
Trace g_trace;
std::atomic<int> g_blocks{0};

template <typename Function>
Function Real(const char* name) {
  static HMODULE winmm = LoadLibraryA("winmm.dll");
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(winmm, name)));
}

void NoteCall(const void* device) {
  if (g_trace.openHandles.count(device) == 0) ++g_trace.callsAfterClose;
}

using OpenIn = MMRESULT(WINAPI*)(LPHWAVEIN, UINT, LPCWAVEFORMATEX, DWORD_PTR, DWORD_PTR, DWORD);
using OpenOut = MMRESULT(WINAPI*)(LPHWAVEOUT, UINT, LPCWAVEFORMATEX, DWORD_PTR, DWORD_PTR, DWORD);
using HeaderCallIn = MMRESULT(WINAPI*)(HWAVEIN, LPWAVEHDR, UINT);
using HeaderCallOut = MMRESULT(WINAPI*)(HWAVEOUT, LPWAVEHDR, UINT);
using CloseIn = MMRESULT(WINAPI*)(HWAVEIN);
using CloseOut = MMRESULT(WINAPI*)(HWAVEOUT);

MMRESULT WINAPI TracedWaveInOpen(LPHWAVEIN device, UINT id, LPCWAVEFORMATEX format,
                                 DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  const MMRESULT result = Real<OpenIn>("waveInOpen")(device, id, format, callback, instance, flags);
  std::lock_guard<std::mutex> lock(g_trace.mutex);
  if (result == MMSYSERR_NOERROR) {
    ++g_trace.openedIn;
    g_trace.openHandles.insert(*device);
  }
  return result;
}

MMRESULT WINAPI TracedWaveOutOpen(LPHWAVEOUT device, UINT id, LPCWAVEFORMATEX format,
                                  DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  const MMRESULT result =
      Real<OpenOut>("waveOutOpen")(device, id, format, callback, instance, flags);
  std::lock_guard<std::mutex> lock(g_trace.mutex);
  if (result == MMSYSERR_NOERROR) {
    ++g_trace.openedOut;
    g_trace.openHandles.insert(*device);
  }
  return result;
}

template <typename Device, typename Call>
MMRESULT Prepare(const char* name, Device device, LPWAVEHDR header, UINT size) {
  const MMRESULT result = Real<Call>(name)(device, header, size);
  std::lock_guard<std::mutex> lock(g_trace.mutex);
  NoteCall(device);
  if (result == MMSYSERR_NOERROR && g_trace.preparedHeaders.insert(header).second) {
    ++g_trace.prepared;
  }
  return result;
}

template <typename Device, typename Call>
MMRESULT Unprepare(const char* name, Device device, LPWAVEHDR header, UINT size) {
  const MMRESULT result = Real<Call>(name)(device, header, size);
  std::lock_guard<std::mutex> lock(g_trace.mutex);
  NoteCall(device);
  if (result == MMSYSERR_NOERROR && g_trace.preparedHeaders.erase(header) == 1) {
    ++g_trace.unpreparedOk;
  }
  return result;
}

MMRESULT WINAPI TracedWaveInPrepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size) {
  return Prepare<HWAVEIN, HeaderCallIn>("waveInPrepareHeader", device, header, size);
}
MMRESULT WINAPI TracedWaveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  return Prepare<HWAVEOUT, HeaderCallOut>("waveOutPrepareHeader", device, header, size);
}
MMRESULT WINAPI TracedWaveInUnprepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size) {
  return Unprepare<HWAVEIN, HeaderCallIn>("waveInUnprepareHeader", device, header, size);
}
MMRESULT WINAPI TracedWaveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  return Unprepare<HWAVEOUT, HeaderCallOut>("waveOutUnprepareHeader", device, header, size);
}

template <typename Device, typename Call>
MMRESULT Close(const char* name, Device device, int& closed) {
  const MMRESULT result = Real<Call>(name)(device);
  std::lock_guard<std::mutex> lock(g_trace.mutex);
  if (result == MMSYSERR_NOERROR && g_trace.openHandles.erase(device) == 1) ++closed;
  return result;
}

bool Done(const WAVEHDR* header) {
  return (std::atomic_ref<DWORD>(const_cast<DWORD&>(header->dwFlags)).load() & WHDR_DONE) != 0;
}

MMRESULT WINAPI TracedWaveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  {
    std::lock_guard<std::mutex> lock(g_trace.mutex);
    int held = 0;
    for (const WAVEHDR* h : g_trace.written) held += h != header && !Done(h) ? 1 : 0;
    if (g_trace.heldAtWrite.size() < g_trace.heldAtWrite.capacity()) {
      g_trace.heldAtWrite.push_back(held);
    }
    g_trace.written.insert(header);
  }
  return Real<HeaderCallOut>("waveOutWrite")(device, header, size);
}

MMRESULT WINAPI TracedWaveInClose(HWAVEIN device) {
  return Close<HWAVEIN, CloseIn>("waveInClose", device, g_trace.closedIn);
}
MMRESULT WINAPI TracedWaveOutClose(HWAVEOUT device) {
  return Close<HWAVEOUT, CloseOut>("waveOutClose", device, g_trace.closedOut);
}

}  // namespace

// The stream's calls go through these import slots: defined here, they take the place of the
// import library's, and each traced call goes on to the service itself.
extern "C" {
void* g_waveInOpenSlot asm("__imp__waveInOpen@24") = reinterpret_cast<void*>(TracedWaveInOpen);
void* g_waveOutOpenSlot asm("__imp__waveOutOpen@24") = reinterpret_cast<void*>(TracedWaveOutOpen);
void* g_waveInPrepareSlot asm("__imp__waveInPrepareHeader@12") =
    reinterpret_cast<void*>(TracedWaveInPrepareHeader);
void* g_waveOutPrepareSlot asm("__imp__waveOutPrepareHeader@12") =
    reinterpret_cast<void*>(TracedWaveOutPrepareHeader);
void* g_waveInUnprepareSlot asm("__imp__waveInUnprepareHeader@12") =
    reinterpret_cast<void*>(TracedWaveInUnprepareHeader);
void* g_waveOutUnprepareSlot asm("__imp__waveOutUnprepareHeader@12") =
    reinterpret_cast<void*>(TracedWaveOutUnprepareHeader);
void* g_waveInCloseSlot asm("__imp__waveInClose@4") = reinterpret_cast<void*>(TracedWaveInClose);
void* g_waveOutCloseSlot asm("__imp__waveOutClose@4") = reinterpret_cast<void*>(TracedWaveOutClose);
void* g_waveOutWriteSlot asm("__imp__waveOutWrite@12") =
    reinterpret_cast<void*>(TracedWaveOutWrite);
}

namespace {

void CountedBlock(void* output, const void* input, uint32_t byteCount) {
  ProcessBlock(output, input, byteCount);
  g_blocks.fetch_add(1, std::memory_order_relaxed);
}

void Say(const char* text) {
  std::fprintf(stderr, "probe: %s\n", text);
  std::fflush(stderr);
}

bool ReadCommand(const char* expected) {
  char line[64];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    if (std::strncmp(line, expected, std::strlen(expected)) == 0) return true;
  }
  return false;
}

}  // namespace

int main() {
  PrepareConsoleOutput();
  g_trace.heldAtWrite.reserve(1 << 20);
  StreamStartInfo info{CountedBlock};
  HANDLE thread = StartStream(&info);
  if (thread == nullptr) {
    Say("no thread");
    return 1;
  }
  Say("started");
  for (int waited = 0; g_blocks.load() == 0 && waited < 10000; waited += 10) Sleep(10);
  if (g_blocks.load() > 0) Say("first block");
  ReadCommand("stop");

  // Whether the thread ended is read from a duplicate: StopStream closes the handle it is given.
  HANDLE watch = nullptr;
  DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &watch, SYNCHRONIZE, FALSE, 0);
  const auto before = std::chrono::steady_clock::now();
  StopStream(thread);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - before);
  const bool ended = WaitForSingleObject(watch, 0) == WAIT_OBJECT_0;
  CloseHandle(watch);
  std::fflush(stdout);
  {
    std::lock_guard<std::mutex> lock(g_trace.mutex);
    std::fprintf(stderr, "probe: stopped %ld %d\n", static_cast<long>(elapsed.count()),
                 ended ? 1 : 0);
    std::fprintf(stderr, "probe: trace %d %d %d %d %d %d %d %d %d\n", g_trace.openedIn,
                 g_trace.openedOut, g_trace.closedIn, g_trace.closedOut, g_trace.prepared,
                 g_trace.unpreparedOk, static_cast<int>(g_trace.preparedHeaders.size()),
                 g_trace.callsAfterClose, g_blocks.load());
    std::vector<int> held = g_trace.heldAtWrite;
    std::sort(held.begin(), held.end());
    if (!held.empty()) {
      std::fprintf(stderr, "probe: queue %d %d %d\n", held.front(), held[held.size() / 2],
                   held.back());
    }
  }
  Say("waiting");
  ReadCommand("exit");
  return 0;
}
