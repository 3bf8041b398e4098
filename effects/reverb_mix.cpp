#include "effects/reverb_mix.h"

#include <algorithm>
#include <bit>

#include "effects/comb_reverb_forms.h"
#include "effects/frame_layout.h"
#include "effects/sample_guard.h"
#include "effects/stage_arithmetic.h"
#include "effects/vector_clones.h"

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

// The reverb's input samples of a block, as ReverbInput forms them: the product in double, where
// a subnormal sample costs no more than any other (the single product gives the same bits, but
// takes a microcode assist on a subnormal sample on many processors). Returns whether s * 0.5 is
// a float for every s: no s is a nonzero below 2^-125 in magnitude (a subnormal, or a normal
// whose half would be one).
template <typename Frames>
[[gnu::always_inline]] inline bool ReverbInputsBody(const Frames& frames, float* s, int32_t n) {
  constexpr uint32_t kMagnitude = 0x7FFFFFFFu;
  constexpr uint32_t kSmallestWithFloatHalf = 0x01000000u;             // 2^-125
  const double gain = WideGain(static_cast<float>(kReverbInputGain));  // kept a double product
  uint32_t tiny = 0;
  for (int32_t k = 0; k < n; ++k) {
    s[k] = static_cast<float>(static_cast<double>(StatefulInput(frames.InputLeft(k))) * gain);
    const uint32_t magnitude = std::bit_cast<uint32_t>(s[k]) & kMagnitude;
    tiny |= magnitude != 0 && magnitude < kSmallestWithFloatHalf ? 1u : 0u;
  }
  return tiny == 0;
}

template <typename Frames>
[[gnu::always_inline]] inline void MixDryBody(const float* s, const float* wetLeft,
                                              const float* wetRight, const Frames& frames,
                                              int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    const double dry = static_cast<double>(s[k]) * kReverbDryGain;
    frames.Write(k, WithDry(wetLeft[k], dry), WithDry(wetRight[k], dry));
  }
}

// The same where every dry term is a float (s * 0.5 exact in single: s is zero or at least
// 2^-125 in magnitude). The sum of two floats rounded to double and then to single is the sum
// rounded to single once (double has more than twice single's precision, plus two bits), so the
// mix needs no double arithmetic.
template <typename Frames>
[[gnu::always_inline]] inline void MixFloatDryBody(const float* s, const float* wetLeft,
                                                   const float* wetRight, const Frames& frames,
                                                   int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    const float dry = s[k] * static_cast<float>(kReverbDryGain);
    frames.Write(k, wetLeft[k] + dry, wetRight[k] + dry);
  }
}

// The frame loops for each layout, built for each vector unit.
LIVEFX_VECTOR_CLONES bool ReverbInputs(const InterleavedFrames& frames, float* s, int32_t n) {
  return ReverbInputsBody(frames, s, n);
}
LIVEFX_VECTOR_CLONES bool ReverbInputs(const PlanarChannels& frames, float* s, int32_t n) {
  return ReverbInputsBody(frames, s, n);
}
LIVEFX_VECTOR_CLONES void MixDry(const float* s, const float* wetLeft, const float* wetRight,
                                 const InterleavedFrames& frames, int32_t n) {
  MixDryBody(s, wetLeft, wetRight, frames, n);
}
LIVEFX_VECTOR_CLONES void MixDry(const float* s, const float* wetLeft, const float* wetRight,
                                 const PlanarChannels& frames, int32_t n) {
  MixDryBody(s, wetLeft, wetRight, frames, n);
}
LIVEFX_VECTOR_CLONES void MixFloatDry(const float* s, const float* wetLeft, const float* wetRight,
                                      const InterleavedFrames& frames, int32_t n) {
  MixFloatDryBody(s, wetLeft, wetRight, frames, n);
}
LIVEFX_VECTOR_CLONES void MixFloatDry(const float* s, const float* wetLeft, const float* wetRight,
                                      const PlanarChannels& frames, int32_t n) {
  MixFloatDryBody(s, wetLeft, wetRight, frames, n);
}

// The block path with `process` running both reverb objects' block paths, inlined into each
// entry point with its layout (effects/frame_layout.h). A chunk's input is read in full before
// its output is written, so an output may be the input's buffer.
template <typename Frames, typename Process>
[[gnu::always_inline]] inline void ReverbBlockWith(ReverbState& state, const Frames& frames,
                                                   int32_t frameCount, Process process) {
  float s[kReverbChunk];
  float wetLeft[kReverbChunk];
  float wetRight[kReverbChunk];
  for (int32_t done = 0; done < frameCount;) {
    const int32_t n = std::min(frameCount - done, kReverbChunk);
    const Frames chunk = frames.From(done);
    const bool dryTermsAreFloats = ReverbInputs(chunk, s, n);
    process(state.left, state.right, s, wetLeft, wetRight, n);
    if (dryTermsAreFloats) {
      MixFloatDry(s, wetLeft, wetRight, chunk, n);
    } else {
      MixDry(s, wetLeft, wetRight, chunk, n);
    }
    done += n;
  }
}

}  // namespace

void ReverbBlock(ReverbState& state, StereoFrame* output, const StereoFrame* input,
                 int32_t frameCount) {
  ReverbBlockWith(state, InterleavedFrames{output, input}, frameCount, ProcessReverbPair);
}

void ReverbBlockPlanar(ReverbState& state, float* outLeft, float* outRight, const float* inLeft,
                       int32_t frameCount) {
  ReverbBlockWith(state, PlanarChannels{outLeft, outRight, inLeft}, frameCount, ProcessReverbPair);
}

void ReverbBlockInForms(ReverbState& state, StageForms forms, StereoFrame* output,
                        const StereoFrame* input, int32_t frameCount) {
  ReverbBlockWith(state, InterleavedFrames{output, input}, frameCount,
                  [forms](CombReverb& left, CombReverb& right, const float* s, float* wetLeft,
                          float* wetRight, int32_t n) {
                    ProcessReverbPairInForms(left, right, forms, s, wetLeft, wetRight, n);
                  });
}

void ReverbByFrame(ReverbState& state, StereoFrame* output, const StereoFrame* input,
                   int32_t frameCount) {
  for (int32_t k = 0; k < frameCount; ++k) {
    const float s = ReverbInput(input[k].left);
    const double dry = static_cast<double>(s) * kReverbDryGain;
    const float wL = state.left.Process(s, kReverbSizeIndex, 0, kReverbTapSpan);
    output[k].left = WithDry(wL, dry);
    const float wR = state.right.Process(s, kReverbSizeIndex, 1, kReverbTapSpan);
    output[k].right = WithDry(wR, dry);
  }
}
