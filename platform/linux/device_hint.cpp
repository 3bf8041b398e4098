#include "platform/device_hint.h"

// WAVE_MAPPER is ALSA's "default" device (platform/linux/drivers/alsa_driver.h). On a desktop it
// reaches a sound server; without a server and without a card ALSA has no device to give.
const char* DeviceOpenHint(bool, MMRESULT result) {
  switch (result) {
    case MMSYSERR_NODRIVER:
      return "The device is ALSA's \"default\": is a sound server (PulseAudio, PipeWire) "
             "running, or a sound card present?";
    case MMSYSERR_ALLOCATED:
      return "The device is ALSA's \"default\": is another program holding the sound card?";
    default:
      return "The device is ALSA's \"default\".";
  }
}
