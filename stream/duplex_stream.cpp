#include "stream/duplex_stream.h"

#include <atomic>
#include <cstdio>
#include <new>

#include "effects/stream_format.h"
#include "platform/device_hint.h"
#include "stream/stream_wave_format.h"

namespace {

struct Slot {
  WAVEHDR capture;
  WAVEHDR playback;
  bool captureQueued;   // the recorder accepted the last hand-over
  bool playbackQueued;  // the player accepted the last write
};

struct StreamState {
  BlockCallback callback = nullptr;
  StreamDevices devices;
  HANDLE events[2] = {nullptr, nullptr};  // [0] capture, [1] playback
  HWAVEIN recorder = nullptr;
  HWAVEOUT player = nullptr;
  Slot slots[kRingSize] = {};
  char* spare = nullptr;  // takes a block whose playback buffer is still held
  int next = 0;           // ring index of the next captured block
};

constexpr UINT kHeaderSize = sizeof(WAVEHDR);

void ReportOpenFailure(const char* name, MMRESULT result, bool capture) {
  char text[MAXERRORLENGTH] = "unknown error";
  if (capture) {
    waveInGetErrorTextA(result, text, sizeof text);
  } else {
    waveOutGetErrorTextA(result, text, sizeof text);
  }
  const char* hint = DeviceOpenHint(capture, result);
  const char* kind = capture ? "recording" : "playback";
  if (name == nullptr) {
    std::fprintf(stderr, "livefx: the default %s device did not open: %s%s%s\n", kind, text,
                 *hint != '\0' ? " " : "", hint);
  } else {
    std::fprintf(stderr, "livefx: the %s device \"%s\" did not open: %s\n", kind, name, text);
  }
}

// The device sets the done mark from a thread of its own, once it has finished with the buffer.
bool IsDone(const WAVEHDR& header) {
  DWORD& flags = const_cast<DWORD&>(header.dwFlags);
  return (std::atomic_ref<DWORD>(flags).load(std::memory_order_acquire) & WHDR_DONE) != 0;
}

bool CaptureHeld(const Slot& slot) {
  return slot.captureQueued && !IsDone(slot.capture);
}
bool PlaybackHeld(const Slot& slot) {
  return slot.playbackQueued && !IsDone(slot.playback);
}

void FillHeader(WAVEHDR& header, char* buffer, DWORD bytes) {
  header = WAVEHDR{};
  header.lpData = buffer;
  header.dwBufferLength = bytes;
}

// Makes the eight buffers, zero-filled, and the spare. False when memory ran out; what was made
// is released then.
bool MakeBuffers(StreamState& s, DWORD bytes) {
  bool ok = (s.spare = new (std::nothrow) char[bytes]()) != nullptr;
  for (Slot& slot : s.slots) {
    char* capture = ok ? new (std::nothrow) char[bytes]() : nullptr;
    char* playback = capture ? new (std::nothrow) char[bytes]() : nullptr;
    ok = playback != nullptr;
    if (!ok) {
      delete[] capture;
      capture = nullptr;
    }
    FillHeader(slot.capture, capture, bytes);
    FillHeader(slot.playback, playback, bytes);
  }
  return ok;
}

void ReleaseBuffers(StreamState& s) {
  for (Slot& slot : s.slots) delete[] slot.playback.lpData;
  for (Slot& slot : s.slots) delete[] slot.capture.lpData;
  delete[] s.spare;
}

void HandCaptureBack(StreamState& s, Slot& slot) {
  waveInPrepareHeader(s.recorder, &slot.capture, kHeaderSize);
  slot.captureQueued = waveInAddBuffer(s.recorder, &slot.capture, kHeaderSize) == MMSYSERR_NOERROR;
}

void SetUp(StreamState& s) {
  s.events[0] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  s.events[1] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const WAVEFORMATEX format = StreamWaveFormat();
  const MMRESULT in = waveInOpen(&s.recorder, s.devices.input, &format,
                                 reinterpret_cast<DWORD_PTR>(s.events[0]), 0, CALLBACK_EVENT);
  if (in != MMSYSERR_NOERROR) ReportOpenFailure(s.devices.inputName, in, true);
  const MMRESULT out = waveOutOpen(&s.player, s.devices.output, &format,
                                   reinterpret_cast<DWORD_PTR>(s.events[1]), 0, CALLBACK_EVENT);
  if (out != MMSYSERR_NOERROR) ReportOpenFailure(s.devices.outputName, out, false);

  const DWORD bytes = static_cast<DWORD>(format.nBlockAlign) * kFramesPerBuffer;
  if (!MakeBuffers(s, bytes)) {
    // Without its buffers the stream cannot move; it still answers the quit request.
    std::fprintf(stderr, "livefx: not enough memory for the stream buffers\n");
    ReleaseBuffers(s);
    for (Slot& slot : s.slots) slot = Slot{};
    s.spare = nullptr;
    return;
  }
  for (Slot& slot : s.slots) HandCaptureBack(s, slot);
  waveInStart(s.recorder);
}

void HandleBlock(StreamState& s, Slot& slot) {
  const DWORD bytes = slot.capture.dwBufferLength;
  if (PlaybackHeld(slot)) {
    s.callback(s.spare, slot.capture.lpData, bytes);
  } else {
    s.callback(slot.playback.lpData, slot.capture.lpData, bytes);
    waveOutPrepareHeader(s.player, &slot.playback, kHeaderSize);
    slot.playbackQueued = waveOutWrite(s.player, &slot.playback, kHeaderSize) == MMSYSERR_NOERROR;
  }
  HandCaptureBack(s, slot);
}

void HandleCapturedBlocks(StreamState& s) {
  for (int handled = 0; handled < kRingSize && IsDone(s.slots[s.next].capture); ++handled) {
    HandleBlock(s, s.slots[s.next]);
    s.next = (s.next + 1) % kRingSize;
  }
}

void RunLoop(StreamState& s) {
  MSG message;
  for (;;) {
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) && message.message == WM_QUIT) return;
    if (WaitForMultipleObjects(2, s.events, FALSE, kWaitTimeoutMs) != WAIT_OBJECT_0) continue;
    HandleCapturedBlocks(s);
  }
}

// Waits, a pause at a time, while any buffer of the direction is held. False when the device
// still held some after kDrainTimeoutMs.
bool Drain(const StreamState& s, bool (*held)(const Slot&)) {
  DWORD waited = 0;
  for (;;) {
    bool any = false;
    for (const Slot& slot : s.slots) any = any || held(slot);
    if (!any) return true;
    if (waited >= kDrainTimeoutMs) return false;
    Sleep(kDrainPollIntervalMs);
    waited += kDrainPollIntervalMs;
  }
}

void TearDown(StreamState& s) {
  if (!Drain(s, CaptureHeld)) waveInReset(s.recorder);
  if (!Drain(s, PlaybackHeld)) waveOutReset(s.player);
  for (Slot& slot : s.slots) {
    waveInUnprepareHeader(s.recorder, &slot.capture, kHeaderSize);
    waveOutUnprepareHeader(s.player, &slot.playback, kHeaderSize);
  }
  waveInReset(s.recorder);
  waveOutReset(s.player);
  waveInClose(s.recorder);
  waveOutClose(s.player);
  CloseHandle(s.events[0]);
  CloseHandle(s.events[1]);
  ReleaseBuffers(s);
}

}  // namespace

void StreamThread(void* startInfo) {
  StreamState s;
  const auto* info = static_cast<const StreamStartInfo*>(startInfo);
  s.callback = info->blockCallback;
  s.devices = info->devices;
  // Before the devices open, so that the threads they start (transfer threads, a sound
  // library's own) inherit it.
  EnterAudioPriority();
  SetUp(s);
  RunLoop(s);
  TearDown(s);
}
