// Per-frame cost of LV2 plugins as a host runs them: each plugin named on the command line is
// found through LV2_PATH, instantiated at 44100 Hz with its controls at their defaults (or the
// values given), and run over one second of noise per iteration in host blocks of 64 and 1024
// frames. Items are frames, so items_per_second compares plugins of any kind.
//
//   lv2_hosted_bench [benchmark flags] NAME=URI[,symbol=value...] ...
//
// Every audio input gets the same noise; atom inputs get an empty sequence. A plugin that needs
// a feature other than urid:map does not instantiate, and its benchmark says so.

#include <benchmark/benchmark.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr size_t kSecond = 44100;

// The one feature that the plugins here ask for: URIs mapped to numbers, on the host's thread.
class UridMap {
 public:
  UridMap() : map_{this, &UridMap::Map} {}
  const LV2_Feature* feature() { return &feature_; }

 private:
  static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri) {
    auto& ids = static_cast<UridMap*>(handle)->ids_;
    const auto [it, added] = ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1));
    return it->second;
  }
  std::map<std::string, LV2_URID> ids_;
  LV2_URID_Map map_;
  LV2_Feature feature_{LV2_URID__map, &map_};
};

struct Subject {
  std::string name;
  std::string uri;
  std::map<std::string, float> controls;  // by symbol, over the defaults
};

struct Host {
  LilvWorld* world = nullptr;
  UridMap urids;
};

Host& TheHost() {
  static Host host;
  return host;
}

std::vector<float> Noise() {
  std::mt19937 random(20240611);
  std::uniform_real_distribution<float> level(-1.0f, 1.0f);
  std::vector<float> noise(kSecond);
  for (float& sample : noise) sample = level(random);
  return noise;
}

// One instance with every port connected; audio inputs read `in` at the current offset.
class Hosted {
 public:
  Hosted(const LilvPlugin* plugin, const Subject& subject) {
    Host& host = TheHost();
    const LV2_Feature* features[] = {host.urids.feature(), nullptr};
    instance_ = lilv_plugin_instantiate(plugin, kRate, features);
    if (instance_ == nullptr) return;
    LilvNode* audio = lilv_new_uri(host.world, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(host.world, LV2_CORE__ControlPort);
    LilvNode* input = lilv_new_uri(host.world, LV2_CORE__InputPort);
    LilvNode* atom = lilv_new_uri(host.world, LV2_ATOM__AtomPort);
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    controls_.resize(ports, 0.0f);
    atoms_.resize(ports);
    std::vector<float> defaults(ports, 0.0f);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    for (uint32_t i = 0; i < ports; ++i) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
      const bool isInput = lilv_port_is_a(plugin, port, input);
      if (lilv_port_is_a(plugin, port, audio)) {
        (isInput ? audioIns_ : audioOuts_).push_back(i);
      } else if (lilv_port_is_a(plugin, port, control)) {
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        const auto given = subject.controls.find(symbol);
        controls_[i] = given != subject.controls.end() ? given->second : defaults[i];
        if (std::isnan(controls_[i])) controls_[i] = 0.0f;
        lilv_instance_connect_port(instance_, i, &controls_[i]);
      } else if (lilv_port_is_a(plugin, port, atom)) {
        // An empty sequence in, room for one out.
        atoms_[i].resize(1024 / sizeof(uint64_t));
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atoms_[i].data());
        sequence->atom.size = isInput ? sizeof(LV2_Atom_Sequence_Body) : 1024 - sizeof(LV2_Atom);
        sequence->atom.type = MapUri(isInput ? LV2_ATOM__Sequence : LV2_ATOM__Chunk);
        lilv_instance_connect_port(instance_, i, sequence);
      } else {
        lilv_instance_connect_port(instance_, i, nullptr);
      }
    }
    for (LilvNode* node : {audio, control, input, atom}) lilv_node_free(node);
    outs_.assign(audioOuts_.size(), std::vector<float>(kSecond));
    lilv_instance_activate(instance_);
  }
  ~Hosted() {
    if (instance_ != nullptr) {
      lilv_instance_deactivate(instance_);
      lilv_instance_free(instance_);
    }
  }
  Hosted(const Hosted&) = delete;
  Hosted& operator=(const Hosted&) = delete;

  bool valid() const { return instance_ != nullptr; }

  // One second of `in` in blocks of `block` frames.
  void RunSecond(const std::vector<float>& in, size_t block) {
    for (size_t at = 0; at < in.size(); at += block) {
      const size_t n = std::min(block, in.size() - at);
      for (uint32_t port : audioIns_) {
        lilv_instance_connect_port(instance_, port, const_cast<float*>(in.data() + at));
      }
      for (size_t o = 0; o < audioOuts_.size(); ++o) {
        lilv_instance_connect_port(instance_, audioOuts_[o], outs_[o].data() + at);
      }
      lilv_instance_run(instance_, static_cast<uint32_t>(n));
    }
    for (const std::vector<float>& out : outs_) benchmark::DoNotOptimize(out.data());
  }

 private:
  static LV2_URID MapUri(const char* uri) {
    const LV2_Feature* feature = TheHost().urids.feature();
    auto* map = static_cast<LV2_URID_Map*>(feature->data);
    return map->map(map->handle, uri);
  }

  LilvInstance* instance_ = nullptr;
  std::vector<uint32_t> audioIns_;
  std::vector<uint32_t> audioOuts_;
  std::vector<float> controls_;
  std::vector<std::vector<uint64_t>> atoms_;
  std::vector<std::vector<float>> outs_;
};

void BM_Hosted(benchmark::State& state, const LilvPlugin* plugin, const Subject& subject) {
  const auto block = static_cast<size_t>(state.range(0));
  const std::vector<float> in = Noise();
  Hosted hosted(plugin, subject);
  if (!hosted.valid()) {
    state.SkipWithError("the plugin did not instantiate");
    return;
  }
  for (auto _ : state) hosted.RunSecond(in, block);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}

// NAME=URI[,symbol=value...]
bool ParseSubject(const std::string& text, Subject& subject) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  subject.name = text.substr(0, equals);
  std::string rest = text.substr(equals + 1);
  size_t comma = rest.find(',');
  subject.uri = rest.substr(0, comma);
  while (comma != std::string::npos) {
    rest = rest.substr(comma + 1);
    comma = rest.find(',');
    const std::string setting = rest.substr(0, comma);
    const size_t at = setting.find('=');
    if (at == std::string::npos) return false;
    subject.controls[setting.substr(0, at)] = std::stof(setting.substr(at + 1));
  }
  return !subject.uri.empty();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Host& host = TheHost();
  host.world = lilv_world_new();
  lilv_world_load_all(host.world);
  static std::vector<Subject> subjects;
  subjects.reserve(static_cast<size_t>(argc));
  for (int i = 1; i < argc; ++i) {
    Subject subject;
    if (!ParseSubject(argv[i], subject)) {
      std::fprintf(stderr, "lv2_hosted_bench: '%s' is not NAME=URI[,symbol=value...]\n", argv[i]);
      return 2;
    }
    subjects.push_back(subject);
  }
  const LilvPlugins* plugins = lilv_world_get_all_plugins(host.world);
  for (const Subject& subject : subjects) {
    LilvNode* uri = lilv_new_uri(host.world, subject.uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(plugins, uri);
    lilv_node_free(uri);
    if (plugin == nullptr) {
      std::fprintf(stderr, "lv2_hosted_bench: %s (%s) is not on LV2_PATH; left out\n",
                   subject.name.c_str(), subject.uri.c_str());
      continue;
    }
    benchmark::RegisterBenchmark(subject.name.c_str(), BM_Hosted, plugin, subject)
        ->ArgName("block")
        ->Arg(64)
        ->Arg(1024)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  lilv_world_free(host.world);
  return 0;
}
