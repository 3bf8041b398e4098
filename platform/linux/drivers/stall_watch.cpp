/*
 * Measures how long a device has been quiet and compares that with a limit drawn from its own
 * longest gap. Looks spaced too far apart restart the count.
 */
#include "platform/linux/drivers/stall_watch.h"

#include <algorithm>

namespace wave {

namespace {

constexpr int64_t kNsPerMs = 1000000;

}  // namespace

StallWatch::StallWatch(int64_t bufferNs)
    : floorNs_(std::max(int64_t{kStallLimitMs} * kNsPerMs, 2 * bufferNs)) {}

void StallWatch::Restart(int64_t nowNs) {
  moved_ = false;
  longestGapNs_ = 0;
  Begin(nowNs);
}

void StallWatch::Begin(int64_t nowNs) {
  quietSinceNs_ = lastLookNs_ = nowNs;
}

void StallWatch::Moved(int64_t nowNs) {
  // Must run before Begin, which overwrites both times that this check reads.
  if (moved_ && nowNs - lastLookNs_ < int64_t{kOwnGapMs} * kNsPerMs) {
    longestGapNs_ = std::max(longestGapNs_, nowNs - quietSinceNs_);
  }
  moved_ = true;
  Begin(nowNs);
}

bool StallWatch::Stalled(int64_t nowNs) {
  if (nowNs - lastLookNs_ >= int64_t{kOwnGapMs} * kNsPerMs) quietSinceNs_ = nowNs;
  lastLookNs_ = nowNs;
  return nowNs - quietSinceNs_ >= LimitNs();
}

int64_t StallWatch::LimitNs() const {
  if (!moved_) return std::max(floorNs_, int64_t{kFirstMoveLimitMs} * kNsPerMs);
  // With a floor of 500 ms, a longest gap of 300 ms allows 1200 ms of quiet.
  return std::max(floorNs_, kGapFactor * longestGapNs_);
}

}  // namespace wave
