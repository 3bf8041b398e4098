#include "effects/comb_reverb.h"

#include <algorithm>
#include <array>
#include <bit>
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
// The same copy for one piece, where the pair runs as one (ProcessOnePiecePair).
constexpr int32_t kPieceBackupStride = kPiece + 16;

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

// What a silent stage adds to the sum: its taps' sum from +0 over a ring of zeros is +0, and so
// is their average, so the term is +0 + x: x, except that -0 becomes +0.
[[gnu::always_inline]] inline float SilentStagesTerm(float x) {
  return 0.0f + x;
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
    stage.position = p + 1;
    if (c >= kCombGainStages) {
      s = s + SilentStagesTerm(x);
      continue;
    }
    float sum = 0.0f;
    for (int64_t j = 0; j <= n; ++j) {
      const uint32_t offset = static_cast<uint32_t>(kCombTapStride) * static_cast<uint32_t>(j);
      sum = sum + stage.samples[(p + offset) % length];
    }
    const float avg = sum / static_cast<float>(m);
    const float t = avg + x;
    const float v = kCombGains[c] * t;
    stage.samples[p % length] = StoredSample(RoundedProduct(v, kCombFeedbackScale));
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

// The silent stages' terms and the result. x * 0.5 is exact in double, so the single product
// gives the bits of the double one rounded to single.
[[gnu::always_inline]] inline float FrameResult(float gainStageSum, float term, float x) {
  float s = gainStageSum;
  for (int32_t c = kCombGainStages; c < kCombReverbStages; ++c) s = s + term;
  s = s + x * static_cast<float>(kHalf);
  return RoundedProduct(s, kCombOutputScale);
}

static_assert(kCombGainStages == 4 && kCombReverbStages == 8,
              "AllStagesStretchBody spells out four gain stages and four silent ones");

// All eight stages of frames 0 .. count - 1 in one pass, on stretches where every gain stage's
// taps and slot lie in one piece of its ring. The pass is two loops, the gain stages and then the
// rest of each frame, as each loop's chain is short enough for the processor to keep several
// frames in flight. The first gain stage's term starts the frame's sum: +0 plus a term that is
// never -0 is that term. `backup`: the fused written value's copy of the gain stages' slots,
// rows `backupStride` apart.
template <bool fused>
[[gnu::always_inline]] inline void AllStagesStretchBody(float* __restrict r0, float* __restrict r1,
                                                        float* __restrict r2, float* __restrict r3,
                                                        const float* __restrict x,
                                                        float* __restrict out, int32_t count,
                                                        float* __restrict backup = nullptr,
                                                        int32_t backupStride = 0) {
  float* __restrict b0 = fused ? backup : nullptr;
  float* __restrict b1 = fused ? backup + backupStride : nullptr;
  float* __restrict b2 = fused ? backup + 2 * backupStride : nullptr;
  float* __restrict b3 = fused ? backup + 3 * backupStride : nullptr;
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
    out[k] = FrameResult(sums[k], SilentStagesTerm(xk), xk);
  }
}

LIVEFX_VECTOR_CLONES void AllStagesStretchSingle(float* __restrict r0, float* __restrict r1,
                                                 float* __restrict r2, float* __restrict r3,
                                                 const float* __restrict x, float* __restrict out,
                                                 int32_t count) {
  AllStagesStretchBody<false>(r0, r1, r2, r3, x, out, count);
}

LIVEFX_FUSED_CLONES void AllStagesStretchFused(float* __restrict r0, float* __restrict r1,
                                               float* __restrict r2, float* __restrict r3,
                                               const float* __restrict x, float* __restrict out,
                                               int32_t count, float* __restrict backup,
                                               int32_t backupStride) {
  AllStagesStretchBody<true>(r0, r1, r2, r3, x, out, count, backup, backupStride);
}

// All eight stages of a stretch in the tiny form; only where TinyFormApplies. x is +0 throughout,
// so each silent stage adds +0 to the sum, as does the half of x, and the sum of the gain
// stages' terms is never -0 (no term is): those additions change nothing and are left out.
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
[[gnu::always_inline]] inline void AllStagesStretchTinyBody(float* __restrict r0,
                                                            float* __restrict r1,
                                                            float* __restrict r2,
                                                            float* __restrict r3,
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
    out[k] = static_cast<float>(s * kCombOutputScale);
  }
}

LIVEFX_VECTOR_CLONES void AllStagesStretchTiny(float* __restrict r0, float* __restrict r1,
                                               float* __restrict r2, float* __restrict r3,
                                               float* __restrict out, int32_t count) {
  AllStagesStretchTinyBody<false>(r0, r1, r2, r3, out, count);
}

LIVEFX_FUSED_CLONES void AllStagesStretchTinyFused(float* __restrict r0, float* __restrict r1,
                                                   float* __restrict r2, float* __restrict r3,
                                                   float* __restrict out, int32_t count) {
  AllStagesStretchTinyBody<true>(r0, r1, r2, r3, out, count);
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

// One piece of a one-pass stretch, at most kPiece frames, in the form that its values call for:
// the tiny form where it applies (silence over subnormal rings), the fused or the plain single
// form elsewhere. The gain stages' r[c][k] .. r[c][k + 8] are frame k's taps and r[c][k] its
// slot; `at` is the piece's first frame in the chunk.
void AllStagesPiece(ChunkRun& chunk, float* const* r, const float* x, float* out, int32_t count,
                    int32_t at) {
  const RunForms forms = chunk.forms;
  float* backup = forms.fused ? chunk.backup + at : nullptr;
  // Sound is told apart from silence by its first sample without a call.
  if (forms.tiny && std::bit_cast<uint32_t>(x[0]) == 0 && TinyFormApplies(r, x, count)) {
    if (forms.fused) {
      KeepSlots(r, backup, count);
      AllStagesStretchTinyFused(r[0], r[1], r[2], r[3], out, count);
    } else {
      AllStagesStretchTiny(r[0], r[1], r[2], r[3], out, count);
    }
  } else if (forms.fused) {
    AllStagesStretchFused(r[0], r[1], r[2], r[3], x, out, count, backup, kBackupStride);
    chunk.ranFused = true;
  } else {
    AllStagesStretchSingle(r[0], r[1], r[2], r[3], x, out, count);
  }
}

// The `count` slots of a ring from `slot` on, continuing at slot 0 past its end; `count` is at
// most the ring's length.
void CopyFromSlots(const DelayLine& ring, uint32_t slot, int32_t count, float* to) {
  const int32_t beforeEnd = std::min(count, static_cast<int32_t>(ring.length - slot));
  std::copy_n(ring.samples + slot, beforeEnd, to);
  std::copy_n(ring.samples, count - beforeEnd, to + beforeEnd);
}
void CopyToSlots(DelayLine& ring, uint32_t slot, int32_t count, const float* from) {
  const int32_t beforeEnd = std::min(count, static_cast<int32_t>(ring.length - slot));
  std::copy_n(from, beforeEnd, ring.samples + slot);
  std::copy_n(from + beforeEnd, count - beforeEnd, ring.samples);
}

// The gain stages' slots that a fused run overwrote, back from its copy (rows `backupStride`
// apart): the state before the run, which then runs again in the plain form.
void PutBackSlots(DelayLine* stages, const uint32_t* slot, int32_t count, const float* backup,
                  int32_t backupStride) {
  for (int32_t c = 0; c < kCombGainStages; ++c)
    CopyToSlots(stages[c], slot[c], count, backup + c * backupStride);
}

// A piece runs on every gain stage's ring in place, except on a ring whose end falls within the
// piece's slots or their taps: that stage's taps are gathered in position order into a row of
// its own, the piece runs on the row, and the values written are put back. No frame reads a slot
// that another of them writes (the piece and its reach are shorter than any gain stage's ring,
// which bounds the chunk), so the piece does on the row what the frames do in place.
struct PieceRows {
  float rows[kCombGainStages][kPiece + kBlockTapReach];
};

// Where frame k of a piece reads its taps r[c][k] .. r[c][k + 8] and writes its slot r[c][k],
// for each gain stage c, for a piece of `count` frames from the slots `slot` on; returns the
// stages that run on their rows, bit c for stage c. `lengths`: the stages' lengths, from the
// call's own array rather than from each ring's far end. Most pieces cross no end: they take no
// branch per stage.
uint32_t PieceRings(DelayLine* stages, const uint32_t* lengths, const uint32_t* slot, int32_t count,
                    PieceRows& rows, float** r) {
  uint32_t onRows = 0;
  for (int32_t c = 0; c < kCombGainStages; ++c) {
    r[c] = stages[c].samples + slot[c];
    const bool acrossEnd = int64_t{slot[c]} + count + kBlockTapReach > int64_t{lengths[c]};
    onRows |= static_cast<uint32_t>(acrossEnd) << c;
  }
  if (onRows == 0) return 0;
  for (int32_t c = 0; c < kCombGainStages; ++c) {
    if ((onRows >> c & 1u) == 0) continue;
    r[c] = rows.rows[c];
    CopyFromSlots(stages[c], slot[c], count + kBlockTapReach, r[c]);
  }
  return onRows;
}

// The values that a piece wrote into the rows `onRows`, put into their rings.
void PutBackRows(DelayLine* stages, const uint32_t* slot, int32_t count, uint32_t onRows,
                 const PieceRows& rows) {
  for (int32_t c = 0; c < kCombGainStages; ++c) {
    if ((onRows >> c & 1u) != 0) CopyToSlots(stages[c], slot[c], count, rows.rows[c]);
  }
}

// Every stage's position moves on by `count` frames (back, for a negative count), the silent
// stages' with the others.
void AdvancePositions(DelayLine* stages, int32_t count) {
  for (int32_t c = 0; c < kCombReverbStages; ++c)
    stages[c].position += static_cast<uint32_t>(count);
}

// One chunk of the block path on an object whose positions do not wrap within the chunk's
// reach, piece by piece. `firstSlot`: each gain stage's position % length.
void ProcessChunk(ChunkRun& chunk, DelayLine* stages, const uint32_t* lengths, const float* x,
                  float* out, int32_t count, const uint32_t* firstSlot) {
  // The slot of each gain stage's current position, followed along without a remainder per
  // piece: the positions do not wrap at 2^32 within the chunk.
  uint32_t slot[kCombGainStages];
  std::copy_n(firstSlot, kCombGainStages, slot);
  PieceRows rows;
  for (int32_t k = 0; k < count;) {
    const int32_t run = std::min(count - k, kPiece);
    float* r[kCombGainStages];
    const uint32_t onRows = PieceRings(stages, lengths, slot, run, rows, r);
    AllStagesPiece(chunk, r, x + k, out + k, run, k);
    if (onRows != 0) PutBackRows(stages, slot, run, onRows, rows);
    for (int32_t c = 0; c < kCombGainStages; ++c) {
      // A piece is shorter than any gain stage's ring.
      slot[c] += static_cast<uint32_t>(run);
      if (slot[c] >= lengths[c]) slot[c] -= lengths[c];
    }
    k += run;
  }
  AdvancePositions(stages, count);
}

// Whether a gain stage's position wraps at 2^32 within the next `count` frames and their reach.
// The silent stages index no ring, so their wrap changes nothing.
bool ReachWraps(const DelayLine* stages, int32_t count) {
  for (int32_t c = 0; c < kCombGainStages; ++c) {
    if (uint64_t{stages[c].position} + static_cast<uint64_t>(count + kBlockTapReach) >
        (uint64_t{1} << 32)) {
      return true;
    }
  }
  return false;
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

// Whether the object runs at kSampleRate, where its lengths are the table's and have divisors.
bool AtStreamRate(const CombReverb& reverb) {
  return reverb.sampleRate == 0 || reverb.sampleRate == static_cast<uint32_t>(kSampleRate);
}

// The slot of a stage's position: by its divisor where it has one (at kSampleRate), else by a
// division.
uint32_t SlotOf(uint32_t position, uint32_t length, const Divisor* divisor) {
  return divisor != nullptr ? Remainder(position, *divisor) : position % length;
}

// Sets the stages' lengths for the block path; returns the longest chunk in which no frame reads
// a slot written in it, or kChunkFrames for an object that runs frame by frame.
int32_t PrepareObject(BlockObject& object) {
  CombReverb& reverb = *object.reverb;
  const int32_t e = FirstEntry(kReverbSizeIndex, object.channelIndex);
  if (AtStreamRate(reverb)) {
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
  uint32_t shortestGain = UINT32_MAX;
  for (int32_t c = 0; c < kCombReverbStages; ++c) {
    const uint32_t length = DelayAtRate(kCombLengths[e + c], reverb.sampleRate);
    object.lengths[c] = length;
    if (reverb.stages[c].length != length && reverb.stages[c].length != 0) {
      reverb.lengthsVaried = true;
    }
    if (c < kCombGainStages) shortestGain = std::min(shortestGain, length);
  }
  object.byFrame = shortestGain < kShortestBlockStage;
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
    uint32_t first[kObjects][kCombGainStages];
    uint32_t slot[kObjects][kCombGainStages];
    bool chunked[kObjects];
    bool ranFused[kObjects];
    for (int32_t o = 0; o < kObjects; ++o) {
      const BlockObject& object = objects[o];
      DelayLine* stages = object.reverb->stages;
      for (int32_t c = 0; c < kCombGainStages; ++c) first[o][c] = stages[c].position;
      // Once in about 27 hours of reverb the slot sequence jumps at the position wrap, so a
      // chunk may read what it has just written: such a chunk runs frame by frame.
      chunked[o] = !object.byFrame && !ReachWraps(stages, chunk);
      ranFused[o] = false;
      if (chunked[o]) {
        for (int32_t c = 0; c < kCombGainStages; ++c) {
          const Divisor* divisor = object.divisors != nullptr ? &object.divisors[c] : nullptr;
          slot[o][c] = SlotOf(first[o][c], object.lengths[c], divisor);
        }
        ChunkRun run{RunForms{forms.tiny, fusedMay}, backup[o]};
        ProcessChunk(run, stages, object.lengths, x + done, object.out + done, chunk, slot[o]);
        ranFused[o] = run.ranFused;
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
        PutBackSlots(stages, slot[o], chunk, backup[o], kBackupStride);
        AdvancePositions(stages, -chunk);
        ChunkRun run{RunForms{forms.tiny, false}, nullptr};
        ProcessChunk(run, stages, objects[o].lengths, x + done, objects[o].out + done, chunk,
                     slot[o]);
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

// The usual call of a plugin host's short blocks, run without the chunk loop's bookkeeping, which
// at 64-frame blocks costs the reverb a fifth of its time: both objects with their rate's lengths
// in place and longer than the piece and its reach, at most one piece, sound (which the tiny form
// never takes), no position wrap within the piece's reach, and the fused form. What the pair did
// with the call:
enum class OnePiece {
  kRan,     // the whole call, with the bits and state of ProcessObjectsIn
  kNotOne,  // nothing: the call is not such a call
  kPlain,   // the state as it was, though a watched flag came up: the call is to run again without
            // the fused form (the outputs hold values that the run overwrites)
};

// Where a piece of the object's next frames starts: each gain stage's position % length, and
// the length.
struct PieceStart {
  uint32_t slot[kCombGainStages];
  uint32_t length[kCombGainStages];
};

// Whether the object's next `count` frames run as one piece: its stages hold the lengths of its
// rate, each gain stage's longer than the piece and its reach, and no position wraps. Fills
// `start`, without a division at kSampleRate.
bool OnePieceStart(const CombReverb& reverb, int32_t channelIndex, int32_t count,
                   PieceStart& start) {
  if (ReachWraps(reverb.stages, count)) return false;
  const int32_t e = FirstEntry(kReverbSizeIndex, channelIndex);
  const Divisor* divisors = AtStreamRate(reverb) ? &kCombDivisors[static_cast<size_t>(e)] : nullptr;
  for (int32_t c = 0; c < kCombReverbStages; ++c) {
    const DelayLine& stage = reverb.stages[c];
    const uint32_t length = DelayAtRate(kCombLengths[e + c], reverb.sampleRate);
    if (stage.length != length) return false;
    if (c >= kCombGainStages) continue;
    if (int64_t{count} + kBlockTapReach >= int64_t{length}) return false;
    start.length[c] = length;
    start.slot[c] = SlotOf(stage.position, length, divisors != nullptr ? &divisors[c] : nullptr);
  }
  return true;
}

// A piece's values are checked by the flags once for both objects. Where one came up, the gain
// stages' slots go back to what they held, and the positions have not moved yet: the call then
// runs as if this had not run.
OnePiece ProcessOnePiecePair(CombReverb& first, CombReverb& second, const float* x, float* outFirst,
                             float* outSecond, int32_t count) {
  if (count <= 0 || count > kPiece || std::bit_cast<uint32_t>(x[0]) == 0) return OnePiece::kNotOne;
  CombReverb* const objects[2] = {&first, &second};
  float* const outs[2] = {outFirst, outSecond};
  PieceStart start[2];
  for (int32_t o = 0; o < 2; ++o) {
    if (!OnePieceStart(*objects[o], o, count, start[o])) return OnePiece::kNotOne;
  }
  float backup[2][kCombGainStages * kPieceBackupStride];
  PieceRows rows;
  FloatFlagWatch watch;
  for (int32_t o = 0; o < 2; ++o) {
    DelayLine* stages = objects[o]->stages;
    const uint32_t* slot = start[o].slot;
    float* r[kCombGainStages];
    const uint32_t onRows = PieceRings(stages, start[o].length, slot, count, rows, r);
    AllStagesStretchFused(r[0], r[1], r[2], r[3], x, outs[o], count, backup[o], kPieceBackupStride);
    if (onRows != 0) PutBackRows(stages, slot, count, onRows, rows);
  }
  const RaisedFlags raised = watch.Check();
  watch.EndAtCheck();
  if (raised.underflow || raised.overflow) {
    for (int32_t o = 0; o < 2; ++o) {
      PutBackSlots(objects[o]->stages, start[o].slot, count, backup[o], kPieceBackupStride);
    }
    return OnePiece::kPlain;
  }
  for (CombReverb* reverb : objects) AdvancePositions(reverb->stages, count);
  return OnePiece::kRan;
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
  if (forms.fused) {
    const OnePiece onePiece = ProcessOnePiecePair(first, second, x, outFirst, outSecond, count);
    if (onePiece == OnePiece::kRan) return;
    // The fused form gives the plain form's bits wherever no flag comes up, so the plain form
    // gives the bits that ProcessObjectsIn would give.
    if (onePiece == OnePiece::kPlain) forms.fused = false;
  }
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

void ProcessReverbPairInForms(CombReverb& channel0, CombReverb& channel1, StageForms forms,
                              const float* x, float* out0, float* out1, int32_t count) {
  ProcessPair(FormsOf(forms), channel0, channel1, x, out0, out1, count);
}

void ClearState(CombReverb& reverb) {
  if (reverb.lengthsVaried) {
    std::memset(static_cast<void*>(&reverb), 0, sizeof reverb);
    return;
  }
  for (int32_t c = 0; c < kCombGainStages; ++c) ClearDelayLine(reverb.stages[c]);
  // The silent stages' rings were never written.
  for (int32_t c = kCombGainStages; c < kCombReverbStages; ++c) {
    reverb.stages[c].length = 0;
    reverb.stages[c].position = 0;
  }
  reverb.sampleRate = 0;
}

void PrefaultState(CombReverb& reverb, int32_t channelIndex) {
  const int32_t e = FirstEntry(kReverbSizeIndex, channelIndex);
  for (int32_t c = 0; c < kCombReverbStages; ++c) {
    // The silent stages' rings are never written, only their positions.
    const uint32_t written =
        c < kCombGainStages ? DelayAtRate(kCombLengths[e + c], reverb.sampleRate) : 0;
    PrefaultDelayLine(reverb.stages[c], written);
  }
}
