#pragma once

// A seam for tests and benchmarks: the reverb's block path with its gain stages in one arithmetic
// form throughout (effects/stage_arithmetic.h), in place of the form that the block path chooses
// piece by piece. Every form gives the same bits; this is how the tests show it for each and how
// the benchmarks time each. The product never calls it.

#include <cstdint>

#include "effects/comb_reverb.h"
#include "effects/reverb_mix.h"
#include "effects/stream_format.h"

enum class StageFormChoice : uint8_t {
  kSingle,           // single, with the fused written value where the processor has fused
                     // multiply-add, as the block path takes it on ordinary sound
  kSingleConverted,  // single, the written value through double
  kDouble,           // double
  kTiny,             // the tiny form where it applies, double elsewhere, with fused
                     // multiply-adds where the processor has them
  kTinyUnfused,      // the tiny form without fused multiply-adds where it applies, double
                     // elsewhere
};

// CombReverb::ProcessBlock in the form `form`. Same rules as ProcessBlock.
void ProcessBlockInForm(CombReverb& reverb, StageFormChoice form, const float* x, float* out,
                        int32_t count, int32_t channelIndex);

// ReverbBlock with both reverb objects in the form `form`. Same rules as ReverbBlock.
void ReverbBlockInForm(ReverbState& state, StageFormChoice form, StereoFrame* output,
                       const StereoFrame* input, int32_t frameCount);
