#include "platform/device_choice.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

UINT DeviceCount(bool capture) {
  return capture ? waveInGetNumDevs() : waveOutGetNumDevs();
}

// The device's name as the system gives it (at most 31 characters), or "" when it gives none.
std::string DeviceName(bool capture, UINT id) {
  if (capture) {
    WAVEINCAPSA caps = {};
    if (waveInGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) return "";
    return caps.szPname;
  }
  WAVEOUTCAPSA caps = {};
  if (waveOutGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) return "";
  return caps.szPname;
}

// Without regard to case in the user's code page, which the names and the command line are
// in: "äußerer" is "ÄUßERER" too, where the C library's tolower folds only A to Z.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  const int length = static_cast<int>(a.size());
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), length, b.data(), length) ==
         CSTR_EQUAL;
}

bool IsNumber(const std::string& text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

void ListDirection(std::string* text, bool capture, const char* tag) {
  *text += DeviceListLine(tag, true, "default", "the system's default device");
  const UINT count = DeviceCount(capture);
  for (UINT id = 0; id < count; ++id) {
    *text += DeviceListLine(tag, false, std::to_string(id), DeviceName(capture, id));
  }
}

}  // namespace

bool FindDevice(bool capture, const std::string& name, UINT* deviceId, std::string* reason) {
  *deviceId = WAVE_MAPPER;
  if (SameName(name, "default")) return true;
  const UINT count = DeviceCount(capture);
  if (IsNumber(name) && static_cast<UINT>(std::atoi(name.c_str())) < count) {
    *deviceId = static_cast<UINT>(std::atoi(name.c_str()));
    return true;
  }
  // The system cuts names to 31 characters: a longer name matches by its start.
  const size_t kept = sizeof(WAVEINCAPSA{}.szPname) - 1;
  const char* kind = capture ? "recording" : "playback";
  std::vector<UINT> matches;
  for (UINT id = 0; id < count; ++id) {
    const std::string known = DeviceName(capture, id);
    if (SameName(known, name) || (name.size() > kept && SameName(known, name.substr(0, kept)))) {
      matches.push_back(id);
    }
  }
  if (matches.size() == 1) {
    *deviceId = matches[0];
    return true;
  }
  // Two of the same interface have the same name: the first of them may not be the one meant.
  if (matches.size() > 1) {
    std::string numbers;
    for (size_t k = 0; k < matches.size(); ++k) {
      if (k > 0) numbers += k + 1 == matches.size() ? " and " : ", ";
      numbers += std::to_string(matches[k]);
    }
    *reason = std::string(kind) + " devices " + numbers +
              (matches.size() == 2 ? " are both" : " are all") + " named '" + name +
              "': choose one by its number (livefx --list-devices lists them)";
    return false;
  }
  *reason = std::string("no ") + kind + " device '" + name + "'; livefx --list-devices lists them";
  return false;
}

std::string DeviceList() {
  std::string text;
  ListDirection(&text, true, "in");
  ListDirection(&text, false, "out");
  return text;
}
