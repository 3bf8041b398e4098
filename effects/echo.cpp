#include "effects/echo.h"

#include <algorithm>

#include "effects/float_flag_watch.h"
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

void SetLengths(DelayLine& left, DelayLine& right, uint32_t sampleRate) {
  right.length = DelayAtRate(kEchoDelayRight, sampleRate);
  left.length = DelayAtRate(kEchoDelayLeft, sampleRate);
}

// The frames of a run in which each line's slots are consecutive. A slot written at frame k is
// next read at frame k + length, so within a run (never longer than a length) every read
// precedes the write that could change it, and the frames of a run are independent.
LIVEFX_VECTOR_CLONES void EchoRun(float* ringLeft, float* ringRight, const StereoFrame* input,
                                  StereoFrame* output, int32_t run) {
  for (int32_t j = 0; j < run; ++j) {
    const float x = StatefulInput(input[j].left);
    const float left = ringLeft[j] + x;
    const float right = ringRight[j] + x;
    output[j].left = left;
    output[j].right = right;
    ringLeft[j] = Feedback(left);
    ringRight[j] = Feedback(right);
  }
}

// How many frames from the line's position on have consecutive slots: up to the end of the
// ring or the wrap of the position at 2^32.
uint64_t ConsecutiveSlots(const DelayLine& line) {
  const uint64_t untilWrap = (uint64_t{1} << 32) - line.position;
  return std::min<uint64_t>(line.length - line.position % line.length, untilWrap);
}

}  // namespace

void ProcessEchoBlock(DelayLine& left, DelayLine& right, StereoFrame* output,
                      const StereoFrame* input, int32_t frameCount, uint32_t sampleRate) {
  SetLengths(left, right, sampleRate);
  FloatFlagWatch watch;
  for (int32_t k = 0; k < frameCount;) {
    const int32_t run = static_cast<int32_t>(std::min<uint64_t>(
        {static_cast<uint64_t>(frameCount - k), ConsecutiveSlots(left), ConsecutiveSlots(right)}));
    float* ringLeft = left.samples + left.position % left.length;
    float* ringRight = right.samples + right.position % right.length;
    EchoRun(ringLeft, ringRight, input + k, output + k, run);
    // With a finite input and lines, a value written is non-finite only after an output
    // overflowed; no frame of a run reads a slot written in it, so making the run's values
    // finite now gives the bits of storing them finite one by one.
    if (watch.TakeOverflow()) {
      ZeroNonFinitePositions(left, left.position, static_cast<uint32_t>(run));
      ZeroNonFinitePositions(right, right.position, static_cast<uint32_t>(run));
    }
    left.position += static_cast<uint32_t>(run);
    right.position += static_cast<uint32_t>(run);
    k += run;
  }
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
