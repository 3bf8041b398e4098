#include "effects/echo.h"

#include <algorithm>

#include "effects/sample_guard.h"

DelayLine g_echoLeft;
DelayLine g_echoRight;

namespace {

// The value stored for an output sample: the product in double precision, rounded once.
inline float Feedback(float out) {
  return static_cast<float>(static_cast<double>(out) * kEchoFeedback);
}

void SetLengths(DelayLine& left, DelayLine& right) {
  right.length = kEchoDelayRight;
  left.length = kEchoDelayLeft;
}

// One channel of the echo over a whole block. A slot written at frame k is next read at frame
// k + length, so within a run of consecutive slots (never longer than the length) every read
// precedes the write that could change it, and the frames of a run are independent.
void EchoChannel(DelayLine& line, const StereoFrame* input, StereoFrame* output,
                 float StereoFrame::*channel, int32_t frameCount) {
  int32_t k = 0;
  while (k < frameCount) {
    const uint32_t slot = line.position % line.length;
    const uint64_t untilWrap = (uint64_t{1} << 32) - line.position;
    const int32_t run = static_cast<int32_t>(
        std::min<uint64_t>({static_cast<uint64_t>(frameCount - k), line.length - slot, untilWrap}));
    float* ring = line.samples + slot;
    for (int32_t j = 0; j < run; ++j) {
      const float out = ring[j] + StatefulInput(input[k + j].left);
      output[k + j].*channel = out;
      ring[j] = Feedback(out);
    }
    line.position += static_cast<uint32_t>(run);
    k += run;
  }
}

}  // namespace

void ProcessEcho(StereoFrame* output, const StereoFrame* input, int32_t frameCount) {
  ProcessEcho(g_echoLeft, g_echoRight, output, input, frameCount);
}

void ProcessEcho(DelayLine& left, DelayLine& right, StereoFrame* output, const StereoFrame* input,
                 int32_t frameCount) {
  SetLengths(left, right);
  EchoChannel(left, input, output, &StereoFrame::left, frameCount);
  EchoChannel(right, input, output, &StereoFrame::right, frameCount);
}

void ProcessEchoReference(DelayLine& left, DelayLine& right, StereoFrame* output,
                          const StereoFrame* input, int32_t frameCount) {
  SetLengths(left, right);
  for (int32_t k = 0; k < frameCount; ++k) {
    const float x = StatefulInput(input[k].left);
    const uint32_t iL = left.position % left.length;
    output[k].left = left.samples[iL] + x;
    const uint32_t iR = right.position % right.length;
    output[k].right = right.samples[iR] + x;
    left.samples[iL] = Feedback(output[k].left);
    left.position += 1;
    right.samples[iR] = Feedback(output[k].right);
    right.position += 1;
  }
}
