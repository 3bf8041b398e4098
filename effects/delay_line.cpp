#include "effects/delay_line.h"

#include <algorithm>
#include <cstring>

#include "effects/sample_guard.h"

namespace {

// The smallest page that systems use (4 KB): a write at this stride reaches every page, whatever
// their size.
constexpr uint32_t kFloatsPerSmallestPage = 4096 / sizeof(float);

// How many positions from `position` on map to consecutive slots starting at `slot`: the run
// ends where the slot index reaches the length or the position wraps at 2^32.
uint32_t RunFrom(uint32_t position, uint32_t slot, uint32_t length, uint32_t count) {
  const uint64_t untilPositionWrap = (uint64_t{1} << 32) - position;
  const uint64_t run = std::min<uint64_t>({count, length - slot, untilPositionWrap});
  return static_cast<uint32_t>(run);
}

}  // namespace

void ZeroNonFinitePositions(DelayLine& line, uint32_t first, uint32_t count) {
  while (count > 0) {
    const uint32_t slot = first % line.length;
    const uint32_t run = RunFrom(first, slot, line.length, count);
    for (uint32_t i = slot; i < slot + run; ++i) line.samples[i] = FiniteOrZero(line.samples[i]);
    first += run;
    count -= run;
  }
}

void ClearDelayLine(DelayLine& line) {
  std::memset(line.samples, 0, sizeof(float) * line.length);
  line.length = 0;
  line.position = 0;
}

void PrefaultDelayLine(DelayLine& line, uint32_t length) {
  // One write a page, and the last slot for the last page; volatile, so that the compiler keeps
  // writes that store what is there.
  volatile float* samples = line.samples;
  for (uint32_t i = 0; i < length; i += kFloatsPerSmallestPage) samples[i] = samples[i];
  if (length > 0) samples[length - 1] = samples[length - 1];
  // The length and the position lie after the capacity, on a page (or two) of their own.
  volatile uint32_t* fields[] = {&line.length, &line.position};
  for (volatile uint32_t* field : fields) *field = *field;
}
