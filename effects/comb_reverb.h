#pragma once

// Comb reverb: eight comb stages side by side on the same input sample x.
//
//   x --+--> (+) --t--> [x g] --> [x 1.1] --> ring of L ----+
//       |     ^                                              |
//       |     +------ avg of taps at offsets 0,2,..,2n <----+
//       |
//       +--> 0.5 x --+     out = 0.3 * (t0 + ... + t7 + 0.5 x)
//
// Stages 0 to 3 have the gains of kCombGains. Stages 4 to 7 are silent, as with a gain of 0:
// their rings would only ever hold zeros, whose sum from +0 is +0, so each of their stage terms
// is +0 + x and their rings are neither read nor written. They keep their lengths and positions.

#include <cstdint>
#include <iterator>

#include "effects/delay_line.h"

inline constexpr int32_t kCombReverbStages = 8;
inline constexpr int32_t kCombTapStride = 2;
inline constexpr float kCombGains[] = {-0.8733f, -0.8223f, -0.8513f, -0.8503f};
// Stages 0 to 3 have a gain of their own; the stages after them are silent.
inline constexpr int32_t kCombGainStages = static_cast<int32_t>(std::size(kCombGains));
inline constexpr double kCombFeedbackScale = 1.1;
inline constexpr double kCombOutputScale = 0.3;

// Entry 4 * row + column. Rows 0-3: channel 0; rows 4-7: channel 1.
inline constexpr uint32_t kCombLengths[32] = {
    2063, 1847, 1523, 1277, 3089, 2927, 2801, 2111,  // channel 0, rows 0 and 1
    5479, 5077, 4987, 4057, 9929, 7411, 4951, 1063,  // channel 0, rows 2 and 3
    2053, 1867, 1531, 1259, 3109, 2939, 2803, 2113,  // channel 1, rows 0 and 1
    5477, 5059, 4993, 4051, 9949, 7393, 4957, 1097,  // channel 1, rows 2 and 3
};

// The arguments of the reverb effect (effects/reverb_mix.h): size index 0, tap span 4, channel 0
// or 1.
inline constexpr int32_t kReverbSizeIndex = 0;
inline constexpr int32_t kReverbTapSpan = 4;

class CombReverb {
 public:
  // Advances the object by one frame and returns its output sample for input x.
  //
  // Arguments outside the length table never reach outside it or a ring, and never divide by
  // zero: a size index whose remainder by 4 is not 0, 1 or 2 (3, or negative) is taken as
  // size index 0; a negative channel remainder (-1) is taken as channel 1, the half of the
  // same parity; a negative tap span is taken as 0 (one tap, a plain comb filter).
  // A value that would be written into a ring as non-finite (a sum that overflowed, or a
  // non-finite x) is written as 0.0, so the rings stay finite; the result of that call may still
  // be infinite or NaN.
  // Stream thread for the process-wide state; an object of a caller's own on its thread (the
  // renderer's main thread, the plugin host's audio thread, a test thread). No allocation, lock
  // or wait.
  float Process(float x, int32_t sizeIndex, int32_t channelIndex, int32_t tapSpan);

  // The block path: out[k] = Process(x[k], kReverbSizeIndex, channelIndex, kReverbTapSpan)
  // for k = 0 .. count - 1, to the bit. Every x[k] must be finite (the block processor sees
  // to that): the block path finds the non-finite values it would write by the overflow that
  // makes them.
  // Same thread rule as Process. The caller's underflow, denormal and overflow flags are as they
  // were on return. The block path chooses the arithmetic form of its gain stages piece by piece,
  // by the values it meets (effects/stage_arithmetic.h); every form gives the same bits.
  void ProcessBlock(const float* x, float* out, int32_t count, int32_t channelIndex);

  DelayLine stages[kCombReverbStages] = {};
  // The rate that the stages' lengths are scaled to (effects/sample_rate.h); 0, the start
  // state's, is kSampleRate.
  uint32_t sampleRate = 0;
  // Whether a stage has been given another length than it had (Process with other size or
  // channel indices, or another rate): its ring may hold samples beyond its length then.
  bool lengthsVaried = false;
};

// The block paths of the reverb effect's two objects on the same input: the same as
// channel0.ProcessBlock(x, out0, count, 0) and then channel1.ProcessBlock(x, out1, count, 1), to
// the bit, with the floating-point flags read for both objects together, once per chunk. Same
// rules as ProcessBlock; x may not be either output.
void ProcessReverbPair(CombReverb& channel0, CombReverb& channel1, const float* x, float* out0,
                       float* out1, int32_t count);

// All zero bytes again. Where the lengths never varied, only the gain stages' rings are written,
// each only below its length: the silent stages' rings are never written.
void ClearState(CombReverb& reverb);

// What the reverb effect writes at the object's rate on channel `channelIndex` (0 or 1), the
// gain stages' slots and every stage's position, made the process's own (PrefaultDelayLine),
// changing no sample. Any thread that may wait and owns the object at the time.
void PrefaultState(CombReverb& reverb, int32_t channelIndex);

inline void SetSampleRate(CombReverb& reverb, uint32_t sampleRate) {
  reverb.sampleRate = sampleRate;
}
