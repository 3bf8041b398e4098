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
  // A device that did not open, or opened and was then lost: closed, and opened again every
  // kReopenIntervalMs.
  bool recorderLost = false;
  bool recorderStalled = false;  // lost by the stall watch, not by an error
  bool playerLost = false;
  DWORD nextReopenMs = 0;
  DWORD lastCaptureMs = 0;  // when the recorder last returned a block, or (re)opened
  DWORD lastWatchMs = 0;    // when the loop last looked at the recorder (WatchRecorder)
};

constexpr UINT kHeaderSize = sizeof(WAVEHDR);

// More than the deepest frames of a block (the reverb's work arrays are 12 KB), in pages of the
// smallest size that x86 systems use.
constexpr size_t kStackPrefaultBytes = 64 * 1024;
constexpr size_t kPageBytes = 4096;

// The reason in a device's messages, short enough that the whole fits one console message.
constexpr size_t kReasonLength = 64;

// Posted through the console messages, as every line of the stream thread: a console that
// takes no output must not hold the thread, which must still answer the quit request.
void ReportOpenFailure(const char* name, MMRESULT result, bool capture) {
  char reason[kReasonLength] = "unknown error";
  if (capture) {
    waveInGetErrorTextA(result, reason, sizeof reason);
  } else {
    waveOutGetErrorTextA(result, reason, sizeof reason);
  }
  const char* hint = DeviceOpenHint(capture, result);
  const char* kind = capture ? "recording" : "playback";
  // Longer than a message: the console messages cut a longer line and keep its line feed.
  char text[2 * kConsoleMessageLength];
  if (name == nullptr) {
    std::snprintf(text, sizeof text, "livefx: the default %s device did not open: %s%s%s\n", kind,
                  reason, *hint != '\0' ? " " : "", hint);
  } else {
    std::snprintf(text, sizeof text, "livefx: the %s device \"%s\" did not open: %s\n", kind, name,
                  reason);
  }
  PostConsoleMessage(text);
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

// A hand-over refused with one of these means that the device itself is gone (unplugged, its
// driver or the audio service ended), not that the call was wrong.
bool DeviceGone(MMRESULT result) {
  return result == MMSYSERR_NODRIVER || result == MMSYSERR_ERROR ||
         result == MMSYSERR_BADDEVICEID || result == MMSYSERR_INVALHANDLE;
}

// Said once, through the console messages: the stream thread does not wait on the console.
void SayLost(const char* device, MMRESULT result, bool capture) {
  char reason[kReasonLength] = "it stalled";
  if (result != MMSYSERR_NOERROR) {
    if (capture) {
      waveInGetErrorTextA(result, reason, sizeof reason);
    } else {
      waveOutGetErrorTextA(result, reason, sizeof reason);
    }
  }
  PostDeviceLost(device, reason);
}

void LoseRecorder(StreamState& s, MMRESULT result);

void HandCaptureBack(StreamState& s, Slot& slot) {
  waveInPrepareHeader(s.recorder, &slot.capture, kHeaderSize);
  const MMRESULT result = waveInAddBuffer(s.recorder, &slot.capture, kHeaderSize);
  slot.captureQueued = result == MMSYSERR_NOERROR;
  if (s.recorder != nullptr && DeviceGone(result)) LoseRecorder(s, result);
}

// Closes a lost recorder; what it held comes back with the reset. The headers start clean: the
// reset of a device that is gone may leave them marked as queued (Wine's does), and a header so
// marked is refused by every device after.
void LoseRecorder(StreamState& s, MMRESULT result) {
  char device[kDeviceLabelLength];
  DeviceLabel(device, sizeof device, true, s.devices.inputName);
  SayLost(device, result, true);
  waveInReset(s.recorder);
  for (Slot& slot : s.slots) {
    waveInUnprepareHeader(s.recorder, &slot.capture, kHeaderSize);
    FillHeader(slot.capture, slot.capture.lpData, slot.capture.dwBufferLength);
    slot.captureQueued = false;
  }
  waveInClose(s.recorder);
  s.recorder = nullptr;
  s.recorderLost = true;
  s.recorderStalled = result == MMSYSERR_NOERROR;
  s.nextReopenMs = GetTickCount();
}

// Closes the player, its headers clean as the recorder's are.
void ClosePlayer(StreamState& s) {
  waveOutReset(s.player);
  for (Slot& slot : s.slots) {
    waveOutUnprepareHeader(s.player, &slot.playback, kHeaderSize);
    FillHeader(slot.playback, slot.playback.lpData, slot.playback.dwBufferLength);
    slot.playbackQueued = false;
  }
  waveOutClose(s.player);
  s.player = nullptr;
}

// Said once; the player is tried again every kReopenIntervalMs.
void MarkPlayerLost(StreamState& s, MMRESULT result) {
  char device[kDeviceLabelLength];
  DeviceLabel(device, sizeof device, false, s.devices.outputName);
  SayLost(device, result, false);
  s.playerLost = true;
}

void LosePlayer(StreamState& s, MMRESULT result) {
  ClosePlayer(s);
  MarkPlayerLost(s, result);
  s.nextReopenMs = GetTickCount();
}

MMRESULT OpenPlayer(StreamState& s) {
  const WAVEFORMATEX format = StreamWaveFormat();
  return waveOutOpen(&s.player, s.devices.output, &format, reinterpret_cast<DWORD_PTR>(s.events[1]),
                     0, CALLBACK_EVENT);
}

// A recorder that stalled without an error had its audio service stop serving it, and the
// player that the same service serves may have been dropped as silently: Wine's takes every
// write and plays nothing once its server has gone. With the recorder back, the player is
// opened afresh too, without a word unless it does not open.
void RenewPlayer(StreamState& s) {
  if (s.player == nullptr) return;  // lost, and tried again on its own
  ClosePlayer(s);
  const MMRESULT result = OpenPlayer(s);
  if (result == MMSYSERR_NOERROR) return;
  s.player = nullptr;
  MarkPlayerLost(s, result);
}

void SetUp(StreamState& s) {
  s.events[0] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  s.events[1] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const WAVEFORMATEX format = StreamWaveFormat();
  const MMRESULT in = waveInOpen(&s.recorder, s.devices.input, &format,
                                 reinterpret_cast<DWORD_PTR>(s.events[0]), 0, CALLBACK_EVENT);
  if (in != MMSYSERR_NOERROR) ReportOpenFailure(s.devices.inputName, in, true);
  const MMRESULT out = OpenPlayer(s);
  if (out != MMSYSERR_NOERROR) ReportOpenFailure(s.devices.outputName, out, false);

  const DWORD bytes = static_cast<DWORD>(format.nBlockAlign) * kFramesPerBuffer;
  if (!MakeBuffers(s, bytes)) {
    // Without its buffers the stream cannot move; it still answers the quit request.
    PostConsoleMessage("livefx: not enough memory for the stream buffers\n");
    ReleaseBuffers(s);
    for (Slot& slot : s.slots) slot = Slot{};
    s.spare = nullptr;
    return;
  }
  for (Slot& slot : s.slots) HandCaptureBack(s, slot);
  waveInStart(s.recorder);
  s.lastCaptureMs = GetTickCount();
  // A device that did not open is tried again as a lost one is: its sound server may start
  // after livefx (a desktop that is still logging in), or its card be plugged in.
  s.recorderLost = in != MMSYSERR_NOERROR;
  s.playerLost = out != MMSYSERR_NOERROR;
  s.nextReopenMs = GetTickCount() + kReopenIntervalMs;
}

void HandleBlock(StreamState& s, Slot& slot) {
  const DWORD bytes = slot.capture.dwBufferLength;
  if (PlaybackHeld(slot)) {
    s.callback(s.spare, slot.capture.lpData, bytes);
  } else {
    s.callback(slot.playback.lpData, slot.capture.lpData, bytes);
    waveOutPrepareHeader(s.player, &slot.playback, kHeaderSize);
    const MMRESULT result = waveOutWrite(s.player, &slot.playback, kHeaderSize);
    slot.playbackQueued = result == MMSYSERR_NOERROR;
    if (s.player != nullptr && DeviceGone(result)) LosePlayer(s, result);
  }
  HandCaptureBack(s, slot);
}

void HandleCapturedBlocks(StreamState& s) {
  for (int handled = 0; handled < kRingSize && IsDone(s.slots[s.next].capture); ++handled) {
    HandleBlock(s, s.slots[s.next]);
    s.lastCaptureMs = GetTickCount();
    s.next = (s.next + 1) % kRingSize;
  }
}

// A recorder that holds buffers and has returned none for kCaptureStallMs is lost: the audio
// service has stopped serving it without saying so. The loop looks at least every
// kWaitTimeoutMs; a look that comes kOwnStandstillMs or more after the one before shows that
// livefx itself stood still (SIGSTOP, Ctrl-Z, a suspended machine), not the recorder, whose
// quiet time then starts again.
void WatchRecorder(StreamState& s) {
  const DWORD now = GetTickCount();
  if (now - s.lastWatchMs >= kOwnStandstillMs) s.lastCaptureMs = now;
  s.lastWatchMs = now;
  if (s.recorder == nullptr) return;
  bool held = false;
  for (const Slot& slot : s.slots) held = held || CaptureHeld(slot);
  if (held && now - s.lastCaptureMs >= kCaptureStallMs) {
    LoseRecorder(s, MMSYSERR_NOERROR);
  }
}

// Opens the lost devices again, every kReopenIntervalMs. A recorder that is back starts at the
// ring's first slot, and the player lets go of what it holds (after a stall it is opened afresh),
// so that the two are realigned.
void ReopenLostDevices(StreamState& s) {
  if ((!s.recorderLost && !s.playerLost) ||
      static_cast<int32_t>(GetTickCount() - s.nextReopenMs) < 0) {
    return;
  }
  s.nextReopenMs = GetTickCount() + kReopenIntervalMs;
  const WAVEFORMATEX format = StreamWaveFormat();
  char device[kDeviceLabelLength];
  if (s.playerLost && OpenPlayer(s) == MMSYSERR_NOERROR) {
    s.playerLost = false;
    DeviceLabel(device, sizeof device, false, s.devices.outputName);
    PostDeviceBack(device);
  }
  if (s.recorderLost &&
      waveInOpen(&s.recorder, s.devices.input, &format, reinterpret_cast<DWORD_PTR>(s.events[0]), 0,
                 CALLBACK_EVENT) == MMSYSERR_NOERROR) {
    s.recorderLost = false;
    s.next = 0;
    for (Slot& slot : s.slots) HandCaptureBack(s, slot);
    if (s.recorder == nullptr) return;  // refused its buffers: lost again, and said so
    waveInStart(s.recorder);
    s.lastCaptureMs = GetTickCount();
    if (s.recorderStalled) {
      RenewPlayer(s);
    } else {
      waveOutReset(s.player);
    }
    DeviceLabel(device, sizeof device, true, s.devices.inputName);
    PostDeviceBack(device);
  }
}

void RunLoop(StreamState& s) {
  MSG message;
  for (;;) {
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) && message.message == WM_QUIT) return;
    ReopenLostDevices(s);
    const DWORD wait = s.recorderLost || s.playerLost ? kReopenIntervalMs : kWaitTimeoutMs;
    const DWORD woke = WaitForMultipleObjects(2, s.events, FALSE, wait);
    if (woke == WAIT_OBJECT_0) HandleCapturedBlocks(s);
    WatchRecorder(s);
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

// Writes kStackPrefaultBytes of the stack below the caller's frame, so that the pages that the
// block callback's frames will take are in memory before the first block: a page that the
// stack reaches for the first time is a page fault, an allocation of the system's.
[[gnu::noinline]] void PrefaultStack() {
  volatile unsigned char reserve[kStackPrefaultBytes];
  for (size_t i = 0; i < sizeof reserve; i += kPageBytes) reserve[i] = 0;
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
  // The thread's message queue is made by its first look at it, which allocates: before the
  // recorder starts, as is the stack that the block callback will use.
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
  PrefaultStack();
  SetUp(s);
  RunLoop(s);
  TearDown(s);
}
