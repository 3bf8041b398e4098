#pragma once

// The console front end: writes the banner, starts the stream thread with the block processor
// as its callback, polls the keys every 16 ms (1, 2, 3 choose the effect; Escape ends the
// program), then stops the stream thread within a bounded time. The exit status is 0 on every
// path. On Linux, SIGINT, SIGTERM and SIGHUP read as Escape: the terminal handling does that
// (platform/posix/terminal.cpp).

#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "effects/effect_table.h"
#include "platform/platform.h"
#include "stream/duplex_stream.h"

inline constexpr DWORD kKeyPollIntervalMs = 16;
inline constexpr DWORD kStopTimeoutMs = 5000;

// The banner, built from the effect table: "Key<digit>:<name>" for each row, ", " between them,
// a line feed at the end.
constexpr size_t BannerLength() {
  size_t length = 0;
  for (const EffectEntry& effect : kEffects) {
    length += std::string_view("Key0:").size() + std::string_view(effect.bannerName).size();
  }
  return length + (std::size(kEffects) - 1) * std::string_view(", ").size() + 1;
}

constexpr std::array<char, BannerLength() + 1> BuildBanner() {
  std::array<char, BannerLength() + 1> text{};
  size_t at = 0;
  auto append = [&](std::string_view part) {
    for (char c : part) text[at++] = c;
  };
  for (const EffectEntry& effect : kEffects) {
    if (at > 0) append(", ");
    append("Key");
    text[at++] = static_cast<char>(effect.virtualKey);
    append(":");
    append(effect.bannerName);
  }
  append("\n");
  return text;
}

inline constexpr std::array<char, BannerLength() + 1> kBannerText = BuildBanner();
inline constexpr const char* kBanner = kBannerText.data();
static_assert(std::string_view(kBanner) == "Key1:Reverb, Key2:Delay, Key3:Normal\n",
              "the banner is fixed text; a new effect row must be meant to change it");

// Starts a thread running StreamThread(info) with the default stack and returns its handle at
// once, or null when no thread can be made. The caller owns the handle and keeps *info valid
// and unchanged until the thread has taken the callback from it. Main thread.
HANDLE StartStream(StreamStartInfo* info);

// Asks the stream thread to quit, waits at most kStopTimeoutMs for its end and closes the
// handle, whether or not it ended. Null: nothing. A quit posted before the thread has a message
// queue is refused by the platform; it is posted again until it is taken or the thread has
// ended, within the same bound, so that it is never lost. Main thread.
void StopStream(HANDLE thread);

// What the front end uses of the world, so that it can run against stand-ins.
struct FrontEndServices {
  void (*writeBanner)(const char* text);  // must not wait on the console
  HANDLE (*startStream)(StreamStartInfo*);
  void (*stopStream)(HANDLE);
  SHORT (*getAsyncKeyState)(int virtualKey);  // bit 15: the key is down
  void (*sleep)(DWORD milliseconds);
};

// The real services: the banner handed to the writer thread (app/readout_writer.h), which
// writes it to standard output before any readout line; StartStream, StopStream, the
// platform's key state and sleep. Any thread.
FrontEndServices PlatformServices();

// The program: banner, start with `callback`, key loop, stop. Returns 0, the exit status.
// Main thread (a test thread against stand-ins).
// `devices`: the devices the stream opens (the defaults unless the user chose others).
int RunFrontEnd(const FrontEndServices& services, BlockCallback callback,
                const StreamDevices& devices = {});
