#include "platform/device_hint.h"

// WAVE_MAPPER is the device chosen as the default in the system's sound settings.
const char* DeviceOpenHint(bool capture, MMRESULT result) {
  switch (result) {
    case MMSYSERR_NODRIVER:
    case MMSYSERR_BADDEVICEID:
      return capture ? "Is a recording device connected and enabled in the Sound settings?"
                     : "Is a playback device connected and enabled in the Sound settings?";
    case MMSYSERR_ALLOCATED:
      return "Is another program holding the device?";
    case WAVERR_BADFORMAT:
      return "The device takes no 32-bit float stereo at 44100 Hz.";
    default:
      return "";
  }
}
