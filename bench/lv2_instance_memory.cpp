// Resident memory per instance of an LV2 plugin: for the plugin named on the command line (found
// through LV2_PATH), COUNT instances at RATE Hz, each activated and run over one second of noise
// in 1024-frame blocks with its controls at their defaults (or the values given), and the growth
// of the process's resident set (VmRSS) divided by COUNT. One plugin per process: memory that
// one plugin's instances gave back would be taken again by the next. Not a test.
//
//   lv2_instance_memory RATE COUNT NAME=URI[,symbol=value...]

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// URIs mapped to numbers, for the plugins that ask for it.
struct UridMap {
  static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri) {
    auto& ids = static_cast<UridMap*>(handle)->ids;
    return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
  }
  std::map<std::string, LV2_URID> ids;
  LV2_URID_Map map{this, &UridMap::Map};
  LV2_Feature feature{LV2_URID__map, &map};
};

long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 20, '\n');
  }
  return -1;
}

// One instance with every port connected to buffers of its own.
struct Hosted {
  LilvInstance* instance = nullptr;
  std::vector<float> controls;
  std::vector<std::vector<float>> audio;
  std::vector<std::vector<uint64_t>> atoms;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: lv2_instance_memory RATE COUNT NAME=URI[,symbol=value...]\n");
    return 2;
  }
  const double rate = std::atof(argv[1]);
  const int count = std::atoi(argv[2]);
  LilvWorld* world = lilv_world_new();
  lilv_world_load_all(world);
  UridMap urids;
  const LV2_Feature* features[] = {&urids.feature, nullptr};
  LilvNode* audioClass = lilv_new_uri(world, LV2_CORE__AudioPort);
  LilvNode* controlClass = lilv_new_uri(world, LV2_CORE__ControlPort);
  LilvNode* inputClass = lilv_new_uri(world, LV2_CORE__InputPort);
  LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
  std::mt19937 random(20240611);
  std::uniform_real_distribution<float> level(-1.0f, 1.0f);
  std::vector<float> noise(1024);
  std::printf("%-16s %10s %8s %14s\n", "plugin", "rate", "count", "KB per instance");
  for (int a = 3; a < argc; ++a) {
    const std::string text = argv[a];
    const size_t equals = text.find('=');
    std::string rest = equals == std::string::npos ? "" : text.substr(equals + 1);
    const std::string name = text.substr(0, equals);
    const std::string uriText = rest.substr(0, rest.find(','));
    std::map<std::string, float> given;
    for (size_t comma = rest.find(','); comma != std::string::npos; comma = rest.find(',')) {
      rest = rest.substr(comma + 1);
      const std::string setting = rest.substr(0, rest.find(','));
      given[setting.substr(0, setting.find('='))] =
          std::stof(setting.substr(setting.find('=') + 1));
    }
    LilvNode* uri = lilv_new_uri(world, uriText.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
    if (plugin == nullptr) {
      std::fprintf(stderr, "lv2_instance_memory: %s is not on LV2_PATH\n", uriText.c_str());
      continue;
    }
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<float> defaults(ports, 0.0f);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    // Every instance's buffers are made before the first measure, so that only the instances'
    // own memory grows between the two.
    std::vector<std::unique_ptr<Hosted>> hosted;
    for (int i = 0; i < count; ++i) {
      auto h = std::make_unique<Hosted>();
      h->controls.resize(ports);
      h->audio.resize(ports);
      h->atoms.resize(ports);
      for (uint32_t p = 0; p < ports; ++p) {
        h->audio[p].resize(1024);
        h->atoms[p].resize(128);
      }
      hosted.push_back(std::move(h));
    }
    const long before = ResidentKilobytes();
    for (auto& h : hosted) {
      h->instance = lilv_plugin_instantiate(plugin, rate, features);
      if (h->instance == nullptr) {
        std::fprintf(stderr, "lv2_instance_memory: %s did not instantiate\n", name.c_str());
        break;
      }
      for (uint32_t p = 0; p < ports; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        if (lilv_port_is_a(plugin, port, controlClass)) {
          const auto it = given.find(lilv_node_as_string(lilv_port_get_symbol(plugin, port)));
          h->controls[p] = it != given.end() ? it->second : defaults[p];
          if (std::isnan(h->controls[p])) h->controls[p] = 0.0f;
          lilv_instance_connect_port(h->instance, p, &h->controls[p]);
        } else if (lilv_port_is_a(plugin, port, atomClass)) {
          auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(h->atoms[p].data());
          const bool in = lilv_port_is_a(plugin, port, inputClass);
          sequence->atom.size = in ? sizeof(LV2_Atom_Sequence_Body) : 1024 - sizeof(LV2_Atom);
          sequence->atom.type = UridMap::Map(&urids, in ? LV2_ATOM__Sequence : LV2_ATOM__Chunk);
          lilv_instance_connect_port(h->instance, p, sequence);
        } else {
          lilv_instance_connect_port(h->instance, p, h->audio[p].data());
        }
      }
      lilv_instance_activate(h->instance);
      for (int block = 0; block < 44; ++block) {
        for (uint32_t p = 0; p < ports; ++p) {
          const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
          if (lilv_port_is_a(plugin, port, audioClass) &&
              lilv_port_is_a(plugin, port, inputClass)) {
            for (float& sample : h->audio[p]) sample = level(random);
          }
        }
        lilv_instance_run(h->instance, 1024);
      }
    }
    const long after = ResidentKilobytes();
    std::printf("%-16s %10.0f %8d %14.1f\n", name.c_str(), rate, count,
                static_cast<double>(after - before) / count);
    for (auto& h : hosted) {
      if (h->instance == nullptr) continue;
      lilv_instance_deactivate(h->instance);
      lilv_instance_free(h->instance);
    }
  }
  for (LilvNode* node : {audioClass, controlClass, inputClass, atomClass}) lilv_node_free(node);
  lilv_world_free(world);
  return 0;
}
