#include "effects/comb_reverb.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

#include "effects/comb_reverb_forms.h"
#include "effects/float_flag_watch.h"
#include "effects/remainder.h"
#include "effects/sample_guard.h"
#include "effects/sample_rate.h"
#include "effects/stage_arithmetic.h"
#include "effects/stream_format.h"
#include "effects/vector_clones.h"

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
static_assert(kBlockTaps == kStageTaps, "the stage forms average five taps");
// The shortest gain stage of the block path (size index kReverbSizeIndex, either channel).
constexpr uint32_t kShortestBlockGainStage = [] {
  uint32_t shortest = kCombLengths[0];
  for (int32_t half : {0, kHalfEntries}) {
    for (int32_t c = 0; c < kCombGainStages; ++c) {
      shortest = std::min(shortest, kCombLengths[half + kRowEntries * kReverbSizeIndex + c]);
    }
  }
  return shortest;
}();
// A slot written at one frame is read again only the stage's length minus the taps' reach
// frames later: never within a chunk. At kSampleRate a live block is one chunk; at lower rates
// the stages are shorter and so are the chunks (ProcessBlockIn).
static_assert(kChunkFrames < int64_t{kShortestBlockGainStage} - kBlockTapReach,
              "at the stream's rate, no frame of a live block reads what it wrote");
// Below this length a ring is shorter than a gathered piece and its reach: the block path
// takes the stages frame by frame then (a rate of a few hundred Hz).
constexpr uint32_t kShortestBlockStage = 2 * kBlockTapReach + 1;
static_assert(DelayAtRate(*std::max_element(std::begin(kCombLengths), std::end(kCombLengths)),
                          kHighestSampleRate) <= kDelayLineCapacity,
              "every stage holds its length at every rate that the effects take");
// A one-pass stretch runs in pieces of this many frames, each in the form that its values call
// for, checked just before it runs, so that it comes from the cache for the run. The fused
// written value keeps a copy of the slots a chunk overwrites; the copy's four rows lie a little
// more than a chunk apart, so that they do not sit a multiple of 4 KB from each other.
constexpr int32_t kPiece = 256;
constexpr int32_t kBackupStride = kChunkFrames + 16;

// The stages' lengths at kSampleRate as divisors: a chunk finds its slots without a division.
constexpr auto kCombDivisors = [] {
  std::array<Divisor, std::size(kCombLengths)> divisors{};
  for (size_t i = 0; i < divisors.size(); ++i) divisors[i] = DivisorOf(kCombLengths[i]);
  return divisors;
}();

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
    const uint32_t length = DelayAtRate(kCombLengths[e + c], sampleRate);
    if (stage.length != length && stage.length != 0) lengthsVaried = true;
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
    stage.samples[p % length] = StoredSample(RoundedProduct(v, kCombFeedbackScale));
    stage.position = p + 1;
    s = s + t;
  }
  s = s + half;
  return RoundedProduct(s, kCombOutputScale);
}

namespace {

// Which forms a run of the block path may take (effects/comb_reverb_forms.h): the tiny one on the
// pieces where it applies, and fused multiply-adds where the processor has them.
struct RunForms {
  bool tiny;
  bool fused;
};

static_assert(kBlockTapReach == 8 && kBlockTaps == 5, "GainStageFrame spells out the taps");

// The silent stages hold only zeros: their tap sum is +0 and their term is 0 + x, which is x
// except that -0 becomes +0. The gain stages take x in that form too (GainStageFrame).
[[gnu::always_inline]] inline float SilentStagesTerm(float x) {
  return 0.0f + x;
}

// One gain stage of frame k on a stretch of its ring where the taps are ring[k], ring[k + 2],
// .., ring[k + 8] and the slot is ring[k]; returns the stage term. The steps are those of
// Process, with the same bits and a shorter chain:
// - the tap sum starts from the first tap instead of +0 plus it. The two sums differ only where
//   every tap is a zero, and then only in its sign: the first gives -0 where the second gives
//   +0 (a sum that starts from +0 is never -0);
// - x comes in as `term`, SilentStagesTerm(x). So the term avg + x is the same for either zero
//   of the average, and never -0.
// The fused written value keeps the slot's old value in `backup`[k] before it writes the slot;
// the other takes no backup.
template <bool fused>
[[gnu::always_inline]] inline float GainStageFrame(float* ring, float* backup, int32_t k,
                                                   float term, float gain) {
  const float first = ring[k];
  float sum = first;
  sum = sum + ring[k + 2];
  sum = sum + ring[k + 4];
  sum = sum + ring[k + 6];
  sum = sum + ring[k + 8];
  const float t = TapAverageSingle(sum) + term;
  if constexpr (fused) {
    backup[k] = first;
    ring[k] = WrittenFused(GainProductSingle(gain, t));
  } else {
    ring[k] = RoundedProduct(GainProductSingle(gain, t), kCombFeedbackScale);
  }
  return t;
}

// The silent stages and the result. What a silent stage writes is the product of its term with
// the gain +0 and then 1.1: a zero with the sign of the term.
// The silent gain, +0, times a finite term: a zero with the term's sign, taken from its bits, so
// that no multiply meets a subnormal term.
static_assert(kCombSilentStageGain == 0.0f && !std::signbit(kCombSilentStageGain));
[[gnu::always_inline]] inline float SilentStageWritten(float term) {
  constexpr uint32_t kSign = 0x80000000u;
  return std::bit_cast<float>(std::bit_cast<uint32_t>(term) & kSign);
}
// x * 0.5 is exact in double, so the single product gives the bits of the double one rounded to
// single.
[[gnu::always_inline]] inline float FrameResult(float gainStageSum, float term, float x) {
  float s = gainStageSum;
  for (int32_t c = kCombGainStages; c < kCombReverbStages; ++c) s = s + term;
  s = s + x * static_cast<float>(kHalf);
  return RoundedProduct(s, kCombOutputScale);
}

static_assert(kCombGainStages == 4 && kCombReverbStages == 8,
              "AllStagesStretchBody spells out four gain stages and four silent ones");

// All eight stages of frames 0 .. count - 1 in one pass, on stretches where every gain stage's
// taps and every stage's slot lie in one piece of its ring: the silent stages' zeros are written
// straight into their rings. The pass is two loops, the gain stages and then the rest of each
// frame, as each loop's chain is short enough for the processor to keep several frames in
// flight. The first gain stage's term starts the frame's sum: +0 plus a term that is never -0
// is that term. `backup`: the fused written value's copy of the gain stages' slots, rows
// kBackupStride apart.
template <bool fused>
[[gnu::always_inline]] inline void AllStagesStretchBody(float* __restrict r0, float* __restrict r1,
                                                        float* __restrict r2, float* __restrict r3,
                                                        float* __restrict z0, float* __restrict z1,
                                                        float* __restrict z2, float* __restrict z3,
                                                        const float* __restrict x,
                                                        float* __restrict out, int32_t count,
                                                        float* __restrict backup = nullptr) {
  float* __restrict b0 = fused ? backup : nullptr;
  float* __restrict b1 = fused ? backup + kBackupStride : nullptr;
  float* __restrict b2 = fused ? backup + 2 * kBackupStride : nullptr;
  float* __restrict b3 = fused ? backup + 3 * kBackupStride : nullptr;
  float sums[kPiece];
  for (int32_t k = 0; k < count; ++k) {
    const float term = SilentStagesTerm(x[k]);
    float s = GainStageFrame<fused>(r0, b0, k, term, kCombGains[0]);
    s = s + GainStageFrame<fused>(r1, b1, k, term, kCombGains[1]);
    s = s + GainStageFrame<fused>(r2, b2, k, term, kCombGains[2]);
    s = s + GainStageFrame<fused>(r3, b3, k, term, kCombGains[3]);
    sums[k] = s;
  }
  for (int32_t k = 0; k < count; ++k) {
    const float xk = x[k];
    const float term = SilentStagesTerm(xk);
    const float zero = SilentStageWritten(term);
    z0[k] = zero;
    z1[k] = zero;
    z2[k] = zero;
    z3[k] = zero;
    out[k] = FrameResult(sums[k], term, xk);
  }
}

LIVEFX_VECTOR_CLONES void AllStagesStretchSingle(float* __restrict r0, float* __restrict r1,
                                                 float* __restrict r2, float* __restrict r3,
                                                 float* __restrict z0, float* __restrict z1,
                                                 float* __restrict z2, float* __restrict z3,
                                                 const float* __restrict x, float* __restrict out,
                                                 int32_t count) {
  AllStagesStretchBody<false>(r0, r1, r2, r3, z0, z1, z2, z3, x, out, count);
}

LIVEFX_FUSED_CLONES void AllStagesStretchFused(float* __restrict r0, float* __restrict r1,
                                               float* __restrict r2, float* __restrict r3,
                                               float* __restrict z0, float* __restrict z1,
                                               float* __restrict z2, float* __restrict z3,
                                               const float* __restrict x, float* __restrict out,
                                               int32_t count, float* __restrict backup) {
  AllStagesStretchBody<true>(r0, r1, r2, r3, z0, z1, z2, z3, x, out, count, backup);
}

// All eight stages of a stretch in the tiny form; only where TinyFormApplies. x is +0 throughout,
// so each silent stage writes +0, adds +0 to the sum, as does the half of x, and the sum of the
// gain stages' terms is never -0 (no term is): those additions change nothing and are left out.
// The tap sum starts from the first tap, not from +0 plus it: the two sums differ only in the
// sign of a zero, and StageTermTiny takes either zero to +0.
template <bool fused>
[[gnu::always_inline]] inline double TinyStageFrame(float* ring, int32_t k, double gainMagnitude) {
  float sum = ring[k];
  sum = sum + ring[k + 2];
  sum = sum + ring[k + 4];
  sum = sum + ring[k + 6];
  sum = sum + ring[k + 8];
  if constexpr (fused) {
    const double t = StageTermTinyFused(sum);
    ring[k] = WrittenTinyFused(gainMagnitude, -kCombFeedbackScale, t);
    return t;
  } else {
    const double t = StageTermTiny(sum);
    ring[k] = WrittenTiny(gainMagnitude, -kCombFeedbackScale, t);
    return t;
  }
}

template <bool fused>
[[gnu::always_inline]] inline void AllStagesStretchTinyBody(
    float* __restrict r0, float* __restrict r1, float* __restrict r2, float* __restrict r3,
    float* __restrict z0, float* __restrict z1, float* __restrict z2, float* __restrict z3,
    float* __restrict out, int32_t count) {
  static_assert(kCombGains[0] < 0 && kCombGains[1] < 0 && kCombGains[2] < 0 && kCombGains[3] < 0,
                "WrittenTiny takes negative gains");
  const double g0 = -WideGain(kCombGains[0]);
  const double g1 = -WideGain(kCombGains[1]);
  const double g2 = -WideGain(kCombGains[2]);
  const double g3 = -WideGain(kCombGains[3]);
  for (int32_t k = 0; k < count; ++k) {
    // The terms' sum in double is the float one: every partial sum is exact in both.
    double s = TinyStageFrame<fused>(r0, k, g0);
    s = s + TinyStageFrame<fused>(r1, k, g1);
    s = s + TinyStageFrame<fused>(r2, k, g2);
    s = s + TinyStageFrame<fused>(r3, k, g3);
    z0[k] = 0.0f;
    z1[k] = 0.0f;
    z2[k] = 0.0f;
    z3[k] = 0.0f;
    out[k] = static_cast<float>(s * kCombOutputScale);
  }
}

LIVEFX_VECTOR_CLONES void AllStagesStretchTiny(float* __restrict r0, float* __restrict r1,
                                               float* __restrict r2, float* __restrict r3,
                                               float* __restrict z0, float* __restrict z1,
                                               float* __restrict z2, float* __restrict z3,
                                               float* __restrict out, int32_t count) {
  AllStagesStretchTinyBody<false>(r0, r1, r2, r3, z0, z1, z2, z3, out, count);
}

LIVEFX_FUSED_CLONES void AllStagesStretchTinyFused(float* __restrict r0, float* __restrict r1,
                                                   float* __restrict r2, float* __restrict r3,
                                                   float* __restrict z0, float* __restrict z1,
                                                   float* __restrict z2, float* __restrict z3,
                                                   float* __restrict out, int32_t count) {
  AllStagesStretchTinyBody<true>(r0, r1, r2, r3, z0, z1, z2, z3, out, count);
}

// Whether a piece of a one-pass stretch may take the tiny form: every x is +0 and every tap of
// the gain stages' rings lies below 2^-128 in magnitude, that is, has no bit set among the
// exponent's and the fraction's above kTinyTapLimitBits.
LIVEFX_VECTOR_CLONES bool TinyFormApplies(float* const* rings, const float* x, int32_t count) {
  // Most pieces of sound are told apart by their first sample; the rest of x is read only after
  // a +0.
  uint32_t xBits = std::bit_cast<uint32_t>(x[0]);
  if (xBits != 0) return false;
  for (int32_t k = 1; k < count; ++k) xBits |= std::bit_cast<uint32_t>(x[k]);
  if (xBits != 0) return false;
  const float* r0 = rings[0];
  const float* r1 = rings[1];
  const float* r2 = rings[2];
  const float* r3 = rings[3];
  uint32_t tapBits = 0;
  for (int32_t k = 0; k < count + kBlockTapReach; ++k) {
    tapBits |= std::bit_cast<uint32_t>(r0[k]) | std::bit_cast<uint32_t>(r1[k]) |
               std::bit_cast<uint32_t>(r2[k]) | std::bit_cast<uint32_t>(r3[k]);
  }
  constexpr uint32_t kAtOrAboveLimit = 0x7FFFFFFFu & ~(kTinyTapLimitBits - 1u);
  static_assert(std::has_single_bit(kTinyTapLimitBits));
  return (tapBits & kAtOrAboveLimit) == 0;
}

// How the pieces of one object's chunk run, and what they met. Where `forms.fused` holds, every
// piece keeps the gain stages' slots that it overwrites in `backup`, row c for stage c
// kBackupStride apart, at the piece's frame in the chunk, so that the whole chunk can be put
// back and run again in the plain form.
struct ChunkRun {
  RunForms forms;
  float* backup;
  bool ranFused = false;
};

// The slots that a piece not in the fused form overwrites, kept as the fused form keeps them.
void KeepSlots(float* const* r, float* backup, int32_t count) {
  for (int32_t c = 0; c < kCombGainStages; ++c)
    std::copy_n(r[c], count, backup + c * kBackupStride);
}

// A one-pass stretch, piece by piece in the form that its values call for: the tiny form where
// it applies (silence over subnormal rings), the fused or the plain single form elsewhere. The
// gain stages' rings[c][k] .. rings[c][k + 8] are frame k's taps and rings[c][k] its slot, the
// silent stages' rings[c][k] its slot; `at` is the stretch's first frame in the chunk.
void AllStagesStretch(ChunkRun& chunk, float* const* rings, const float* x, float* out,
                      int32_t count, int32_t at) {
  const RunForms forms = chunk.forms;
  for (int32_t k = 0; k < count;) {
    const int32_t run = std::min(count - k, kPiece);
    float* r[kCombReverbStages];
    for (int32_t c = 0; c < kCombReverbStages; ++c) r[c] = rings[c] + k;
    float* backup = forms.fused ? chunk.backup + at + k : nullptr;
    // Sound is told apart from silence by its first sample without a call.
    if (forms.tiny && std::bit_cast<uint32_t>(x[k]) == 0 && TinyFormApplies(r, x + k, run)) {
      if (forms.fused) {
        KeepSlots(r, backup, run);
        AllStagesStretchTinyFused(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], out + k, run);
      } else {
        AllStagesStretchTiny(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], out + k, run);
      }
    } else if (forms.fused) {
      AllStagesStretchFused(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], x + k, out + k, run,
                            backup);
      chunk.ranFused = true;
    } else {
      AllStagesStretchSingle(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], x + k, out + k, run);
    }
    k += run;
  }
}

// The `count` slots of a ring from `slot` on, continuing at slot 0 past its end; `count` is at
// most the ring's length. A loop of its own rather than library copies: `count` is a few frames.
void CopyFromSlots(const DelayLine& ring, uint32_t slot, int32_t count, float* to) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t at = slot + static_cast<uint32_t>(i);
    to[i] = ring.samples[at < ring.length ? at : at - ring.length];
  }
}
void CopyToSlots(DelayLine& ring, uint32_t slot, int32_t count, const float* from) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t at = slot + static_cast<uint32_t>(i);
    ring.samples[at < ring.length ? at : at - ring.length] = from[i];
  }
}

// At most kBlockTapReach frames, from the stages' slots `slot` on, where some rings' taps or
// slots continue past their ends: each gain stage's taps are gathered in position order, the
// stretch runs on them and on room for every stage's slots, and the values written are put back.
// No frame reads a slot that another of them writes (the piece and its reach are shorter than
// any ring), so the stretch does what the frames do in place. A silent stage's slots are only
// written.
void AllStagesAcrossEnds(ChunkRun& chunk, DelayLine* stages, const uint32_t* slot, const float* x,
                         float* out, int32_t count, int32_t at) {
  float gathered[kCombReverbStages][2 * kBlockTapReach];
  float* r[kCombReverbStages];
  for (int32_t c = 0; c < kCombReverbStages; ++c) r[c] = gathered[c];
  for (int32_t c = 0; c < kCombGainStages; ++c) {
    CopyFromSlots(stages[c], slot[c], count + kBlockTapReach, gathered[c]);
  }
  AllStagesStretch(chunk, r, x, out, count, at);
  for (int32_t c = 0; c < kCombReverbStages; ++c) {
    CopyToSlots(stages[c], slot[c], count, gathered[c]);
  }
}

// One chunk of the block path on an object whose positions do not wrap within the chunk's
// reach: one-pass stretches in place up to the next ring end, and the few frames whose taps
// cross a gain stage's ring end gathered. `slot`: each stage's position % length.
void ProcessChunk(ChunkRun& chunk, DelayLine* stages, const float* x, float* out, int32_t count,
                  const uint32_t* firstSlot) {
  static_assert(kChunkFrames >= kBlockTapReach);
  // The slot of each stage's current position, followed along without a remainder per piece:
  // the positions do not wrap at 2^32 within the chunk.
  uint32_t slot[kCombReverbStages];
  std::copy_n(firstSlot, kCombReverbStages, slot);
  for (int32_t k = 0; k < count;) {
    int64_t room = count - k;  // frames that every ring can take in one piece
    for (int32_t c = 0; c < kCombReverbStages; ++c) {
      const int64_t reach = c < kCombGainStages ? kBlockTapReach : 0;
      room = std::min(room, int64_t{stages[c].length} - slot[c] - reach);
    }
    int32_t run;
    if (room > 0) {
      run = static_cast<int32_t>(room);
      float* r[kCombReverbStages];
      for (int32_t c = 0; c < kCombReverbStages; ++c) r[c] = stages[c].samples + slot[c];
      AllStagesStretch(chunk, r, x + k, out + k, run, k);
    } else {
      // A gain stage's taps cross its end within the next kBlockTapReach frames: past those
      // frames, its slot has wrapped to the start.
      run = std::min(count - k, kBlockTapReach);
      AllStagesAcrossEnds(chunk, stages, slot, x + k, out + k, run, k);
    }
    for (int32_t c = 0; c < kCombReverbStages; ++c) {
      // A piece never takes a ring past its end, except one gathered across it, which is shorter
      // than any ring.
      slot[c] += static_cast<uint32_t>(run);
      if (slot[c] >= stages[c].length) slot[c] -= stages[c].length;
    }
    k += run;
  }
  for (int32_t c = 0; c < kCombReverbStages; ++c)
    stages[c].position += static_cast<uint32_t>(count);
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

// Whether a chunk of `count` frames is one piece of a one-pass stretch: no gain stage's taps and
// no stage's slot reach a ring's end.
bool InOneStretch(const DelayLine* stages, const uint32_t* slot, int32_t count) {
  if (count > kPiece) return false;
  bool within = true;
  for (int32_t c = 0; c < kCombReverbStages; ++c) {
    const int64_t reach = c < kCombGainStages ? kBlockTapReach : 0;
    within &= int64_t{slot[c]} + count + reach <= int64_t{stages[c].length};
  }
  return within;
}

// One object of a block-path call: its channel, where its results go, its stages' lengths, and
// whether it runs frame by frame (rings too short for the pieces).
struct BlockObject {
  CombReverb* reverb;
  int32_t channelIndex;
  float* out;
  uint32_t lengths[kCombReverbStages];
  const Divisor* divisors;  // the lengths as divisors at kSampleRate; null at other rates
  bool byFrame;
};

// Sets the stages' lengths for the block path; returns the longest chunk in which no frame reads
// a slot written in it, or kChunkFrames for an object that runs frame by frame.
int32_t PrepareObject(BlockObject& object) {
  CombReverb& reverb = *object.reverb;
  const int32_t e = FirstEntry(kReverbSizeIndex, object.channelIndex);
  if (reverb.sampleRate == 0 || reverb.sampleRate == static_cast<uint32_t>(kSampleRate)) {
    // The table's lengths themselves, whose shortest gain stage sets the chunk (kChunkFrames).
    object.divisors = &kCombDivisors[static_cast<size_t>(e)];
    object.byFrame = false;
    for (int32_t c = 0; c < kCombReverbStages; ++c) {
      DelayLine& stage = reverb.stages[c];
      const uint32_t length = kCombLengths[e + c];
      object.lengths[c] = length;
      if (stage.length != length) {
        if (stage.length != 0) reverb.lengthsVaried = true;
        stage.length = length;
      }
    }
    return kChunkFrames;
  }
  object.divisors = nullptr;
  uint32_t shortest = UINT32_MAX;
  uint32_t shortestGain = UINT32_MAX;
  for (int32_t c = 0; c < kCombReverbStages; ++c) {
    const uint32_t length = DelayAtRate(kCombLengths[e + c], reverb.sampleRate);
    object.lengths[c] = length;
    if (reverb.stages[c].length != length && reverb.stages[c].length != 0) {
      reverb.lengthsVaried = true;
    }
    shortest = std::min(shortest, length);
    if (c < kCombGainStages) shortestGain = std::min(shortestGain, length);
  }
  object.byFrame = shortest < kShortestBlockStage;
  if (object.byFrame) return kChunkFrames;
  for (int32_t c = 0; c < kCombReverbStages; ++c) reverb.stages[c].length = object.lengths[c];
  return static_cast<int32_t>(
      std::min<int64_t>(kChunkFrames, int64_t{shortestGain} - kBlockTapReach - 1));
}

void ProcessFramesByFrame(const BlockObject& object, const float* x, float* out, int32_t count) {
  for (int32_t k = 0; k < count; ++k) {
    out[k] = object.reverb->Process(x[k], kReverbSizeIndex, object.channelIndex, kReverbTapSpan);
  }
}

// One or two objects' block paths on the same input, chunk by chunk, in the forms that `forms`
// allows. The flags are read once per chunk for all the objects: a chunk that raised underflow
// after fused pieces gets back the slots its fused objects overwrote and runs again in the plain
// form (the fused written value has the bits of the plain one wherever the underflow flag stays
// clear); the chunks after it run plain, since the flag stays raised until the call ends.
template <int32_t kObjects>
void ProcessObjectsIn(RunForms forms, BlockObject (&objects)[kObjects], const float* x,
                      int32_t count) {
  FloatFlagWatch watch;
  int32_t chunkFrames = kChunkFrames;
  for (BlockObject& object : objects) chunkFrames = std::min(chunkFrames, PrepareObject(object));
  bool fusedMay = forms.fused;
  // The fused pieces' copies of the slots they overwrite; each stage's row a little longer than a
  // chunk, so that the rows do not sit a multiple of 4 KB from each other.
  float backup[kObjects][kCombGainStages * kBackupStride];
  for (int32_t done = 0; done < count;) {
    const int32_t chunk = std::min(count - done, chunkFrames);
    uint32_t first[kObjects][kCombReverbStages];
    uint32_t slot[kObjects][kCombReverbStages];
    bool chunked[kObjects];
    bool ranFused[kObjects];
    for (int32_t o = 0; o < kObjects; ++o) {
      const BlockObject& object = objects[o];
      DelayLine* stages = object.reverb->stages;
      for (int32_t c = 0; c < kCombReverbStages; ++c) first[o][c] = stages[c].position;
      // Once in about 27 hours of reverb the slot sequence jumps at the position wrap, so a
      // chunk may read what it has just written: such a chunk runs frame by frame.
      chunked[o] = !object.byFrame && !ReachWraps(stages, chunk);
      ranFused[o] = false;
      if (chunked[o]) {
        for (int32_t c = 0; c < kCombReverbStages; ++c) {
          slot[o][c] = object.divisors != nullptr ? Remainder(first[o][c], object.divisors[c])
                                                  : first[o][c] % object.lengths[c];
        }
        if (fusedMay && InOneStretch(stages, slot[o], chunk) &&
            std::bit_cast<uint32_t>(x[done]) != 0) {
          // The usual chunk of a short host block: one piece, no ring end within its reach, and
          // sound, which the tiny form never takes.
          float* r[kCombReverbStages];
          for (int32_t c = 0; c < kCombReverbStages; ++c) r[c] = stages[c].samples + slot[o][c];
          AllStagesStretchFused(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], x + done,
                                object.out + done, chunk, backup[o]);
          for (int32_t c = 0; c < kCombReverbStages; ++c) {
            stages[c].position += static_cast<uint32_t>(chunk);
          }
          ranFused[o] = true;
        } else {
          ChunkRun run{RunForms{forms.tiny, fusedMay}, backup[o]};
          ProcessChunk(run, stages, x + done, object.out + done, chunk, slot[o]);
          ranFused[o] = run.ranFused;
        }
      } else {
        ProcessFramesByFrame(object, x + done, object.out + done, chunk);
      }
    }
    RaisedFlags raised = watch.Check();
    if (raised.underflow) {
      bool again = false;
      for (int32_t o = 0; o < kObjects; ++o) {
        if (!ranFused[o]) continue;
        DelayLine* stages = objects[o].reverb->stages;
        for (int32_t c = 0; c < kCombGainStages; ++c) {
          CopyToSlots(stages[c], slot[o][c], chunk, backup[o] + c * kBackupStride);
        }
        for (int32_t c = 0; c < kCombReverbStages; ++c) stages[c].position = first[o][c];
        ChunkRun run{RunForms{forms.tiny, false}, nullptr};
        ProcessChunk(run, stages, x + done, objects[o].out + done, chunk, slot[o]);
        again = true;
      }
      if (again) raised = watch.Check();
      fusedMay = false;
    }
    // With finite inputs and rings, a value written is non-finite only after a result
    // overflowed. No frame of a chunk reads a slot written in it, so making the chunk's values
    // finite now gives the bits of storing them finite one by one.
    if (raised.overflow) {
      for (int32_t o = 0; o < kObjects; ++o) {
        for (int32_t c = 0; c < kCombGainStages; ++c) {
          ZeroNonFinitePositions(objects[o].reverb->stages[c], first[o][c],
                                 static_cast<uint32_t>(chunk));
        }
      }
      watch.ClearOverflow();
    }
    done += chunk;
  }
  watch.EndAtCheck();
}

RunForms ChosenForms() {
  return RunForms{true, FusedMultiplyAddInHardware()};
}

RunForms FormsOf(StageForms forms) {
  return RunForms{forms.tinyWhereItApplies, forms.fused && FusedMultiplyAddInHardware()};
}

void ProcessOne(RunForms forms, CombReverb& reverb, const float* x, float* out, int32_t count,
                int32_t channelIndex) {
  BlockObject objects[1] = {{&reverb, channelIndex, out, {}, nullptr, false}};
  ProcessObjectsIn(forms, objects, x, count);
}

void ProcessPair(RunForms forms, CombReverb& first, CombReverb& second, const float* x,
                 float* outFirst, float* outSecond, int32_t count) {
  BlockObject objects[2] = {{&first, 0, outFirst, {}, nullptr, false},
                            {&second, 1, outSecond, {}, nullptr, false}};
  ProcessObjectsIn(forms, objects, x, count);
}

}  // namespace

void CombReverb::ProcessBlock(const float* x, float* out, int32_t count, int32_t channelIndex) {
  ProcessOne(ChosenForms(), *this, x, out, count, channelIndex);
}

void ProcessReverbPair(CombReverb& channel0, CombReverb& channel1, const float* x, float* out0,
                       float* out1, int32_t count) {
  ProcessPair(ChosenForms(), channel0, channel1, x, out0, out1, count);
}

void ProcessBlockInForms(CombReverb& reverb, StageForms forms, const float* x, float* out,
                         int32_t count, int32_t channelIndex) {
  ProcessOne(FormsOf(forms), reverb, x, out, count, channelIndex);
}

void ProcessReverbPairInForms(CombReverb& channel0, CombReverb& channel1, StageForms forms,
                              const float* x, float* out0, float* out1, int32_t count) {
  ProcessPair(FormsOf(forms), channel0, channel1, x, out0, out1, count);
}

void ClearState(CombReverb& reverb) {
  if (reverb.lengthsVaried) {
    std::memset(static_cast<void*>(&reverb), 0, sizeof reverb);
    return;
  }
  for (DelayLine& stage : reverb.stages) ClearDelayLine(stage);
  reverb.sampleRate = 0;
}
