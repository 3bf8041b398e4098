#include "effects/comb_reverb.h"

#include <algorithm>

CombReverb g_reverbLeft;
CombReverb g_reverbRight;

namespace {

constexpr int32_t kSizeRows = 4;
constexpr int32_t kChannelHalves = 2;
constexpr double kHalf = 0.5;

// Block-path chunk: a chunk must be shorter than every stage's length minus the widest tap
// offset (1259 - 8 at the least), so that no slot written in a chunk is read again in it.
constexpr int32_t kChunkFrames = 1024;
constexpr int32_t kBlockTapSpan = kReverbTapSpan;
constexpr int32_t kBlockTapReach = kCombTapStride * kBlockTapSpan;  // widest tap offset, 8
constexpr int32_t kBlockTaps = kBlockTapSpan + 1;

int32_t FirstEntry(int32_t sizeIndex, int32_t channelIndex) {
  int32_t sizeRem = sizeIndex % kSizeRows;
  if (sizeRem < 0 || sizeRem > 2) sizeRem = 0;
  int32_t channelRem = channelIndex % kChannelHalves;
  if (channelRem < 0) channelRem = 1;
  return 16 * channelRem + 4 * sizeRem;
}

inline float StageGain(int32_t stage) {
  return stage < 4 ? kCombGains[stage] : kCombSilentStageGain;
}

inline float RoundedProduct(float value, double factor) {
  return static_cast<float>(static_cast<double>(value) * factor);
}

}  // namespace

float CombReverb::Process(float x, int32_t sizeIndex, int32_t channelIndex, int32_t tapSpan) {
  const int32_t n = tapSpan < 0 ? 0 : tapSpan;
  const int64_t m = int64_t{n} + 1;
  const float half = RoundedProduct(x, kHalf);
  const int32_t e = FirstEntry(sizeIndex, channelIndex);
  float s = 0.0f;
  for (int32_t c = 0; c < kCombReverbStages; ++c) {
    DelayLine& stage = stages[c];
    const uint32_t length = kCombLengths[e + c];
    stage.length = length;
    const uint32_t p = stage.position;
    float sum = 0.0f;
    for (int64_t j = 0; j <= n; ++j) {
      const uint32_t offset = static_cast<uint32_t>(kCombTapStride) * static_cast<uint32_t>(j);
      sum = sum + stage.samples[(p + offset) % length];
    }
    const float avg = sum / static_cast<float>(m);
    const float t = avg + x;
    const float v = StageGain(c) * t;
    stage.samples[p % length] = RoundedProduct(v, kCombFeedbackScale);
    stage.position = p + 1;
    s = s + t;
  }
  s = s + half;
  return RoundedProduct(s, kCombOutputScale);
}

namespace {

// One chunk of the block path on objects whose positions do not wrap within the chunk's reach.
// The stage loops run frame after frame over plain arrays, so the compiler can compute frames
// side by side; every operation and its order per frame is that of Process.
void ProcessChunk(DelayLine* stages, const float* x, float* out, int32_t count, int32_t e) {
  float sums[kChunkFrames];
  float taps[kChunkFrames + kBlockTapReach];
  float written[kChunkFrames];
  for (int32_t k = 0; k < count; ++k) sums[k] = 0.0f;

  for (int32_t c = 0; c < 4; ++c) {
    DelayLine& stage = stages[c];
    stage.length = kCombLengths[e + c];
    const uint32_t p = stage.position;
    const float gain = kCombGains[c];
    ReadPositions(stage, p, static_cast<uint32_t>(count + kBlockTapReach), taps);
    for (int32_t k = 0; k < count; ++k) {
      float sum = 0.0f;
      sum = sum + taps[k];
      sum = sum + taps[k + 2];
      sum = sum + taps[k + 4];
      sum = sum + taps[k + 6];
      sum = sum + taps[k + 8];
      const float t = sum / static_cast<float>(kBlockTaps) + x[k];
      written[k] = RoundedProduct(gain * t, kCombFeedbackScale);
      sums[k] = sums[k] + t;
    }
    WritePositions(stage, p, static_cast<uint32_t>(count), written);
    stage.position = p + static_cast<uint32_t>(count);
  }

  // The silent stages hold only zeros: their tap sum is +0, their term is 0 + x, and what they
  // write is a zero with the sign of that term.
  float terms[kChunkFrames];
  for (int32_t k = 0; k < count; ++k) {
    terms[k] = 0.0f + x[k];
    written[k] = RoundedProduct(kCombSilentStageGain * terms[k], kCombFeedbackScale);
  }
  for (int32_t c = 4; c < kCombReverbStages; ++c) {
    DelayLine& stage = stages[c];
    stage.length = kCombLengths[e + c];
    const uint32_t p = stage.position;
    for (int32_t k = 0; k < count; ++k) sums[k] = sums[k] + terms[k];
    WritePositions(stage, p, static_cast<uint32_t>(count), written);
    stage.position = p + static_cast<uint32_t>(count);
  }

  for (int32_t k = 0; k < count; ++k) {
    const float s = sums[k] + RoundedProduct(x[k], kHalf);
    out[k] = RoundedProduct(s, kCombOutputScale);
  }
}

bool ReachWraps(const DelayLine* stages, int32_t count) {
  for (int32_t c = 0; c < kCombReverbStages; ++c) {
    if (uint64_t{stages[c].position} + static_cast<uint64_t>(count + kBlockTapReach) >
        (uint64_t{1} << 32)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void CombReverb::ProcessRun(const float* x, float* out, int32_t count, int32_t channelIndex) {
  const int32_t e = FirstEntry(kReverbSizeIndex, channelIndex);
  for (int32_t done = 0; done < count;) {
    const int32_t chunk = std::min(count - done, kChunkFrames);
    if (ReachWraps(stages, chunk)) {
      // Once in about 27 hours of reverb: the slot sequence jumps at the position wrap, so a
      // chunk may read what it has just written. Take it frame by frame.
      for (int32_t k = done; k < done + chunk; ++k) {
        out[k] = Process(x[k], kReverbSizeIndex, channelIndex, kReverbTapSpan);
      }
    } else {
      ProcessChunk(stages, x + done, out + done, chunk, e);
    }
    done += chunk;
  }
}
