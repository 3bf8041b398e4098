#pragma once

// What the plugin's tests share: the test signal, host block patterns with a mode schedule,
// and the output that the renderer's loop gives for the same input and switches.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "effects/effect_mode.h"
#include "effects/effect_state.h"
#include "effects/effect_table.h"
#include "effects/stream_format.h"
#include "tests/support/bits.h"
#include "tools/renderer.h"

// Long enough for the echo's second repeat, with the mode schedule's Delay stretch longer than
// an echo length.
inline constexpr int64_t kSignalFrames = 40000;

// Seeded noise with values that take special paths: signed zeros, subnormals, a sample above
// 1 (which a host must not clip) and non-finite samples.
inline std::vector<float> PluginTestSignal(size_t frames, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> level(-0.9f, 0.9f);
  std::vector<float> signal(frames);
  for (float& sample : signal) sample = level(random);
  const float specials[] = {-0.0f,
                            0.0f,
                            1e-40f,
                            -1e-41f,
                            std::numeric_limits<float>::denorm_min(),
                            -7.5f,
                            3.25f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity()};
  size_t i = 0;
  for (size_t k = 37; k < frames; k += 389, ++i) signal[k] = specials[i % std::size(specials)];
  return signal;
}

// The mode control over the run, by frame: every effect, each switch off the grid lines, and a
// Delay stretch long enough for the echo to come back.
struct ModeChange {
  int64_t frame;
  float mode;
};
inline const std::vector<ModeChange>& ModeSchedule() {
  static const std::vector<ModeChange> schedule = {
      {0, Reverb}, {3000, Delay}, {20500, Normal}, {23333, Reverb}, {30001, Delay}, {36100, Normal},
  };
  return schedule;
}

inline float ScheduledMode(int64_t frame) {
  float mode = ModeSchedule().front().mode;
  for (const ModeChange& change : ModeSchedule()) {
    if (change.frame <= frame) mode = change.mode;
  }
  return mode;
}

// One call of the plugin's run: its frame count and the mode control's value.
struct HostRun {
  uint32_t frames;
  float mode;
};

// Runs of `length` frames (the last one shorter) over `total` frames, the mode of each from the
// schedule at its first frame.
inline std::vector<HostRun> EvenRuns(uint32_t length, int64_t total) {
  std::vector<HostRun> runs;
  for (int64_t at = 0; at < total; at += length) {
    runs.push_back(
        {static_cast<uint32_t>(std::min<int64_t>(length, total - at)), ScheduledMode(at)});
  }
  return runs;
}

// Runs of random lengths from 1 to `longest` frames, with the mode control changed at random
// between runs, to values off the integers and outside the enumeration too.
inline std::vector<HostRun> RandomRuns(uint32_t seed, uint32_t longest, int64_t total) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<uint32_t> lengthOf(1, longest);
  std::uniform_int_distribution<int> change(0, 5);
  const float modes[] = {0.0f, 1.0f, 2.0f, 0.7f, 1.4f, 2.6f, -3.0f, 9.0f};
  std::uniform_int_distribution<size_t> modeOf(0, std::size(modes) - 1);
  std::vector<HostRun> runs;
  float mode = 0.0f;
  for (int64_t at = 0; at < total;) {
    if (change(random) == 0) mode = modes[modeOf(random)];
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(lengthOf(random), total - at));
    runs.push_back({n, mode});
    at += n;
  }
  return runs;
}

// The switches that `livefx-render --switch` is given for these runs: one at the first frame
// of every run whose effect differs from the one before.
inline std::vector<EffectSwitch> SwitchesOf(const std::vector<HostRun>& runs,
                                            int32_t (*effectOf)(float)) {
  std::vector<EffectSwitch> switches;
  int64_t at = 0;
  int32_t effect = effectOf(runs.front().mode);
  for (const HostRun& run : runs) {
    const int32_t next = effectOf(run.mode);
    if (next != effect) switches.push_back({at, next});
    effect = next;
    at += run.frames;
  }
  return switches;
}

// The renderer's loop (that of livefx-render, without files) over the left input `in`.
inline std::vector<StereoFrame> Rendered(const std::vector<float>& in, int32_t effect,
                                         const std::vector<EffectSwitch>& switches) {
  RenderSettings settings;
  settings.effect = effect;
  settings.switches = switches;
  const EffectStorage state;
  std::vector<StereoFrame> output;
  size_t read = 0;
  RenderBlocks(
      settings, state.View(),
      [&](StereoFrame* frames, int32_t maxFrames) {
        int32_t n = 0;
        for (; n < maxFrames && read < in.size(); ++n, ++read) frames[n] = {in[read], 0.0f};
        return n;
      },
      [&](const StereoFrame* frames, int32_t count) {
        output.insert(output.end(), frames, frames + count);
        return true;
      },
      [](int64_t) { return true; });
  return output;
}

// The two signals to the bit, or the first frame where they differ.
inline ::testing::AssertionResult SameBitsAs(const std::vector<StereoFrame>& actual,
                                             const std::vector<StereoFrame>& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << actual.size() << " frames, expected " << expected.size();
  }
  for (size_t k = 0; k < actual.size(); ++k) {
    if (Bits(actual[k].left) != Bits(expected[k].left) ||
        Bits(actual[k].right) != Bits(expected[k].right)) {
      return ::testing::AssertionFailure()
             << "frame " << k << " (grid block " << k / kBlockFrames << ") is (" << actual[k].left
             << ", " << actual[k].right << "), the renderer's (" << expected[k].left << ", "
             << expected[k].right << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// The effect's name on livefx-render's command line.
inline const char* RenderName(int32_t effect) {
  return kEffects[effect].rendererName;
}
