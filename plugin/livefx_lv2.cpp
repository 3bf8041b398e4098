// The LV2 entry points: the descriptor, and the port wiring around a PluginInstance.
// Threading classes as LV2 names them: instantiate, activate, deactivate and cleanup are
// "instantiation"; connect_port and run are "audio"; lv2_descriptor is "discovery".

#include <lv2/core/lv2.h>

#include <cstdint>
#include <new>

#include "plugin/plugin_instance.h"

namespace {

constexpr const char* kPluginUri = LIVEFX_PLUGIN_URI;

// The port indices of the plugin's Turtle description.
enum Port : uint32_t {
  kIn = 0,
  kOutLeft = 1,
  kOutRight = 2,
  kMode = 3,
  kLevelLeft = 4,
  kLevelRight = 5,
  kMix = 6,
  kGain = 7,
  kEnabled = 8,
};

struct Lv2Plugin {
  explicit Lv2Plugin(double sampleRate) : instance(sampleRate) {}
  PluginInstance instance;
  const float* in = nullptr;
  float* outLeft = nullptr;
  float* outRight = nullptr;
  const float* mode = nullptr;
  float* levelLeft = nullptr;
  float* levelRight = nullptr;
  const float* mix = nullptr;
  const float* gain = nullptr;
  const float* enabled = nullptr;
};

// The delays and the controls' glides take the same time at every rate from 1 Hz to
// kHighestSampleRate; at another rate there is no instance.
LV2_Handle Instantiate(const LV2_Descriptor*, double sampleRate, const char*,
                       const LV2_Feature* const*) {
  if (EffectRateOf(sampleRate) == 0) return nullptr;
  // The effect state is several megabytes; a host that cannot give them gets no instance.
  try {
    return new Lv2Plugin(sampleRate);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
  Lv2Plugin& plugin = *static_cast<Lv2Plugin*>(handle);
  switch (port) {
    case kIn:
      plugin.in = static_cast<const float*>(data);
      break;
    case kOutLeft:
      plugin.outLeft = static_cast<float*>(data);
      break;
    case kOutRight:
      plugin.outRight = static_cast<float*>(data);
      break;
    case kMode:
      plugin.mode = static_cast<const float*>(data);
      break;
    case kLevelLeft:
      plugin.levelLeft = static_cast<float*>(data);
      break;
    case kLevelRight:
      plugin.levelRight = static_cast<float*>(data);
      break;
    case kMix:
      plugin.mix = static_cast<const float*>(data);
      break;
    case kGain:
      plugin.gain = static_cast<const float*>(data);
      break;
    case kEnabled:
      plugin.enabled = static_cast<const float*>(data);
      break;
    default:
      break;
  }
}

void Activate(LV2_Handle handle) {
  static_cast<Lv2Plugin*>(handle)->instance.Activate();
}

void Run(LV2_Handle handle, uint32_t frames) {
  Lv2Plugin& plugin = *static_cast<Lv2Plugin*>(handle);
  const PluginControls controls{*plugin.mode, *plugin.mix, *plugin.gain, *plugin.enabled};
  plugin.instance.Run(plugin.in, plugin.outLeft, plugin.outRight, frames, controls);
  *plugin.levelLeft = plugin.instance.LevelLeft();
  *plugin.levelRight = plugin.instance.LevelRight();
}

void Deactivate(LV2_Handle) {}

void Cleanup(LV2_Handle handle) {
  delete static_cast<Lv2Plugin*>(handle);
}

const void* ExtensionData(const char*) {
  return nullptr;
}

const LV2_Descriptor kDescriptor = {
    kPluginUri, Instantiate, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData,
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
