#pragma once

// The seam between the waveform calls (waveform.cpp) and the drivers behind them (ALSA,
// simulated). waveform.cpp keeps the semantics: handles, header flags, the per-device queue
// of handed-over buffers, the events. A driver only moves buffers: it takes them from the
// device's queue in order and gives each back once, in the same order.
//
//   client thread: waveInAddBuffer -> Enqueue (lock-free SPSC ring) -> stream.Wake()
//   transfer thread: TakeQueued -> read/write the samples -> GiveBack (WHDR_DONE, then event)

#include <memory>

#include "platform/linux/waveform.h"

namespace wave {

enum class Direction { Capture, Playback };

// One open waveform device, owned by waveform.cpp. Drivers hold a reference for the life of
// their stream.
struct Device;

// The driver's side of the device's queue; one consumer at a time (the transfer thread, or a
// caller under the driver's own lock). Null when nothing is queued. Never blocks or allocates.
WAVEHDR* TakeQueued(Device& device);

// Hands a buffer back to the client: sets dwBytesRecorded, clears WHDR_INQUEUE and sets
// WHDR_DONE with release ordering, then sets the device's event unless `signal` is false.
// Buffers must be given back in the order they were taken. Any thread; never blocks.
void GiveBack(Device& device, WAVEHDR* header, DWORD bytesRecorded, bool signal = true);

// Sets the device's event with no buffer returned (a notice). Any thread.
void SignalDevice(Device& device);

// One open device of a driver. Destroying it closes the device: it is destroyed only when it
// holds no buffer (after Reset, or when every buffer has come back).
class Stream {
 public:
  virtual ~Stream() = default;

  // Capture: begins recording into the queued buffers. Playback ignores it.
  virtual void Start() = 0;

  // Called on the client thread after buffers were queued. Must not allocate; may take a
  // short lock only if the driver is not a production one.
  virtual void Wake() = 0;

  // Stops the device and gives back every buffer it holds or that is queued, in order, before
  // it returns (capture: dwBytesRecorded is what was filled, possibly 0). A capture device
  // then records again only after Start; a playback device plays what is queued next.
  virtual void Reset() = 0;
};

// A driver's open: a stream of `device` in the one stream format, or null with the refusal
// code in `*result`. The ALSA driver's open is in alsa_driver.h.
std::unique_ptr<Stream> OpenSimulatedStream(Direction direction, Device& device, MMRESULT* result);

// True while tests have selected the simulated driver (sim::UseSimulatedDevices).
bool SimulatedDevicesSelected();

}  // namespace wave
