#pragma once

#include <cstdint>

// Room for the longest line in use at the highest rate that the effects take: the echo's left
// line at kHighestSampleRate (effects/sample_rate.h). Every line has the same fixed layout
// whatever its length.
inline constexpr uint32_t kDelayLineCapacity = 100000;

// A ring of samples. `length` is set by the owning effect before use; `position` counts the
// frames the owner has processed and wraps at 2^32. The sample at offset k from the current
// position is samples[((position + k) mod 2^32) mod length]. Zero-initialised storage is the
// start state, so objects in static storage need no set-up.
struct DelayLine {
  float samples[kDelayLineCapacity];
  uint32_t length;
  uint32_t position;
};

// The line back to all zero bytes, its start state, writing only the slots below its length:
// the only ones that its owner touches while the length stays the same. A line whose length has
// changed since its last clear must be cleared whole (std::memset) instead. Any thread that may
// touch the line; no allocation, lock or wait.
void ClearDelayLine(DelayLine& line);

// Writes each page of the line's first `length` slots (0 or more), and its length and position,
// with what they hold, so that they are the process's own memory before the owner runs: storage
// that is zero-initialised is the system's zero pages until written, and the owner's first pass
// through a ring would take a page fault at each new page, on the audio path. Changes nothing;
// any thread that may wait and that owns the line at the time.
void PrefaultDelayLine(DelayLine& line, uint32_t length);

// Block-path helper: the slots of the `count` consecutive positions from `first` (wrapping at
// 2^32) that hold an infinity or a NaN are set to 0.0. `length` must not be zero.
void ZeroNonFinitePositions(DelayLine& line, uint32_t first, uint32_t count);
