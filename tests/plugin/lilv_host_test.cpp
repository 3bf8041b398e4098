// A host of the test's own on liblilv: the plugin found through LV2_PATH, its ports wired by
// symbol, fed blocks of random lengths with the mode changed between them, against
// `livefx-render --switch` with the changes at the frames where they were made.

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/units/units.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "effects/sample_rate.h"
#include "plugin/plugin_instance.h"
#include "tests/plugin/host_programs.h"

namespace {

constexpr const char* kUri = LIVEFX_PLUGIN_URI;

// The plugin's ports by symbol, and the buffers that this host connects them to.
struct Ports {
  uint32_t in, outLeft, outRight, mode, levelLeft, levelRight, mix, gain, enabled;
};

class LilvHost {
 public:
  LilvHost() : world_(lilv_world_new()) {
    // The classes of LV2 itself, which a host's default path holds; before the rest, which
    // reads the descriptions of the bundles found so far.
    LilvNode* core = lilv_new_file_uri(world_, nullptr, LIVEFX_LV2_CORE_BUNDLE);
    lilv_world_load_bundle(world_, core);
    lilv_node_free(core);
    lilv_world_load_all(world_);
    LilvNode* uri = lilv_new_uri(world_, kUri);
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
    lilv_node_free(uri);
    if (plugin_ == nullptr) return;
    ports_ = Ports{Index("in"),   Index("out_left"),   Index("out_right"),
                   Index("mode"), Index("level_left"), Index("level_right"),
                   Index("mix"),  Index("gain"),       Index("enabled")};
  }
  ~LilvHost() { lilv_world_free(world_); }
  LilvHost(const LilvHost&) = delete;
  LilvHost& operator=(const LilvHost&) = delete;

  const LilvPlugin* plugin() const { return plugin_; }
  const Ports& ports() const { return ports_; }

  // The scale points of the mode port as value and label, and its default, minimum, maximum.
  std::vector<std::pair<float, std::string>> ModePoints() const {
    std::vector<std::pair<float, std::string>> points;
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, ports_.mode);
    LilvScalePoints* scale = lilv_port_get_scale_points(plugin_, port);
    LILV_FOREACH(scale_points, i, scale) {
      const LilvScalePoint* point = lilv_scale_points_get(scale, i);
      points.emplace_back(lilv_node_as_float(lilv_scale_point_get_value(point)),
                          lilv_node_as_string(lilv_scale_point_get_label(point)));
    }
    lilv_scale_points_free(scale);
    std::sort(points.begin(), points.end());
    return points;
  }
  // The default, minimum and maximum of a port (-1 where it has none).
  std::vector<float> Range(uint32_t index) const {
    LilvNode* nodes[3] = {nullptr, nullptr, nullptr};
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, index);
    lilv_port_get_range(plugin_, port, &nodes[0], &nodes[1], &nodes[2]);
    std::vector<float> range;
    for (LilvNode* node : nodes) {
      range.push_back(node == nullptr ? -1.0f : lilv_node_as_float(node));
      lilv_node_free(node);
    }
    return range;
  }

  // The URI of what `predicate` says of the port, or "" where it says nothing.
  std::string PortUri(uint32_t index, const char* predicate) const {
    LilvNode* what = lilv_new_uri(world_, predicate);
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, index);
    LilvNodes* values = lilv_port_get_value(plugin_, port, what);
    std::string uri;
    if (values != nullptr && lilv_nodes_size(values) > 0) {
      uri = lilv_node_as_string(lilv_nodes_get_first(values));
    }
    lilv_nodes_free(values);
    lilv_node_free(what);
    return uri;
  }

  // The index of the input port with `designation`, or UINT32_MAX.
  uint32_t DesignatedInput(const char* designation) const {
    LilvNode* input = lilv_new_uri(world_, LV2_CORE__InputPort);
    LilvNode* what = lilv_new_uri(world_, designation);
    const LilvPort* port = lilv_plugin_get_port_by_designation(plugin_, input, what);
    lilv_node_free(what);
    lilv_node_free(input);
    return port == nullptr ? UINT32_MAX : lilv_port_get_index(plugin_, port);
  }

  // The plugin's classes, as the URIs that it declares, and what it says of itself by
  // `predicate` (the first value), or "".
  std::string PluginUri(const char* predicate) const {
    LilvNode* what = lilv_new_uri(world_, predicate);
    LilvNodes* values = lilv_plugin_get_value(plugin_, what);
    std::string uri;
    if (values != nullptr && lilv_nodes_size(values) > 0) {
      uri = lilv_node_as_string(lilv_nodes_get_first(values));
    }
    lilv_nodes_free(values);
    lilv_node_free(what);
    return uri;
  }
  LilvWorld* world() const { return world_; }

 private:
  uint32_t Index(const char* symbol) {
    LilvNode* name = lilv_new_string(world_, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, name);
    lilv_node_free(name);
    return port == nullptr ? UINT32_MAX : lilv_port_get_index(plugin_, port);
  }

  LilvWorld* world_;
  const LilvPlugin* plugin_ = nullptr;
  Ports ports_{};
};

struct HostOutput {
  std::vector<StereoFrame> frames;
  std::vector<std::pair<float, float>> levels;  // after each run
};

// One instance at `rate`, activated, run over `in` run by run, with buffers of the run's length
// (left and right filled with junk first, so that a frame left unwritten shows).
class Instance {
 public:
  Instance(const LilvHost& host, double rate)
      : ports_(host.ports()), instance_(lilv_plugin_instantiate(host.plugin(), rate, nullptr)) {}
  // The controls other than the mode for the runs that follow (the ports' defaults at first).
  void SetControls(float mix, float gain, float enabled) {
    mix_ = mix;
    gain_ = gain;
    enabled_ = enabled;
  }
  // The input buffer is the left output.
  void RunInPlace(bool inPlace) { inPlace_ = inPlace; }
  ~Instance() {
    if (instance_ != nullptr) lilv_instance_free(instance_);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  bool valid() const { return instance_ != nullptr; }
  void Activate() { lilv_instance_activate(instance_); }
  void Deactivate() { lilv_instance_deactivate(instance_); }

  HostOutput Run(const std::vector<float>& in, const std::vector<HostRun>& runs) {
    HostOutput output;
    lilv_instance_connect_port(instance_, ports_.mode, &mode_);
    lilv_instance_connect_port(instance_, ports_.levelLeft, &levelLeft_);
    lilv_instance_connect_port(instance_, ports_.levelRight, &levelRight_);
    lilv_instance_connect_port(instance_, ports_.mix, &mix_);
    lilv_instance_connect_port(instance_, ports_.gain, &gain_);
    lilv_instance_connect_port(instance_, ports_.enabled, &enabled_);
    size_t at = 0;
    for (const HostRun& run : runs) {
      std::vector<float> input(in.begin() + at, in.begin() + at + run.frames);
      std::vector<float> left(run.frames, 9.0f);
      std::vector<float> right(run.frames, -9.0f);
      if (inPlace_) left = input;
      lilv_instance_connect_port(instance_, ports_.in, inPlace_ ? left.data() : input.data());
      lilv_instance_connect_port(instance_, ports_.outLeft, left.data());
      lilv_instance_connect_port(instance_, ports_.outRight, right.data());
      mode_ = run.mode;
      lilv_instance_run(instance_, run.frames);
      for (uint32_t k = 0; k < run.frames; ++k) output.frames.push_back({left[k], right[k]});
      output.levels.emplace_back(levelLeft_, levelRight_);
      at += run.frames;
    }
    return output;
  }

 private:
  Ports ports_;
  LilvInstance* instance_;
  float mode_ = 0.0f;
  float mix_ = 100.0f;
  float gain_ = 0.0f;
  float enabled_ = 1.0f;
  bool inPlace_ = false;
  float levelLeft_ = -1.0f;
  float levelRight_ = -1.0f;
};

// The effect that livefx-render is told for a mode control value: the plugin's own rule,
// restated for the integers and the values around them that RandomRuns gives.
int32_t EffectOfControl(float value) {
  if (value < 0.5f) return Reverb;
  if (value < 1.5f) return Delay;
  return Normal;
}

class LilvHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(host_.plugin(), nullptr) << kUri << " not found on LV2_PATH";
    const Ports& p = host_.ports();
    for (uint32_t index : {p.in, p.outLeft, p.outRight, p.mode, p.levelLeft, p.levelRight, p.mix,
                           p.gain, p.enabled}) {
      ASSERT_NE(index, UINT32_MAX) << "a port symbol is missing";
    }
    in_ = PluginTestSignal(kSignalFrames, 41);
    ASSERT_TRUE(WriteSound(dir_ / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1, in_));
  }

  // livefx-render's output for these runs' mode changes.
  std::vector<StereoFrame> RenderedFor(const std::vector<HostRun>& runs) {
    const ProgramResult render =
        RenderFile(dir_ / "in.wav", dir_ / "out.wav", EffectOfControl(runs.front().mode),
                   SwitchesOf(runs, EffectOfControl));
    EXPECT_EQ(render.status, 0) << render.output;
    std::vector<StereoFrame> frames;
    EXPECT_TRUE(StereoFramesOf(dir_ / "out.wav", frames));
    return frames;
  }

  LilvHost host_;
  ScratchDirectory dir_;
  std::vector<float> in_;
};

// The Turtle's enumeration is the effect table: a scale point per effect, by mode and banner
// name, the range its modes, and Reverb the default.
TEST_F(LilvHostTest, TheModePortsScalePointsAreTheEffectTable) {
  std::vector<std::pair<float, std::string>> table;
  for (const EffectEntry& effect : kEffects) {
    table.emplace_back(static_cast<float>(effect.mode), effect.bannerName);
  }
  EXPECT_EQ(host_.ModePoints(), table);
  EXPECT_EQ(
      host_.Range(host_.ports().mode),
      (std::vector<float>{static_cast<float>(Reverb), 0.0f, static_cast<float>(kEffectCount - 1)}));
}

TEST_F(LilvHostTest, RandomBlocksAndModeChangesGiveTheBitsOfLivefxRenderSwitch) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const std::vector<HostRun> runs = RandomRuns(seed, 2048, kSignalFrames);
    const std::vector<StereoFrame> expected = RenderedFor(runs);
    Instance instance(host_, 44100.0);
    ASSERT_TRUE(instance.valid());
    instance.Activate();
    const HostOutput output = instance.Run(in_, runs);
    instance.Deactivate();
    ASSERT_TRUE(SameBitsAs(output.frames, expected));
    // The level outputs: the first frame of the latest block of the grid after every run.
    int64_t done = 0;
    for (size_t r = 0; r < runs.size(); ++r) {
      done += runs[r].frames;
      const StereoFrame& first =
          expected[static_cast<size_t>((done - 1) / kBlockFrames * kBlockFrames)];
      ASSERT_EQ(Bits(output.levels[r].first), Bits(std::fabs(first.left))) << "run " << r;
      ASSERT_EQ(Bits(output.levels[r].second), Bits(std::fabs(first.right))) << "run " << r;
    }
  }
}

TEST_F(LilvHostTest, ReactivationStartsFromTheStartState) {
  const std::vector<HostRun> runs = RandomRuns(4, 700, kSignalFrames);
  const std::vector<StereoFrame> expected = RenderedFor(runs);
  Instance instance(host_, 44100.0);
  ASSERT_TRUE(instance.valid());
  for (int activation = 0; activation < 2; ++activation) {
    SCOPED_TRACE(::testing::Message() << "activation " << activation);
    instance.Activate();
    EXPECT_TRUE(SameBitsAs(instance.Run(in_, runs).frames, expected));
    instance.Deactivate();
  }
}

// At every rate the delays are scaled as livefx-render scales them for an input at that rate:
// the plugin gives the renderer's bits at every rate.
TEST_F(LilvHostTest, EveryRateGivesTheBitsOfLivefxRenderOnAnInputAtThatRate) {
  const std::vector<HostRun> runs = RandomRuns(5, 1500, kSignalFrames);
  for (int rate : {22050, 48000, 96000, 192000, 300}) {
    SCOPED_TRACE(::testing::Message() << rate << " Hz");
    ASSERT_TRUE(WriteSound(dir_ / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 1, in_));
    const std::vector<StereoFrame> expected = RenderedFor(runs);
    Instance instance(host_, rate);
    ASSERT_TRUE(instance.valid());
    instance.Activate();
    EXPECT_TRUE(SameBitsAs(instance.Run(in_, runs).frames, expected));
    instance.Deactivate();
  }
}

// At 48000 Hz an impulse through Delay comes back 13319 frames later on the left and 13318 on
// the right (12237 and 12236 at 44100 Hz): the same 277.5 ms.
TEST_F(LilvHostTest, At48000HzTheEchoComesBackAfterTheSameTime) {
  std::vector<float> impulse(14000, 0.0f);
  impulse[0] = 1.0f;
  Instance instance(host_, 48000.0);
  ASSERT_TRUE(instance.valid());
  instance.Activate();
  const std::vector<StereoFrame> out = instance.Run(impulse, {{7000, 1.0f}, {7000, 1.0f}}).frames;
  instance.Deactivate();
  for (size_t k = 1; k < out.size(); ++k) {
    ASSERT_EQ(out[k].left, k == 13319 ? 0.5f : 0.0f) << "frame " << k;
    ASSERT_EQ(out[k].right, k == 13318 ? 0.5f : 0.0f) << "frame " << k;
  }
}

// A rate at which the echo's line cannot hold its delay, or no rate at all, gets no instance.
TEST_F(LilvHostTest, RatesTheEffectsCannotTakeGetNoInstance) {
  for (double rate : {384000.0, 0.0, -44100.0}) {
    Instance instance(host_, rate);
    EXPECT_FALSE(instance.valid()) << rate;
  }
  Instance highest(host_, kHighestSampleRate);
  EXPECT_TRUE(highest.valid());
}

// The control ports as the instance takes them: ranges and defaults, units, the bypass by its
// designation; the levels without a maximum; the outputs as one stereo group.
TEST_F(LilvHostTest, TheControlPortsAreTheInstancesControls) {
  const Ports& p = host_.ports();
  EXPECT_EQ(host_.Range(p.mix),
            (std::vector<float>{kMixDefaultPercent, kMixMinimumPercent, kMixMaximumPercent}));
  EXPECT_EQ(host_.Range(p.gain),
            (std::vector<float>{kGainDefaultDb, kGainMinimumDb, kGainMaximumDb}));
  EXPECT_EQ(host_.Range(p.enabled), (std::vector<float>{1.0f, 0.0f, 1.0f}));
  EXPECT_EQ(host_.Range(p.levelLeft), (std::vector<float>{0.0f, 0.0f, -1.0f}));
  EXPECT_EQ(host_.Range(p.levelRight), (std::vector<float>{0.0f, 0.0f, -1.0f}));
  EXPECT_EQ(host_.DesignatedInput(LV2_CORE__enabled), p.enabled);
  EXPECT_EQ(host_.PortUri(p.mix, LV2_UNITS__unit), LV2_UNITS__pc);
  EXPECT_EQ(host_.PortUri(p.gain, LV2_UNITS__unit), LV2_UNITS__db);
  EXPECT_EQ(host_.PortUri(p.levelLeft, LV2_UNITS__unit), LV2_UNITS__coef);
  const std::string group = host_.PortUri(p.outLeft, LV2_PORT_GROUPS__group);
  EXPECT_FALSE(group.empty());
  EXPECT_EQ(host_.PortUri(p.outRight, LV2_PORT_GROUPS__group), group);
  EXPECT_EQ(host_.PluginUri(LV2_PORT_GROUPS__mainOutput), group);
  EXPECT_EQ(host_.PortUri(p.outLeft, LV2_CORE__designation), LV2_PORT_GROUPS__left);
  EXPECT_EQ(host_.PortUri(p.outRight, LV2_CORE__designation), LV2_PORT_GROUPS__right);
  EXPECT_EQ(host_.PluginUri(LV2_PORT_GROUPS__mainInput),
            host_.PortUri(p.in, LV2_PORT_GROUPS__group));
}

// The instance that this host loads from the bundle, against one in this program with the same
// controls: at rest away from the defaults, bypassed, and in place.
TEST_F(LilvHostTest, ControlsAwayFromTheirDefaultsGiveTheInstancesBits) {
  struct ControlsCase {
    float mix, gain, enabled;
    bool inPlace;
  };
  const ControlsCase cases[] = {{30.0f, -6.0f, 1.0f, false},
                                {100.0f, 9.0f, 1.0f, true},
                                {0.0f, 0.0f, 1.0f, false},
                                {70.0f, -30.0f, 0.0f, false},
                                {100.0f, 0.0f, 1.0f, true}};
  const std::vector<HostRun> runs = RandomRuns(6, 1800, kSignalFrames);
  for (const ControlsCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mix " << c.mix << ", gain " << c.gain << ", enabled "
                                      << c.enabled << (c.inPlace ? ", in place" : ""));
    Instance instance(host_, 44100.0);
    ASSERT_TRUE(instance.valid());
    instance.SetControls(c.mix, c.gain, c.enabled);
    instance.RunInPlace(c.inPlace);
    instance.Activate();
    const std::vector<StereoFrame> loaded = instance.Run(in_, runs).frames;
    instance.Deactivate();
    PluginInstance own(44100.0);
    own.Activate();
    std::vector<StereoFrame> expected;
    size_t at = 0;
    for (const HostRun& run : runs) {
      std::vector<float> left(run.frames);
      std::vector<float> right(run.frames);
      own.Run(in_.data() + at, left.data(), right.data(), run.frames,
              PluginControls{run.mode, c.mix, c.gain, c.enabled});
      for (uint32_t k = 0; k < run.frames; ++k) expected.push_back({left[k], right[k]});
      at += run.frames;
    }
    EXPECT_TRUE(SameBitsAs(loaded, expected));
    if (c.enabled == 0.0f) {
      for (size_t k = 0; k < loaded.size(); ++k) ASSERT_EQ(Bits(loaded[k].left), Bits(in_[k]));
    }
  }
}

// What catalogues and hosts read of the plugin: a released version (an even, non-zero minor
// version: odd or zero ones read as development versions), the license, the class, and a
// maintainer's name on the plugin (lilv finds it through the project).
TEST_F(LilvHostTest, TheDescriptionGivesAReleasedVersionLicenseClassesAndMaintainer) {
  const std::string minor = host_.PluginUri(LV2_CORE__minorVersion);
  ASSERT_FALSE(minor.empty());
  EXPECT_GT(std::stoi(minor), 0);
  EXPECT_EQ(std::stoi(minor) % 2, 0);
  EXPECT_EQ(host_.PluginUri("http://usefulinc.com/ns/doap#license"),
            "http://opensource.org/licenses/mit");
  LilvNode* name = lilv_plugin_get_author_name(host_.plugin());
  ASSERT_NE(name, nullptr);
  EXPECT_NE(std::string(lilv_node_as_string(name)), "");
  lilv_node_free(name);
  // The one class that lilv gives a host, which files the plugin under it: the reverbs, which
  // LV2 counts among the delays.
  const LilvPluginClass* pluginClass = lilv_plugin_get_class(host_.plugin());
  ASSERT_NE(pluginClass, nullptr);
  EXPECT_STREQ(lilv_node_as_uri(lilv_plugin_class_get_uri(pluginClass)), LV2_CORE__ReverbPlugin);
  LilvNode* reverb = lilv_new_uri(host_.world(), LV2_CORE__ReverbPlugin);
  LilvNode* subClassOf =
      lilv_new_uri(host_.world(), "http://www.w3.org/2000/01/rdf-schema#subClassOf");
  LilvNode* delay = lilv_new_uri(host_.world(), LV2_CORE__DelayPlugin);
  EXPECT_TRUE(lilv_world_ask(host_.world(), reverb, subClassOf, delay));
  for (LilvNode* node : {reverb, subClassOf, delay}) lilv_node_free(node);
}

// Groups and ports share one namespace of symbols: no group may have a port's symbol.
TEST_F(LilvHostTest, NoPortGroupHasAPortsSymbol) {
  const LilvPlugin* plugin = host_.plugin();
  LilvNode* symbol = lilv_new_uri(host_.world(), LV2_CORE__symbol);
  std::vector<std::string> portSymbols;
  std::vector<std::string> groups;
  for (uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
    portSymbols.push_back(lilv_node_as_string(
        lilv_port_get_symbol(plugin, lilv_plugin_get_port_by_index(plugin, i))));
    const std::string group = host_.PortUri(i, LV2_PORT_GROUPS__group);
    if (!group.empty()) groups.push_back(group);
  }
  ASSERT_FALSE(groups.empty());
  for (const std::string& group : groups) {
    LilvNode* node = lilv_new_uri(host_.world(), group.c_str());
    LilvNode* groupSymbol = lilv_world_get(host_.world(), node, symbol, nullptr);
    ASSERT_NE(groupSymbol, nullptr) << group;
    const std::string name = lilv_node_as_string(groupSymbol);
    EXPECT_EQ(std::find(portSymbols.begin(), portSymbols.end(), name), portSymbols.end())
        << group << " has the symbol " << name;
    lilv_node_free(groupSymbol);
    lilv_node_free(node);
  }
  lilv_node_free(symbol);
}

}  // namespace
