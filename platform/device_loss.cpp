/*
 * Formats a device's label and the lost and back messages around it in the caller's or stack
 * buffers, then posts them to the console ring without waiting.
 */
#include "platform/device_loss.h"

#include <cstdio>

#include "platform/console.h"

void DeviceLabel(char* text, std::size_t size, bool capture, const char* chosen) {
  const char* kind = capture ? "recording" : "playback";
  if (chosen == nullptr) {
    std::snprintf(text, size, "the default %s device", kind);
    return;
  }
  const int whole = std::snprintf(text, size, "the %s device \"%s\"", kind, chosen);
  // The returned length leaves out the zero, so a result equal to size was already cut.
  if (whole < 0 || static_cast<std::size_t>(whole) < size) return;
  // Too long: the name's start, marked as cut, and the closing quote.
  const int before = std::snprintf(text, size, "the %s device \"", kind);
  // For playback at size 60: 60 - 21 - 5 leaves 34 bytes of name.
  const int room = static_cast<int>(size) - before - static_cast<int>(sizeof "...\"");
  // A negative precision would count as none, hence the floor of 0.
  std::snprintf(text, size, "the %s device \"%.*s...\"", kind, room > 0 ? room : 0, chosen);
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
  // The post copies the text, so the stack buffer may end here.
  PostConsoleMessage(text);
}
