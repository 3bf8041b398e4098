#pragma once

// The simulated waveform driver, for tests only: no sound card and no clock of its own; the test
// drives it. Put in place of the system's driver process-wide with UseSimulatedDevices(true)
// (wave::UseDriver) before the devices open; from then on WAVE_MAPPER opens one simulated
// recorder and one simulated player (one of each at a time). Any format that waveform.cpp
// accepts opens. A simulated device sets WHDR_DONE before its event, like the real ones. Every
// call on a simulated device takes the simulation's lock.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/posix/drivers/wave_driver.h"
#include "platform/posix/waveform.h"

// The test's controls. Every function below is for the test thread, while the stream thread
// makes the waveform calls of the same devices.
namespace sim {

using Direction = wave::Direction;

// On: the opens that follow go to the simulated driver; off: back to the system's.
void UseSimulatedDevices(bool on);

// Forgets what was recorded and every setting below (open results, auto-completion). Call it
// between tests, with no simulated device open.
void ResetSimulation();

// The result of the next opens in that direction: MMSYSERR_NOERROR (the default) to accept,
// any other code to refuse with it.
void SetOpenResult(Direction direction, MMRESULT result);

bool IsOpen(Direction direction);
bool IsStarted(Direction direction);  // capture: waveInStart called since open

// Buffers the device holds: handed over, not yet returned.
int HeldBuffers(Direction direction);

// Waits up to timeoutMs until the device holds at least `count` buffers.
bool WaitForHeld(Direction direction, int count, int timeoutMs);

// Recorder: returns the oldest held capture buffer filled with `size` bytes of `bytes` (the
// rest of the buffer zero-filled, dwBytesRecorded set to the buffer length), sets WHDR_DONE,
// then sets the capture event unless `signal` is false, so that several completions can be
// merged into one event with SignalEvent. False when no buffer is held.
bool CompleteCapture(const void* bytes, size_t size, bool signal = true);

// Player: returns the oldest held playback buffer (WHDR_DONE, then the event unless `signal` is
// false). False when none is held.
bool CompletePlayback(bool signal = true);

// When on, every playback write is returned at once, as by a player that never lags.
void SetPlaybackAutoComplete(bool on);

// Sets the device's event with no buffer returned, as an open notice does.
void SignalEvent(Direction direction);

// What the player was given: the bytes of each waveOutWrite, copied at the write, in order.
std::vector<std::vector<uint8_t>> WrittenBlocks();

// The headers handed to the device, in the order of the hand-overs (waveInAddBuffer or
// waveOutWrite), including those since returned.
std::vector<const WAVEHDR*> HandedOver(Direction direction);

// How many buffers the recorder held when it was last started; -1 if it never was.
int HeldAtStart();

// How many held buffers the device's resets gave back, in all.
int ReturnedByReset(Direction direction);

// At the device's last close: how many of the headers handed to it since its open were still
// prepared (not yet unprepared by their owner); -1 if it never closed.
int PreparedAtClose(Direction direction);

// How many times the device has opened since the simulation was reset.
int Opens(Direction direction);

}  // namespace sim
