#include "effects/comb_reverb.h"

#include <algorithm>
#include <iterator>

#include "effects/stream_format.h"
#include "effects/vector_clones.h"

CombReverb g_reverbLeft;
CombReverb g_reverbRight;

namespace {

// The layout of kCombLengths: rows of four entries, four rows per channel half. A call takes a
// row and the one after it, so the last size row of a half is the one before its last row.
constexpr int32_t kRowEntries = 4;
constexpr int32_t kSizeRows = 4;
constexpr int32_t kHalfEntries = kSizeRows * kRowEntries;
constexpr int32_t kLastSizeRow = kSizeRows - 2;
constexpr int32_t kChannelHalves = 2;
static_assert(std::size(kCombLengths) == kChannelHalves * kHalfEntries);
static_assert(2 * kRowEntries == kCombReverbStages, "a call's two rows give the eight stages");
constexpr double kHalf = 0.5;

// Block-path chunk: the frames whose per-frame sums are kept on the stack at a time; a live
// block is one chunk.
constexpr int32_t kChunkFrames = kBlockFrames;
constexpr int32_t kBlockTapSpan = kReverbTapSpan;
constexpr int32_t kBlockTapReach = kCombTapStride * kBlockTapSpan;  // widest tap offset, 8
constexpr int32_t kBlockTaps = kBlockTapSpan + 1;

int32_t FirstEntry(int32_t sizeIndex, int32_t channelIndex) {
  int32_t sizeRem = sizeIndex % kSizeRows;
  if (sizeRem < 0 || sizeRem > kLastSizeRow) sizeRem = 0;
  int32_t channelRem = channelIndex % kChannelHalves;
  if (channelRem < 0) channelRem = 1;
  return kHalfEntries * channelRem + kRowEntries * sizeRem;
}

inline float StageGain(int32_t stage) {
  return stage < kCombGainStages ? kCombGains[stage] : kCombSilentStageGain;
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

// Frames 0 .. count - 1 of a gain stage over a stretch of its ring in which frame k's taps are
// ring[k], ring[k + 2], .., ring[k + 8] and its slot is ring[k]. Frame k reads its taps before
// it writes ring[k], and no later frame of the stretch reads ring[k] again, so the loop is the
// stage of Process frame after frame, and the compiler may compute neighbouring frames at once.
static_assert(kBlockTapReach == 8 && kBlockTaps == 5, "GainStageStretch spells out the taps");
LIVEFX_VECTOR_CLONES void GainStageStretch(float* ring, const float* x, float* sums, float gain,
                                           int32_t count) {
  for (int32_t k = 0; k < count; ++k) {
    float sum = 0.0f;
    sum = sum + ring[k];
    sum = sum + ring[k + 2];
    sum = sum + ring[k + 4];
    sum = sum + ring[k + 6];
    sum = sum + ring[k + 8];
    const float t = sum / static_cast<float>(kBlockTaps) + x[k];
    ring[k] = RoundedProduct(gain * t, kCombFeedbackScale);
    sums[k] = sums[k] + t;
  }
}

// The frames (at most the taps' reach) whose taps straddle the end of the ring, from slot
// `slot` up to the last slot: their taps are gathered in position order, run as a stretch, and
// the values written are put back. No frame reads a slot that another of them writes.
void GainStageAcrossEnd(DelayLine& stage, uint32_t slot, const float* x, float* sums, float gain,
                        int32_t count) {
  float taps[2 * kBlockTapReach];
  for (int32_t i = 0; i < count + kBlockTapReach; ++i) {
    const uint32_t tap = slot + static_cast<uint32_t>(i);
    taps[i] = stage.samples[tap < stage.length ? tap : tap - stage.length];
  }
  GainStageStretch(taps, x, sums, gain, count);
  for (int32_t i = 0; i < count; ++i) stage.samples[slot + static_cast<uint32_t>(i)] = taps[i];
}

// One gain stage over `count` frames whose positions do not wrap at 2^32 within the taps' reach:
// stretches where the taps lie in one piece of the ring, and the few frames between them.
void GainStage(DelayLine& stage, const float* x, float* sums, float gain, int32_t count) {
  const uint32_t p = stage.position;
  const int64_t length = stage.length;
  for (int32_t k = 0; k < count;) {
    const int64_t slot = (p + static_cast<uint32_t>(k)) % stage.length;
    const int64_t whole = std::min<int64_t>(count - k, length - kBlockTapReach - slot);
    if (whole > 0) {
      const int32_t run = static_cast<int32_t>(whole);
      GainStageStretch(stage.samples + slot, x + k, sums + k, gain, run);
      k += run;
    } else {
      const int32_t run = static_cast<int32_t>(std::min<int64_t>(count - k, length - slot));
      GainStageAcrossEnd(stage, static_cast<uint32_t>(slot), x + k, sums + k, gain, run);
      k += run;
    }
  }
  stage.position = p + static_cast<uint32_t>(count);
}

// The silent stages and the result. The silent stages hold only zeros: their tap sum is +0,
// their term is 0 + x, and what they write is a zero with the sign of that term, which the
// product with 1.1 keeps, so it is formed in single precision. Half of x is formed in single
// precision too: x * 0.5 is exact in double, so rounding it to single is the one rounding that
// the single product makes.
LIVEFX_VECTOR_CLONES void FinishFrames(const float* x, const float* sums, float* written,
                                       float* out, int32_t count) {
  for (int32_t k = 0; k < count; ++k) {
    const float term = 0.0f + x[k];
    written[k] = kCombSilentStageGain * term;
    float s = sums[k];
    for (int32_t c = kCombGainStages; c < kCombReverbStages; ++c) s = s + term;
    s = s + x[k] * static_cast<float>(kHalf);
    out[k] = RoundedProduct(s, kCombOutputScale);
  }
}

// One chunk of the block path on objects whose positions do not wrap within the chunk's reach.
// Every operation and its order per frame is that of Process; the frames of a chunk go through
// one stage after the other, each stage's terms added into the frames' sums in stage order.
void ProcessChunk(DelayLine* stages, const float* x, float* out, int32_t count, int32_t e) {
  float sums[kChunkFrames];
  for (int32_t k = 0; k < count; ++k) sums[k] = 0.0f;

  for (int32_t c = 0; c < kCombGainStages; ++c) {
    stages[c].length = kCombLengths[e + c];
    GainStage(stages[c], x, sums, kCombGains[c], count);
  }

  float written[kChunkFrames];
  FinishFrames(x, sums, written, out, count);
  for (int32_t c = kCombGainStages; c < kCombReverbStages; ++c) {
    DelayLine& stage = stages[c];
    stage.length = kCombLengths[e + c];
    WritePositions(stage, stage.position, static_cast<uint32_t>(count), written);
    stage.position += static_cast<uint32_t>(count);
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

void CombReverb::ProcessBlock(const float* x, float* out, int32_t count, int32_t channelIndex) {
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
