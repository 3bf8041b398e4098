#pragma once

// a % d by two multiplications instead of a division, for divisors known ahead (the delays'
// lengths at the stream's rate): with c = ceil(2^64 / d), a % d is the high 64 bits of
// (c * a mod 2^64) * d, for every 32-bit a and d (Lemire, Kaser and Kurz, "Faster remainder by
// direct computation", 2019). Where the compiler has no 128-bit product (32-bit builds) it is the
// division. Any thread.

#include <cstdint>

struct Divisor {
  uint32_t value;    // d, 1 or more
  uint64_t inverse;  // ceil(2^64 / d) mod 2^64 (0 for d = 1, whose remainders are all 0)
};

constexpr Divisor DivisorOf(uint32_t d) {
  return Divisor{d, UINT64_MAX / d + 1};
}

inline uint32_t Remainder(uint32_t a, Divisor d) {
#if defined(__SIZEOF_INT128__)
  const uint64_t fraction = d.inverse * a;
  return static_cast<uint32_t>((static_cast<unsigned __int128>(fraction) * d.value) >> 64);
#else
  return a % d.value;
#endif
}
