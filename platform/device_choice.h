#pragma once

// The user's choice of recording and playback device (livefx --input, --output, --device, and
// --list-devices). On Linux a device is an ALSA PCM name ("default", "pipewire", "pulse",
// "hw:1,0", "plughw:..."); on Windows a waveform device's number or name, as the system's sound
// settings show it. Without a choice the stream opens WAVE_MAPPER, the system's default device.

#include <cstdio>
#include <string>

#include "platform/platform.h"

// The device id that `name` stands for, in the direction (`capture`: recording), for
// waveInOpen or waveOutOpen. False with one line in `*reason` (no program name, no line feed)
// when there is no such device. A device that exists but cannot be opened now (its server is
// not running) is found all the same: the stream says so when it opens it. Main thread, before
// the stream starts.
bool FindDevice(bool capture, const std::string& name, UINT* deviceId, std::string* reason);

// Writes the devices that can be chosen to `out`, one a line: "in" or "out", a "*" for the
// default device, the name to give and what it is. False when the list cannot be had or
// written. Main thread.
bool ListDevices(std::FILE* out);
