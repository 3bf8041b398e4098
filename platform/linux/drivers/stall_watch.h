#pragma once

// When a device that has moved nothing for a while counts as stalled. A device is stalled only
// when it has been quiet for much longer than the way it delivers: the longest gap it has shown
// between two moves, or twice the buffer it reports, and never less than kStallLimitMs. Before
// its first move a device gets kFirstMoveLimitMs: a sound server may hold a new stream for up
// to its longest latency before the first sound (a sink's monitor whose one player asked for
// 2 s of latency first delivers after about 1.5 s), or until its session manager links it, and
// that wait says nothing about the way it delivers afterwards, so it does not count as a gap.
//
// livefx itself may be stopped (SIGSTOP, Ctrl-Z) or not scheduled for a while: a look that comes
// kOwnGapMs or more after the one before shows that livefx, not the device, stood still, and
// the quiet time starts again from there.
//
// Plain arithmetic on times that the caller reads from the monotonic clock; no clock, lock or
// allocation of its own. One thread at a time (the device's transfer thread).

#include <cstdint>

namespace wave {

// The shortest quiet time that counts as a stall: a stopped server is noticed within this plus
// one look (kQuietLookMs).
inline constexpr uint32_t kStallLimitMs = 500;
// The quiet time allowed before a device's first move.
inline constexpr uint32_t kFirstMoveLimitMs = 2500;
// The longest gap between two looks that counts as a gap of the device; from there on, livefx
// itself stood still.
inline constexpr uint32_t kOwnGapMs = 200;
// The longest that the driver sleeps on a quiet device between two looks: well within
// kOwnGapMs, or the watch would take the quiet for livefx's own standstill. A device that
// delivers wakes it long before.
inline constexpr int kQuietLookMs = static_cast<int>(kOwnGapMs / 2);
// How many times its longest gap a device may be quiet before it counts as stalled.
inline constexpr int64_t kGapFactor = 4;

class StallWatch {
 public:
  // `bufferNs`: the length of the device's buffer.
  explicit StallWatch(int64_t bufferNs);

  // A fresh device (opened again): nothing is known of the way it delivers.
  void Restart(int64_t nowNs);
  // The caller begins to wait on the device: the quiet time is counted from here.
  void Begin(int64_t nowNs);
  // The device moved frames.
  void Moved(int64_t nowNs);
  // A look while the device is quiet: true when it has now stalled.
  bool Stalled(int64_t nowNs);

  // The quiet time that counts as a stall now.
  int64_t LimitNs() const;

 private:
  int64_t floorNs_;
  int64_t quietSinceNs_ = 0;
  int64_t lastLookNs_ = 0;
  int64_t longestGapNs_ = 0;
  bool moved_ = false;
};

}  // namespace wave
