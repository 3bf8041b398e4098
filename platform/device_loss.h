#pragma once

// How livefx says that a device it uses went and came back, and how often it tries a lost
// device again: one wording for the stream thread, which watches the waveform devices, and for
// the Linux driver, which watches its own. The messages go through the console messages: no
// lock, allocation or wait. Any thread.

#include <cstddef>
#include <cstdint>

// A lost device is opened again this often.
inline constexpr uint32_t kReopenIntervalMs = 500;

// Room for a device's label, its terminating zero included, so that the longest message with
// it fits one console message.
inline constexpr std::size_t kDeviceLabelLength = 60;

// How the messages name a device: "the default recording device" without a chosen name, or
// "the playback device "NAME"", with a name too long for `size` cut at its end and marked:
// "the playback device "NA..."".
void DeviceLabel(char* text, std::size_t size, bool capture, const char* chosen);

// "livefx: LABEL failed (REASON); livefx carries on without it, silently, until it is back".
void PostDeviceLost(const char* label, const char* reason);

// "livefx: LABEL is back".
void PostDeviceBack(const char* label);
