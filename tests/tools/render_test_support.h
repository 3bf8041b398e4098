#pragma once

// What the renderer's tests share: a scratch directory, sound files written and read back
// through libsndfile, interleaved seeded signals, and the render that the live program would
// make. The general bit helpers are in tests/support/.

#include <sndfile.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "effects/comb_reverb.h"
#include "effects/delay_line.h"
#include "effects/effect_state.h"
#include "effects/stream_format.h"
#include "tests/support/bits.h"

// A fresh directory under the system's temporary directory, removed with everything in it.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::random_device seed;
    path_ = std::filesystem::temp_directory_path() /
            ("livefx-render-test-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

struct SoundData {
  SF_INFO info{};
  std::vector<float> samples;  // interleaved
};

// Writes interleaved samples; `format` is a full libsndfile format (major | subtype).
inline bool WriteSound(const std::string& path, int format, int sampleRate, int channels,
                       const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  const sf_count_t frames = static_cast<sf_count_t>(samples.size() / channels);
  const bool written = sf_writef_float(file, samples.data(), frames) == frames;
  return sf_close(file) == 0 && written;
}

inline SoundData ReadSound(const std::string& path) {
  SoundData data;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &data.info);
  if (file == nullptr) return data;
  data.samples.resize(static_cast<size_t>(data.info.frames) * data.info.channels);
  sf_readf_float(file, data.samples.data(), data.info.frames);
  sf_close(file);
  return data;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Seeded noise at nominal level with an impulse of 1.0 every `impulseEvery` samples.
inline std::vector<float> NoiseWithImpulses(size_t count, uint32_t seed, size_t impulseEvery) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> level(-0.5f, 0.5f);
  std::vector<float> samples(count);
  for (size_t k = 0; k < count; ++k) samples[k] = k % impulseEvery == 0 ? 1.0f : level(random);
  return samples;
}

// The frames of an interleaved signal: left = channel 0, right = channel 1 (or 0 when mono).
inline std::vector<StereoFrame> FramesOf(const std::vector<float>& samples, int channels) {
  std::vector<StereoFrame> frames(samples.size() / channels);
  for (size_t k = 0; k < frames.size(); ++k) {
    frames[k] = StereoFrame{samples[k * channels], samples[k * channels + (channels > 1 ? 1 : 0)]};
  }
  return frames;
}

struct ExpectedBlock {
  int32_t frames;
  int32_t effect;
};

// What the live program makes of `input` followed by silence when its blocks are `blocks`:
// the by-frame definitions of the effects, one block at a time.
inline std::vector<StereoFrame> ByFrameRender(const std::vector<StereoFrame>& input,
                                              const std::vector<ExpectedBlock>& blocks) {
  const EffectStorage state;
  std::vector<StereoFrame> output;
  size_t at = 0;
  for (const ExpectedBlock& block : blocks) {
    std::vector<StereoFrame> in(block.frames, StereoFrame{0.0f, 0.0f});
    for (int32_t k = 0; k < block.frames && at + k < input.size(); ++k) in[k] = input[at + k];
    std::vector<StereoFrame> out(block.frames);
    RunEffectByFrame(block.effect, state.View(), out.data(), in.data(), block.frames);
    output.insert(output.end(), out.begin(), out.end());
    at += block.frames;
  }
  return output;
}
