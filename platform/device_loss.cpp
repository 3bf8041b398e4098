#include "platform/device_loss.h"

#include <cstdio>

#include "platform/console.h"

void DeviceLabel(char* text, std::size_t size, bool capture, const char* chosen) {
  const char* kind = capture ? "recording" : "playback";
  if (chosen == nullptr) {
    std::snprintf(text, size, "the default %s device", kind);
  } else {
    std::snprintf(text, size, "the %s device \"%s\"", kind, chosen);
  }
}

void PostDeviceLost(const char* label, const char* reason) {
  char text[kConsoleMessageLength];
  std::snprintf(text, sizeof text,
                "livefx: %s failed (%s); livefx carries on without it, silently, until it is "
                "back\n",
                label, reason);
  PostConsoleMessage(text);
}

void PostDeviceBack(const char* label) {
  char text[kConsoleMessageLength];
  std::snprintf(text, sizeof text, "livefx: %s is back\n", label);
  PostConsoleMessage(text);
}
