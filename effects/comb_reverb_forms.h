#pragma once

// A seam for tests and benchmarks: the reverb's block path with fewer of its arithmetic forms
// (effects/stage_arithmetic.h) than it takes by itself. By itself it runs each piece of a
// stretch in the tiny form where that applies and in the single form elsewhere, with fused
// multiply-adds where the processor has them. Every form gives the same bits; this is how the
// tests show it for each and how the benchmarks time each. The product never calls it.

#include <cstdint>

#include "effects/comb_reverb.h"
#include "effects/reverb_mix.h"
#include "effects/stream_format.h"

struct StageForms {
  bool tinyWhereItApplies = true;  // false: the single form throughout
  bool fused = true;               // false: no fused multiply-add, whatever the processor has
};

// ProcessReverbPair with the forms `forms` allows. Same rules as ProcessReverbPair.
void ProcessReverbPairInForms(CombReverb& channel0, CombReverb& channel1, StageForms forms,
                              const float* x, float* out0, float* out1, int32_t count);

// ReverbBlock with both reverb objects in the forms `forms` allows. Same rules as ReverbBlock.
void ReverbBlockInForms(ReverbState& state, StageForms forms, StereoFrame* output,
                        const StereoFrame* input, int32_t frameCount);
