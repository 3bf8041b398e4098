#pragma once

// Opens a lost ALSA device again, on a thread of its own: an open or a close may wait on a
// sound server for as long as the server does not answer (a stopped server), and that must
// hold up neither the transfer thread nor the stream thread.
//
//   transfer thread: Lost(old pcm) ------------> reopen thread: closes the old pcm, then tries
//                                                the open every kReopenIntervalMs until it works
//   transfer thread: TakeOpened() <-- the new pcm, opened and configured
//
// The reopen thread is started with the device and lives as long as it is needed: when its
// owner is destroyed it ends after what it is doing (an open or close that waits on a stopped
// server ends with the process), and closes a device that it opened but nobody took.

#include <alsa/asoundlib.h>

#include <functional>

#include "platform/device_loss.h"

namespace wave {

// Opens and configures the device; 0 or a negative ALSA error code. Runs on the reopen thread.
using PcmOpen = std::function<int(snd_pcm_t** pcm)>;

class PcmReopener {
 public:
  // Starts the reopen thread, idle. Stream thread (where the device opens).
  explicit PcmReopener(PcmOpen open);
  // Lets the reopen thread go; does not wait for it. Stream thread.
  ~PcmReopener();
  PcmReopener(const PcmReopener&) = delete;
  PcmReopener& operator=(const PcmReopener&) = delete;

  // False when no thread could be made; the device then never comes back.
  bool Running() const;

  // The device was lost: `old` (or null) is closed on the reopen thread, then the open is tried
  // until it works. Transfer thread; takes no lock and allocates nothing.
  void Lost(snd_pcm_t* old);

  // The device opened again since Lost, or null. Transfer thread; never blocks.
  snd_pcm_t* TakeOpened();

 private:
  struct Shared;
  Shared* shared_;
};

}  // namespace wave
