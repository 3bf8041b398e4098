#pragma once

// The user's choice of recording and playback device (livefx --input, --output, --device, and
// --list-devices). On Linux a device is an ALSA PCM name ("default", "pipewire", "pulse",
// "hw:1,0", "plughw:..."); on Windows a waveform device's number or name, as the system's sound
// settings show it. Without a choice the stream opens WAVE_MAPPER, the system's default device.

#include <string>

#include "platform/platform.h"

// The device id that `name` stands for, in the direction (`capture`: recording), for
// waveInOpen or waveOutOpen. False with one line in `*reason` (no program name, no line feed)
// when there is no such device. A device that exists but cannot be opened now (its server is
// not running) is found all the same: the stream says so when it opens it. Main thread, before
// the stream starts.
bool FindDevice(bool capture, const std::string& name, UINT* deviceId, std::string* reason);

// The devices that can be chosen, one a line: "in" or "out", a "*" for the default device, the
// name to give and what it is. The default device of each direction is always listed, even when
// the system gives no list. Main thread.
std::string DeviceList();

// One line of that list, the same on every side: the direction's tag ("in", "out"), the
// default's mark, the name to give and what it is (left out, with its colon, when the system
// gives no description).
inline std::string DeviceListLine(const char* tag, bool isDefault, const std::string& name,
                                  const std::string& what) {
  std::string line = tag;
  line.resize(3, ' ');
  return line + (isDefault ? " * " : "   ") + name + (what.empty() ? "" : ": " + what) + "\n";
}
