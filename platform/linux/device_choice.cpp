#include "platform/device_choice.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kDefaultName = "default";

// The library's own messages would reach the console; the reason goes out in one line instead.
void QuietErrorHandler(const char*, int, const char*, int, const char*, ...) {}

// The first line of an ALSA hint's description.
std::string FirstLine(const char* text) {
  if (text == nullptr) return "";
  const char* end = std::strchr(text, '\n');
  return end != nullptr ? std::string(text, end) : std::string(text);
}

// Calls `take` with the name and description of every device of ALSA's list that serves the
// direction (ioid "Input" or "Output"), but the default.
template <typename Take>
void ForEachListed(void** hints, const char* ioid, Take take) {
  for (void** hint = hints; *hint != nullptr; ++hint) {
    char* name = snd_device_name_get_hint(*hint, "NAME");
    char* description = snd_device_name_get_hint(*hint, "DESC");
    char* direction = snd_device_name_get_hint(*hint, "IOID");
    // A hint without a direction serves both.
    const bool serves = direction == nullptr || std::strcmp(direction, ioid) == 0;
    if (name != nullptr && serves && std::strcmp(name, kDefaultName) != 0) {
      take(name, description);
    }
    std::free(name);
    std::free(description);
    std::free(direction);
  }
}

const char* DirectionOf(bool capture) {
  return capture ? "Input" : "Output";
}

// Whether ALSA's list has `name` for the direction: a device of the configuration, which may
// fail to open while what it stands on is missing (the JACK server, a plugin's card).
bool IsListed(bool capture, const std::string& name) {
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0) return false;
  bool listed = false;
  ForEachListed(hints, DirectionOf(capture), [&](const char* listedName, const char*) {
    listed = listed || name == listedName;
  });
  snd_device_name_free_hint(hints);
  return listed;
}

void ListDirection(std::string* text, void** hints, bool capture, const char* tag) {
  *text += DeviceListLine(tag, true, kDefaultName, "the system's default device");
  ForEachListed(hints, DirectionOf(capture), [&](const char* name, const char* description) {
    *text += DeviceListLine(tag, false, name, FirstLine(description));
  });
}

}  // namespace

bool FindDevice(bool capture, const std::string& name, UINT* deviceId, std::string* reason) {
  *deviceId = WAVE_MAPPER;
  if (name == kDefaultName) return true;
  snd_lib_error_set_handler(QuietErrorHandler);
  snd_pcm_t* pcm = nullptr;
  const int err =
      snd_pcm_open(&pcm, name.c_str(), capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                   SND_PCM_NONBLOCK);
  if (err >= 0) snd_pcm_close(pcm);
  // ALSA knows no PCM of that name, or the card or device it names is not there. A name of
  // ALSA's list fails so while what it stands on is missing (the jack device without a JACK
  // server, a plugin over a card that is not there), or in a direction that it does not serve
  // (dmix records nothing): it is refused too, as reopening it would only repeat its libraries'
  // messages, but the reason says that it is there.
  if (err == -ENOENT || err == -ENODEV || err == -EINVAL) {
    const std::string kind = capture ? "recording" : "playback";
    const std::string alsa = std::string(" (ALSA: ") + snd_strerror(err) + ")";
    if (IsListed(capture, name)) {
      *reason = "the " + kind + " device '" + name + "' cannot open" + alsa + ": it may not " +
                (capture ? "record" : "play") + ", or its sound server or card is missing";
    } else {
      *reason =
          "no " + kind + " device '" + name + "'" + alsa + "; livefx --list-devices lists them";
    }
    return false;
  }
  *deviceId = wave::NameDevice(name.c_str());
  if (*deviceId == WAVE_MAPPER) {
    *reason = "too many devices named";
    return false;
  }
  return true;
}

std::string DeviceList() {
  snd_lib_error_set_handler(QuietErrorHandler);
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0) hints = nullptr;
  void* none[] = {nullptr};
  void** list = hints != nullptr ? hints : none;
  std::string text;
  ListDirection(&text, list, true, "in");
  ListDirection(&text, list, false, "out");
  if (hints != nullptr) snd_device_name_free_hint(hints);
  return text;
}
