#include "effects/echo.h"

#include <algorithm>

#include "effects/float_flag_watch.h"
#include "effects/frame_layout.h"
#include "effects/remainder.h"
#include "effects/sample_guard.h"
#include "effects/sample_rate.h"
#include "effects/vector_clones.h"

namespace {

// The value stored for an output sample: the product in double precision, rounded once.
inline float Feedback(float out) {
  return static_cast<float>(static_cast<double>(out) * kEchoFeedback);
}

static_assert(DelayAtRate(kEchoDelayLeft, kHighestSampleRate) <= kDelayLineCapacity &&
                  DelayAtRate(kEchoDelayRight, kHighestSampleRate) <= kDelayLineCapacity,
              "the echo's lines hold their delays at every rate that the effects take");
static_assert(DelayAtRate(kEchoDelayLeft, kHighestSampleRate + 1) > kDelayLineCapacity,
              "kHighestSampleRate is the highest rate at which they do");

constexpr Divisor kEchoDivisorLeft = DivisorOf(kEchoDelayLeft);
constexpr Divisor kEchoDivisorRight = DivisorOf(kEchoDelayRight);

// The slot of a line's position; at kSampleRate without a division.
uint32_t SlotOf(const DelayLine& line, bool baseRate, Divisor divisor) {
  return baseRate ? Remainder(line.position, divisor) : line.position % line.length;
}

void SetLengths(DelayLine& left, DelayLine& right, uint32_t sampleRate) {
  right.length = DelayAtRate(kEchoDelayRight, sampleRate);
  left.length = DelayAtRate(kEchoDelayLeft, sampleRate);
}

// The frames of a run in which each line's slots are consecutive. A slot written at frame k is
// next read at frame k + length, so within a run (never longer than a length) every read
// precedes the write that could change it, and the frames of a run are independent. Each frame's
// input is read before its output is written, so an output may be the input's buffer.
template <typename Frames>
[[gnu::always_inline]] inline void EchoRunBody(float* ringLeft, float* ringRight,
                                               const Frames& frames, int32_t run) {
  for (int32_t j = 0; j < run; ++j) {
    const float x = StatefulInput(frames.InputLeft(j));
    const float left = ringLeft[j] + x;
    const float right = ringRight[j] + x;
    frames.Write(j, left, right);
    ringLeft[j] = Feedback(left);
    ringRight[j] = Feedback(right);
  }
}

LIVEFX_VECTOR_CLONES void EchoRun(float* ringLeft, float* ringRight,
                                  const InterleavedFrames& frames, int32_t run) {
  EchoRunBody(ringLeft, ringRight, frames, run);
}
LIVEFX_VECTOR_CLONES void EchoRun(float* ringLeft, float* ringRight, const PlanarChannels& frames,
                                  int32_t run) {
  EchoRunBody(ringLeft, ringRight, frames, run);
}

// How many frames from `slot`, the line's position % length, on have consecutive slots: up to
// the end of the ring or the wrap of the position at 2^32.
uint64_t ConsecutiveSlots(const DelayLine& line, uint32_t slot) {
  const uint64_t untilWrap = (uint64_t{1} << 32) - line.position;
  return std::min<uint64_t>(line.length - slot, untilWrap);
}

// The block path in runs of the ring, with the flags read once per run and not again at the end;
// inlined into each entry point with its layout (effects/frame_layout.h).
template <typename Frames>
[[gnu::always_inline]] inline void EchoBlockIn(DelayLine& left, DelayLine& right,
                                               const Frames& frames, int32_t frameCount,
                                               uint32_t sampleRate) {
  SetLengths(left, right, sampleRate);
  const bool baseRate = sampleRate == 0 || sampleRate == static_cast<uint32_t>(kSampleRate);
  FloatFlagWatch watch;
  for (int32_t k = 0; k < frameCount;) {
    const uint32_t slotLeft = SlotOf(left, baseRate, kEchoDivisorLeft);
    const uint32_t slotRight = SlotOf(right, baseRate, kEchoDivisorRight);
    const int32_t run = static_cast<int32_t>(
        std::min<uint64_t>({static_cast<uint64_t>(frameCount - k), ConsecutiveSlots(left, slotLeft),
                            ConsecutiveSlots(right, slotRight)}));
    EchoRun(left.samples + slotLeft, right.samples + slotRight, frames.From(k), run);
    // With a finite input and lines, a value written is non-finite only after an output
    // overflowed; no frame of a run reads a slot written in it, so making the run's values
    // finite now gives the bits of storing them finite one by one.
    if (watch.Check().overflow) {
      ZeroNonFinitePositions(left, left.position, static_cast<uint32_t>(run));
      ZeroNonFinitePositions(right, right.position, static_cast<uint32_t>(run));
      watch.ClearOverflow();
    }
    left.position += static_cast<uint32_t>(run);
    right.position += static_cast<uint32_t>(run);
    k += run;
  }
  watch.EndAtCheck();
}

}  // namespace

void ProcessEchoBlock(DelayLine& left, DelayLine& right, StereoFrame* output,
                      const StereoFrame* input, int32_t frameCount, uint32_t sampleRate) {
  EchoBlockIn(left, right, InterleavedFrames{output, input}, frameCount, sampleRate);
}

void ProcessEchoPlanar(DelayLine& left, DelayLine& right, float* outLeft, float* outRight,
                       const float* inLeft, int32_t frameCount, uint32_t sampleRate) {
  EchoBlockIn(left, right, PlanarChannels{outLeft, outRight, inLeft}, frameCount, sampleRate);
}

void ProcessEchoByFrame(DelayLine& left, DelayLine& right, StereoFrame* output,
                        const StereoFrame* input, int32_t frameCount, uint32_t sampleRate) {
  SetLengths(left, right, sampleRate);
  for (int32_t k = 0; k < frameCount; ++k) {
    const float x = StatefulInput(input[k].left);
    const uint32_t iL = left.position % left.length;
    output[k].left = left.samples[iL] + x;
    const uint32_t iR = right.position % right.length;
    output[k].right = right.samples[iR] + x;
    left.samples[iL] = StoredSample(Feedback(output[k].left));
    left.position += 1;
    right.samples[iR] = StoredSample(Feedback(output[k].right));
    right.position += 1;
  }
}

void PrefaultState(EchoState& state) {
  PrefaultDelayLine(state.left, DelayAtRate(kEchoDelayLeft, state.sampleRate));
  PrefaultDelayLine(state.right, DelayAtRate(kEchoDelayRight, state.sampleRate));
}
