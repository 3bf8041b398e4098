// A smoke test of the plugin as a PipeWire filter-chain sink, configured as the README shows:
// a private D-Bus session, PipeWire and WirePlumber on runtime, home and configuration
// directories of the test's own, an impulse played into the sink with pw-play and the sink's
// output recorded from a null sink with pw-record. PipeWire's path is not bit-transparent (its
// stream volumes and channel mixing scale the samples), so the test looks for the Delay's
// repeat: half the impulse, 12237 frames later on the left and 12236 on the right.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "effects/echo.h"
#include "tests/plugin/host_programs.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kUri = LIVEFX_PLUGIN_URI;

// The README's filter-chain sink, a null sink for its output to go to, and the live rate.
std::string DropIn() {
  return std::string(R"(context.properties = {
  default.clock.rate = 44100
  default.clock.allowed-rates = [ 44100 ]
}
context.objects = [
  { factory = adapter
    args = {
      factory.name   = support.null-audio-sink
      node.name      = livefx_test_out
      media.class    = Audio/Sink
      audio.position = [ FL FR ]
    }
  }
]
context.modules = [
  { name = libpipewire-module-filter-chain
    args = {
      node.description = "livefx"
      media.name       = "livefx"
      filter.graph = {
        nodes = [
          { type = lv2
            name = livefx
            plugin = ")") +
         kUri + R"("
            control = { "mode" = 1 }
          }
        ]
        inputs  = [ "livefx:in" null ]
        outputs = [ "livefx:out_left" "livefx:out_right" ]
      }
      capture.props  = { node.name = "effect_input.livefx" media.class = Audio/Sink
                         audio.position = [ FL FR ] }
      playback.props = { node.name = "effect_output.livefx" node.passive = true
                         audio.position = [ FL FR ] }
    }
  }
]
)";
}

bool Exists(const std::string& path) {
  return std::filesystem::exists(path);
}

bool LinksShow(const std::string& text) {
  const ProgramResult links = RunProgram("pw-link -l");
  return links.output.find(text) != std::string::npos;
}

TEST(PipeWireFilterChain, ASinkOnThePluginPlaysTheDelaysRepeat) {
  ScratchDirectory dir;
  const std::string run = dir / "run";
  std::filesystem::create_directories(run);
  chmod(run.c_str(), 0700);
  std::filesystem::create_directories(dir / "config/pipewire/pipewire.conf.d");
  std::ofstream(dir / "config/pipewire/pipewire.conf.d/livefx.conf") << DropIn();
  const std::string bus = "unix:path=" + run + "/bus";
  setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  setenv("PIPEWIRE_RUNTIME_DIR", run.c_str(), 1);
  setenv("HOME", dir.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  unsetenv("PIPEWIRE_REMOTE");

  // Each ends, in the reverse order, when the test does.
  Child dbus({"dbus-daemon", "--session", "--address=" + bus, "--nofork", "--nopidfile"},
             LogTo(dir / "dbus.log"));
  ASSERT_TRUE(PollUntil([&] { return Exists(run + "/bus"); }, 5000ms))
      << ReadBytes(dir / "dbus.log");
  Child pipewire({"pipewire"}, LogTo(dir / "pipewire.log"));
  ASSERT_TRUE(PollUntil([&] { return Exists(run + "/pipewire-0"); }, 5000ms))
      << ReadBytes(dir / "pipewire.log");
  Child wireplumber({"wireplumber"}, LogTo(dir / "wireplumber.log"));
  // WirePlumber links the filter's output to the null sink once it is up.
  ASSERT_TRUE(PollUntil([&] { return LinksShow("|-> livefx_test_out:playback_FR"); }, 10000ms))
      << ReadBytes(dir / "pipewire.log") << ReadBytes(dir / "wireplumber.log");

  constexpr size_t kFrames = 44100;
  constexpr size_t kImpulseAt = 4410;
  std::vector<float> in(2 * kFrames, 0.0f);
  in[2 * kImpulseAt] = 1.0f;
  ASSERT_TRUE(WriteSound(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, in));

  Child record({"pw-record", "--target", "livefx_test_out", "-P", "{ stream.capture.sink = true }",
                "--rate", "44100", "--channels", "2", "--format", "f32", dir / "out.wav"},
               LogTo(dir / "record.log"));
  ASSERT_TRUE(PollUntil([&] { return LinksShow("livefx_test_out:monitor_FR\n  |->"); }, 5000ms))
      << ReadBytes(dir / "record.log");
  Child play({"pw-play", "--target", "effect_input.livefx", dir / "in.wav"},
             LogTo(dir / "play.log"));
  ASSERT_TRUE(play.Wait(10000ms) != -1) << ReadBytes(dir / "play.log");
  std::this_thread::sleep_for(300ms);
  record.Signal(SIGINT);
  ASSERT_TRUE(record.Wait(5000ms) != -1);

  const SoundData out = ReadSound(dir / "out.wav");
  ASSERT_EQ(out.info.channels, 2);
  const std::vector<StereoFrame> frames = FramesOf(out.samples, 2);
  for (const auto& [channel, delay] :
       {std::pair{0, kEchoDelayLeft}, std::pair{1, kEchoDelayRight}}) {
    SCOPED_TRACE(channel == 0 ? "left" : "right");
    auto sample = [&](size_t k) { return channel == 0 ? frames[k].left : frames[k].right; };
    size_t first = 0;
    while (first < frames.size() && std::fabs(sample(first)) < 1e-3f) ++first;
    ASSERT_LT(first + delay, frames.size()) << "no impulse came back";
    const float impulse = sample(first);
    EXPECT_NEAR(sample(first + delay) / impulse, 0.5f, 0.01f);
    float between = 0.0f;
    for (size_t k = first + 1; k < first + delay; ++k)
      between = std::max(between, std::fabs(sample(k)));
    EXPECT_LT(between, 0.01f * std::fabs(impulse));
  }
}

}  // namespace
