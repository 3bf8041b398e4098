#include "effects/block_processor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "effects/echo.h"
#include "effects/effect_table.h"
#include "effects/readout_queue.h"
#include "effects/sample_guard.h"
#include "effects/stage_arithmetic.h"
#include "effects/vector_clones.h"

std::atomic<int32_t> g_effectMode{Reverb};

namespace {

// The frames whose reverb inputs and results are kept on the stack at a time; a live block is
// one chunk.
constexpr int32_t kReverbChunk = kBlockFrames;

inline float ReverbInput(float left) {
  return static_cast<float>(static_cast<double>(StatefulInput(left)) * kReverbInputGain);
}

inline float WithDry(float wet, double dry) {
  return static_cast<float>(static_cast<double>(wet) + dry);
}

// Both outputs are the left input, copied as bits so that even a signalling NaN passes
// unchanged.
LIVEFX_VECTOR_CLONES void CopyLeft(StereoFrame* output, const StereoFrame* input,
                                   int32_t frameCount) {
  for (int32_t k = 0; k < frameCount; ++k) {
    uint32_t bits;
    std::memcpy(&bits, &input[k].left, sizeof bits);
    std::memcpy(&output[k].left, &bits, sizeof bits);
    std::memcpy(&output[k].right, &bits, sizeof bits);
  }
}

// The reverb's input samples of a block, as ReverbInput forms them: the product in double, where
// a subnormal sample costs no more than any other (the single product gives the same bits, but
// takes a microcode assist on a subnormal sample on many processors). Returns whether s * 0.5 is
// a float for every s: no s is a nonzero below 2^-125 in magnitude (a subnormal, or a normal
// whose half would be one).
LIVEFX_VECTOR_CLONES bool ReverbInputs(const StereoFrame* input, float* s, int32_t n) {
  constexpr uint32_t kMagnitude = 0x7FFFFFFFu;
  constexpr uint32_t kSmallestWithFloatHalf = 0x01000000u;             // 2^-125
  const double gain = WideGain(static_cast<float>(kReverbInputGain));  // kept a double product
  uint32_t tiny = 0;
  for (int32_t k = 0; k < n; ++k) {
    s[k] = static_cast<float>(static_cast<double>(StatefulInput(input[k].left)) * gain);
    const uint32_t magnitude = std::bit_cast<uint32_t>(s[k]) & kMagnitude;
    tiny |= magnitude != 0 && magnitude < kSmallestWithFloatHalf ? 1u : 0u;
  }
  return tiny == 0;
}

LIVEFX_VECTOR_CLONES void MixDry(const float* s, const float* wetLeft, const float* wetRight,
                                 StereoFrame* output, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    const double dry = static_cast<double>(s[k]) * kReverbDryGain;
    output[k].left = WithDry(wetLeft[k], dry);
    output[k].right = WithDry(wetRight[k], dry);
  }
}

// The same where every dry term is a float (s * 0.5 exact in single: s is zero or at least
// 2^-125 in magnitude). The sum of two floats rounded to double and then to single is the sum
// rounded to single once (double has more than twice single's precision, plus two bits), so the
// mix needs no double arithmetic.
LIVEFX_VECTOR_CLONES void MixFloatDry(const float* s, const float* wetLeft, const float* wetRight,
                                      StereoFrame* output, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    const float dry = s[k] * static_cast<float>(kReverbDryGain);
    output[k].left = wetLeft[k] + dry;
    output[k].right = wetRight[k] + dry;
  }
}

}  // namespace

void ReverbBlock(const EffectState& state, StereoFrame* output, const StereoFrame* input,
                 int32_t frameCount) {
  float s[kReverbChunk];
  float wetLeft[kReverbChunk];
  float wetRight[kReverbChunk];
  for (int32_t done = 0; done < frameCount;) {
    const int32_t n = std::min(frameCount - done, kReverbChunk);
    const bool dryTermsAreFloats = ReverbInputs(input + done, s, n);
    state.reverbLeft->ProcessBlock(s, wetLeft, n, 0);
    state.reverbRight->ProcessBlock(s, wetRight, n, 1);
    if (dryTermsAreFloats) {
      MixFloatDry(s, wetLeft, wetRight, output + done, n);
    } else {
      MixDry(s, wetLeft, wetRight, output + done, n);
    }
    done += n;
  }
}

void ReverbByFrame(const EffectState& state, StereoFrame* output, const StereoFrame* input,
                   int32_t frameCount) {
  for (int32_t k = 0; k < frameCount; ++k) {
    const float s = ReverbInput(input[k].left);
    const double dry = static_cast<double>(s) * kReverbDryGain;
    const float wL = state.reverbLeft->Process(s, kReverbSizeIndex, 0, kReverbTapSpan);
    output[k].left = WithDry(wL, dry);
    const float wR = state.reverbRight->Process(s, kReverbSizeIndex, 1, kReverbTapSpan);
    output[k].right = WithDry(wR, dry);
  }
}

void DelayBlock(const EffectState& state, StereoFrame* output, const StereoFrame* input,
                int32_t frameCount) {
  ProcessEchoBlock(*state.echoLeft, *state.echoRight, output, input, frameCount);
}

void DelayByFrame(const EffectState& state, StereoFrame* output, const StereoFrame* input,
                  int32_t frameCount) {
  ProcessEchoByFrame(*state.echoLeft, *state.echoRight, output, input, frameCount);
}

void NormalCopy(const EffectState&, StereoFrame* output, const StereoFrame* input,
                int32_t frameCount) {
  CopyLeft(output, input, frameCount);
}

EffectState GlobalEffectState() {
  return EffectState{&g_echoLeft, &g_echoRight, &g_reverbLeft, &g_reverbRight};
}

void RunEffectBlock(int32_t mode, const EffectState& state, StereoFrame* output,
                    const StereoFrame* input, int32_t frameCount) {
  if (const EffectEntry* effect = FindEffect(mode)) effect->block(state, output, input, frameCount);
}

void RunEffectByFrame(int32_t mode, const EffectState& state, StereoFrame* output,
                      const StereoFrame* input, int32_t frameCount) {
  if (const EffectEntry* effect = FindEffect(mode)) {
    effect->byFrame(state, output, input, frameCount);
  }
}

void ProcessBlock(void* output, const void* input, uint32_t byteCount) {
  const int32_t frameCount = static_cast<int32_t>(byteCount / kFrameBytes);
  auto* out = static_cast<StereoFrame*>(output);
  const auto* in = static_cast<const StereoFrame*>(input);
  const int32_t mode = g_effectMode.load(std::memory_order_relaxed);
  RunEffectBlock(mode, GlobalEffectState(), out, in, frameCount);
  // A line that the console cannot take now is dropped: the sound never waits for it.
  if (frameCount > 0) g_readoutQueue.Push(out[0]);
}

void WriteReadout(std::FILE* stream, const StereoFrame& frame) {
  const double a = static_cast<double>(std::fabs(frame.left));
  const double b = static_cast<double>(std::fabs(frame.right));
  std::fprintf(stream, kReadoutFormat, a, b);
}

void WriteReadoutLine(std::FILE* stream, const StereoFrame& frame) {
  const double a = static_cast<double>(std::fabs(frame.left));
  const double b = static_cast<double>(std::fabs(frame.right));
  std::fprintf(stream, "%3.4f %3.4f\n", a, b);
}
