// The remainder by multiplication against the division, for the delays' lengths, the divisors at
// the edges of 32 bits, and seeded random ones, on dividends at the edges and random ones.

#include "effects/remainder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "effects/comb_reverb.h"
#include "effects/echo.h"

namespace {

// Each divisor is turned once into its precomputed form, which then serves all its dividends, and
// every result must equal what the % operator gives. One generator supplies first the random
// divisors and then the random dividends, so adding a divisor shifts the dividends drawn later.
TEST(Remainder, EqualsTheDivisionsRemainderForEveryDividendTried) {
  std::vector<uint32_t> divisors = {1u,
                                    2u,
                                    3u,
                                    7u,
                                    1024u,
                                    65535u,
                                    65536u,
                                    65537u,
                                    0x7FFFFFFFu,
                                    0x80000000u,
                                    0x80000001u,
                                    0xFFFFFFFEu,
                                    0xFFFFFFFFu,
                                    kEchoDelayLeft,
                                    kEchoDelayRight};
  for (uint32_t length : kCombLengths) divisors.push_back(length);
  // The fixed seed makes a failing pair come up again on the next run.
  std::mt19937 random(31);
  // The shift runs from 0 to 31, so small divisors are drawn as well as large ones; a shift of 31
  // leaves only 0 or 1.
  for (int i = 0; i < 200; ++i) divisors.push_back(static_cast<uint32_t>(random()) >> (i % 32));
  for (uint32_t d : divisors) {
    // A shifted draw can be 0, and a % 0 is undefined.
    if (d == 0) continue;
    const Divisor divisor = DivisorOf(d);
    // Unsigned sums wrap: for d = 0x80000000, 2 * d is 0. The last two straddle the largest
    // multiple that fits: for d = 7, 4294967292 leaves 0 and 4294967291 leaves 6.
    std::vector<uint32_t> dividends = {0u,
                                       1u,
                                       d - 1,
                                       d,
                                       d + 1,
                                       2 * d - 1,
                                       2 * d,
                                       0xFFFFFFFFu,
                                       0xFFFFFFFEu,
                                       0x80000000u,
                                       0xFFFFFFFFu - d,
                                       0xFFFFFFFFu / d * d,
                                       0xFFFFFFFFu / d * d - 1};
    for (int j = 0; j < 2000; ++j) dividends.push_back(static_cast<uint32_t>(random()));
    for (uint32_t a : dividends) {
      ASSERT_EQ(Remainder(a, divisor), a % d) << a << " % " << d;
    }
  }
}

}  // namespace
