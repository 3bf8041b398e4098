#pragma once

// The effects' delays at other sample rates. Every delay (the echo's lines, the reverb's comb
// stages) is given in samples at kSampleRate; at another rate it is scaled by
// rate / kSampleRate and rounded to the nearest sample (halves up), and never below one sample,
// so that it lasts the same time; the gains stay as they are. At kSampleRate every delay is its
// own value, so the effects give the same bits as ever. Any thread.

#include <cstdint>

#include "effects/delay_line.h"
#include "effects/stream_format.h"

// The delay of `samples` at kSampleRate, at `sampleRate` (1 or more; 0 stands for kSampleRate,
// the rate of a state in its all-zero start state).
constexpr uint32_t DelayAtRate(uint32_t samples, uint32_t sampleRate) {
  if (sampleRate == 0 || sampleRate == static_cast<uint32_t>(kSampleRate)) return samples;
  const uint64_t base = static_cast<uint64_t>(kSampleRate);
  const uint64_t scaled = (2 * uint64_t{samples} * sampleRate + base) / (2 * base);
  return scaled == 0 ? 1 : static_cast<uint32_t>(scaled);
}

// The highest rate at which every delay still fits a DelayLine: the echo's left line, the
// longest, takes all of kDelayLineCapacity there (each effect checks its own delays against it).
inline constexpr uint32_t kHighestSampleRate = 360384;

// Whether the effects can run at `sampleRate`: from 1 Hz to kHighestSampleRate.
constexpr bool EffectsTakeRate(int64_t sampleRate) {
  return sampleRate >= 1 && sampleRate <= kHighestSampleRate;
}
