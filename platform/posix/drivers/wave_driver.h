#pragma once

// The seam between the waveform calls (platform/posix/waveform.cpp) and the drivers behind them
// (platform/linux/drivers/alsa_driver, and platform/testing/sim_driver for tests). README.md
// beside this header says how to add a driver. waveform.cpp keeps the semantics: handles, header
// flags, the per-device queue of handed-over buffers, the events. A driver only moves buffers: it
// takes them from the device's queue in order and gives each back once, in the same order.
//
//   stream thread:   waveInAddBuffer -> device queue (lock-free SPSC ring) -> DriverStream::Wake
//   transfer thread: TakeQueued -> read/write the samples -> GiveBack (WHDR_DONE, then event)

#include <memory>
#include <span>

#include "platform/posix/waveform.h"

namespace wave {

// Which way a device moves sound: the recorder (waveIn) or the player (waveOut).
enum class Direction { Capture, Playback };

// One open waveform device, owned by waveform.cpp. Drivers hold a reference for the life of
// their driver stream.
struct Device;

// The driver's side of the device's queue; one consumer at a time (the transfer thread, or the
// simulated driver under its own lock). Null when nothing is queued. Never blocks or allocates.
WAVEHDR* TakeQueued(Device& device);

// Hands a buffer back to the stream thread: sets dwBytesRecorded, clears WHDR_INQUEUE and sets
// WHDR_DONE with release ordering, then sets the device's event unless `signal` is false.
// Buffers must be given back in the order they were taken. Any thread; never blocks.
void GiveBack(Device& device, WAVEHDR* header, DWORD bytesRecorded, bool signal = true);

// Sets the device's event with no buffer returned (a notice). Any thread.
void SignalDevice(Device& device);

// The name of the device that the user chose for this open (NameDevice), or null for the
// default device (WAVE_MAPPER). Valid while the device is open. Any thread.
const char* ChosenDeviceName(const Device& device);

// A driver's side of one open device. Its calls come from the stream thread, through the
// waveform calls. Destroying it closes the device: it is destroyed only when it holds no buffer
// (after Reset, or when every buffer has come back).
class DriverStream {
 public:
  virtual ~DriverStream() = default;

  // Capture: begins recording into the queued buffers. Playback ignores it.
  virtual void Start() = 0;

  // Called after buffers were queued. The ALSA driver's takes no lock and allocates nothing;
  // the simulated driver's takes its lock.
  virtual void Wake() = 0;

  // Stops the device and gives back every buffer it holds or that is queued, in order, before
  // it returns (capture: dwBytesRecorded is what was filled, possibly 0); it may wait for the
  // transfer thread to do so. A capture device then records again only after Start; a playback
  // device plays what is queued next.
  virtual void Reset() = 0;
};

// A driver's open, in the format given to the open call (already checked by waveform.cpp):
// a driver stream of `device`, or null with the refusal code in `*result`. Each driver's header
// declares its own (OpenAlsaDriverStream).
using OpenDriverStream = std::unique_ptr<DriverStream> (*)(Direction direction, Device& device,
                                                           const WAVEFORMATEX& format,
                                                           MMRESULT* result);

// One driver: a row of the driver table.
struct WaveDriver {
  const char* name;  // short and lower case: "alsa"
  OpenDriverStream open;
};

// The drivers of this build, one row each, in the system's table
// (platform/linux/drivers/driver_table.cpp). WAVE_MAPPER and device 0 open through the first
// row. Any thread.
std::span<const WaveDriver> DriverTable();

// Puts `driver` in place of the table's first row for the opens that follow; null goes back to
// the table. This is how tests bring in the simulated driver. Main thread or test thread, while
// no device is open; `driver` stays valid until it is replaced.
void UseDriver(const WaveDriver* driver);

}  // namespace wave
