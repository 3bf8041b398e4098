#pragma once

// The duplex stream thread: opens the default recording and playback devices, keeps a ring of
// four capture and four playback buffers moving between them, and calls the block callback once
// for every captured block, then plays what the callback wrote.
//
//   recorder --capture[i]--> callback(playback[i], capture[i], 8192) --playback[i]--> player
//      ^                                                                                 |
//      +------------- capture[i] handed back -----   i = (i + 1) mod 4   <---------------+
//
// The thread owns its two events, both devices, the buffers and their headers from its start to
// its end. A WM_QUIT in its message queue is the only way to end it: it then lets the devices
// return what they hold (for a bounded time), and releases everything.

#include <cstdint>

#include "effects/stream_format.h"
#include "platform/device_loss.h"
#include "platform/platform.h"

// Called on the stream thread once per handled block: fills `output` from `input`; both are
// `byteCount` bytes long. Keeps neither address after it returns.
using BlockCallback = void (*)(void* output, const void* input, uint32_t byteCount);

// The devices that the stream opens: WAVE_MAPPER, the system's default, or the ones that the
// user chose (FindDevice), with their names for the messages (null for the default). The names
// stay valid for the stream thread's life.
struct StreamDevices {
  UINT input = WAVE_MAPPER;
  UINT output = WAVE_MAPPER;
  const char* inputName = nullptr;
  const char* outputName = nullptr;
};

// What the main thread hands the stream thread. Read once, on the stream thread at its start;
// the main thread keeps it valid and unchanged until then.
struct StreamStartInfo {
  BlockCallback blockCallback;
  StreamDevices devices = {};
};

inline constexpr int kRingSize = 4;
inline constexpr uint32_t kFramesPerBuffer = kBlockFrames;  // one block per buffer
inline constexpr DWORD kWaitTimeoutMs = 1000;
inline constexpr DWORD kDrainPollIntervalMs = 50;
// A drain that has waited this long gives up and resets the device: a device that was
// unplugged may never return what it holds.
inline constexpr DWORD kDrainTimeoutMs = 1000;
// Well beyond any delivery of a working recorder, which returns a block every 23.2 ms, and
// beyond the first delivery of a new stream that a sound server may hold back (the Linux
// driver allows 2.5 s for it, and gives back silent buffers from then on).
inline constexpr DWORD kCaptureStallMs = 3000;
// Twice the longest that the loop waits: a look at the recorder this long after the one before
// means that livefx itself stood still.
inline constexpr DWORD kOwnStandstillMs = 2 * kWaitTimeoutMs;

// The thread procedure; its argument is the address of a StreamStartInfo. Start it with
// BeginThread and end it by posting WM_QUIT to it. It is the stream thread: everything it opens
// and makes is its own, and the block callback runs on it. It runs at audio priority where the
// system grants it (EnterAudioPriority), from before the devices open.
//
// The loop handles, on each capture wake, every slot that has come back, in ring order, so that
// signals the recorder merged into one never leave it behind. A block whose playback buffer the
// player still holds (the player has fallen four blocks behind) is processed into a spare buffer
// so that the effects and the readout go on, and is not played: the held buffer is never
// written. A device that does not open is named on standard error once; the stream runs on
// without it, and opens it again every kReopenIntervalMs (platform/device_loss.h) until it
// opens, which is said once. A device that opened and is then lost (as the waveform service
// reports a device that is gone, MMSYSERR_NODRIVER and the like, or a recorder stops returning
// buffers) is closed and opened again in the same way; the loss and the return are each said
// once, through the console messages. A recorder that is back starts from the first
// slot, and the player lets go of what it holds, so that the two are realigned.
void StreamThread(void* startInfo);
