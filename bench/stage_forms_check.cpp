// Walks all 2^32 float bit patterns on every core and checks the reverb's stage forms
// (effects/stage_arithmetic.h) against the single steps. The tiny form on its range, every float
// below 2^-125 in magnitude:
//   every such s:                StageTermTiny(s) == sum / 5.0f + 0.0f
//   every such t but -0, each gain:
//                                WrittenTiny(-g, -1.1, t) == (float)((double)(g * t) * 1.1)
// and, on a processor with fused multiply-add, the fused written value wherever it leaves the
// underflow flag clear, and the tiny form's fused term and written value as above:
//   every non-NaN v:             WrittenFused(v) == (float)((double)v * 1.1) or underflow raised
// Prints the mismatches (at most a few per check), the counts and the time; exit status 1 if
// any pattern differs. Takes seconds to a minute; not part of the test run.

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "effects/comb_reverb.h"
#include "effects/stage_arithmetic.h"
#include "tests/support/fused_in_hardware.h"

namespace {

constexpr uint64_t kPatterns = uint64_t{1} << 32;
constexpr uint32_t kSlice = 1 << 12;  // patterns per vector pass
// The tiny form's term, its written value per gain, the fused written value, the fused tiny
// form's term and its written value per gain.
constexpr int kChecks = 1 + 4 + 1 + 1 + 4;
constexpr int kTinyTermCheck = 0;
constexpr int kTinyWrittenCheck = 1;
constexpr int kFusedCheck = 5;
constexpr int kFusedTinyTermCheck = 6;
constexpr int kFusedTinyWrittenCheck = 7;
constexpr int kReportedPerCheck = 4;

struct Tally {
  std::atomic<uint64_t> fusedUnderflows = 0;
  std::atomic<uint64_t> mismatches[kChecks] = {};
  std::atomic<uint64_t> compared[kChecks] = {};
  std::atomic<int> reported[kChecks] = {};
  std::mutex print;
};

uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float FromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void Report(Tally& tally, int check, float in, float single, float wide) {
  if (tally.reported[check].fetch_add(1) >= kReportedPerCheck) return;
  const std::lock_guard<std::mutex> lock(tally.print);
  std::printf("mismatch in check %d: input %08x (%a): single %08x, form %08x\n", check, Bits(in),
              static_cast<double>(in), Bits(single), Bits(wide));
}

// Compares one pass of results; NaN inputs are skipped, or need NaN from both.
void Compare(Tally& tally, int check, const float* in, const float* single, const float* wide,
             uint32_t count, bool skipNaN) {
  uint64_t bad = 0;
  uint64_t seen = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (std::isnan(in[i])) {
      if (skipNaN) continue;
      ++seen;
      if (!std::isnan(single[i]) || !std::isnan(wide[i])) {
        ++bad;
        Report(tally, check, in[i], single[i], wide[i]);
      }
      continue;
    }
    ++seen;
    if (Bits(single[i]) != Bits(wide[i])) {
      ++bad;
      Report(tally, check, in[i], single[i], wide[i]);
    }
  }
  tally.mismatches[check] += bad;
  tally.compared[check] += seen;
}

// The fused written value, pattern by pattern with the underflow flag cleared before each; a
// pattern that raised it counts as agreeing (the block path runs it again with the plain one).
void CheckFused(Tally& tally, const float* in, float* single, float* fused, uint32_t count) {
  static thread_local std::vector<float> keptIn(kSlice);
  uint64_t underflows = 0;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (std::isnan(in[i])) continue;
    const float wide = static_cast<float>(static_cast<double>(in[i]) * kCombFeedbackScale);
    std::feclearexcept(FE_UNDERFLOW);
    const float value = WrittenFusedInHardware(in[i]);
    if (std::fetestexcept(FE_UNDERFLOW) != 0) {
      ++underflows;
      continue;
    }
    keptIn[kept] = in[i];
    single[kept] = wide;
    fused[kept] = value;
    ++kept;
  }
  tally.fusedUnderflows += underflows;
  Compare(tally, kFusedCheck, keptIn.data(), single, fused, kept, true);
}

// The tiny form's term, by `term`, against the single one in `single`; the term is a double
// holding a float: narrowing it changes nothing if it is one.
void CheckTinyTerm(Tally& tally, int check, double (*term)(float), const float* in,
                   const float* single, float* wide, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const double value = term(in[i]);
    wide[i] = static_cast<double>(static_cast<float>(value)) == value ? static_cast<float>(value)
                                                                      : std::nanf("");
  }
  Compare(tally, check, in, single, wide, count, true);
}

void CheckRange(Tally& tally, uint64_t first, uint64_t end) {
  std::vector<float> in(kSlice), single(kSlice), wide(kSlice);
  double gains[4];
  for (int c = 0; c < 4; ++c) gains[c] = WideGain(kCombGains[c]);
  for (uint64_t at = first; at < end; at += kSlice) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kSlice, end - at));
    for (uint32_t i = 0; i < count; ++i) in[i] = FromBits(static_cast<uint32_t>(at + i));

    if (HasFusedMultiplyAdd()) CheckFused(tally, in.data(), single.data(), wide.data(), count);

    // The tiny form: only the patterns of its range, packed to the front.
    uint32_t tiny = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if ((Bits(in[i]) & 0x7FFFFFFFu) < kTinyRangeBits) in[tiny++] = in[i];
    }
    if (tiny == 0) continue;
    for (uint32_t i = 0; i < tiny; ++i) single[i] = TapAverageSingle(in[i]) + 0.0f;
    CheckTinyTerm(tally, kTinyTermCheck, StageTermTiny, in.data(), single.data(), wide.data(),
                  tiny);
    if (HasFusedMultiplyAdd()) {
      CheckTinyTerm(tally, kFusedTinyTermCheck, StageTermTinyFusedInHardware, in.data(),
                    single.data(), wide.data(), tiny);
    }

    // The term is never -0 (+0 is added to the average), so -0 is left out.
    uint32_t terms = 0;
    for (uint32_t i = 0; i < tiny; ++i) {
      if (Bits(in[i]) != 0x80000000u) in[terms++] = in[i];
    }
    for (int c = 0; c < 4; ++c) {
      const float gain = kCombGains[c];
      const double magnitude = -gains[c];
      for (uint32_t i = 0; i < terms; ++i) {
        single[i] = static_cast<float>(static_cast<double>(GainProductSingle(gain, in[i])) *
                                       kCombFeedbackScale);
      }
      for (uint32_t i = 0; i < terms; ++i) {
        wide[i] = WrittenTiny(magnitude, -kCombFeedbackScale, static_cast<double>(in[i]));
      }
      Compare(tally, kTinyWrittenCheck + c, in.data(), single.data(), wide.data(), terms, false);
      if (!HasFusedMultiplyAdd()) continue;
      for (uint32_t i = 0; i < terms; ++i) {
        wide[i] =
            WrittenTinyFusedInHardware(magnitude, -kCombFeedbackScale, static_cast<double>(in[i]));
      }
      Compare(tally, kFusedTinyWrittenCheck + c, in.data(), single.data(), wide.data(), terms,
              false);
    }
  }
}

}  // namespace

int main() {
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  Tally tally;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  const uint64_t share = (kPatterns / threads + kSlice - 1) / kSlice * kSlice;
  for (unsigned w = 0; w < threads; ++w) {
    const uint64_t first = std::min(kPatterns, w * share);
    const uint64_t end = std::min(kPatterns, first + share);
    workers.emplace_back([&tally, first, end] { CheckRange(tally, first, end); });
  }
  for (std::thread& worker : workers) worker.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  uint64_t total = 0;
  const char* names[kChecks] = {
      "tiny: term from the tap sum",       "tiny: gain 0 written value",
      "tiny: gain 1 written value",        "tiny: gain 2 written value",
      "tiny: gain 3 written value",        "fused written value",
      "tiny fused: term from the tap sum", "tiny fused: gain 0 written value",
      "tiny fused: gain 1 written value",  "tiny fused: gain 2 written value",
      "tiny fused: gain 3 written value"};
  for (int check = 0; check < kChecks; ++check) {
    std::printf("%-40s %llu patterns compared, %llu differ\n", names[check],
                static_cast<unsigned long long>(tally.compared[check].load()),
                static_cast<unsigned long long>(tally.mismatches[check].load()));
    total += tally.mismatches[check];
  }
  if (HasFusedMultiplyAdd()) {
    std::printf(
        "fused written value: %llu patterns raised underflow (left to the plain written value)\n",
        static_cast<unsigned long long>(tally.fusedUnderflows.load()));
  } else {
    std::printf("fused forms: not checked, no fused multiply-add on this processor\n");
  }
  std::printf("%u threads, %.1f s\n", threads, seconds);
  return total == 0 ? 0 : 1;
}
