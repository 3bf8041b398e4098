#include "plugin/control_ramp.h"

#include <algorithm>

void ControlRamp::SetLength(int32_t frames) {
  length_ = std::max(frames, 1);
}

void ControlRamp::Jump(float value) {
  value_ = value;
  target_ = value;
  left_ = 0;
}

void ControlRamp::SetTarget(float target) {
  if (target == target_) return;
  target_ = target;
  start_ = value_;
  step_ = (target - start_) / static_cast<float>(length_);
  done_ = 0;
  left_ = length_;
}

void ControlRamp::Fill(float* values, int32_t count) {
  int32_t k = 0;
  // Each value from the glide's start, not by adding steps, so that no error builds up; the last
  // frame of the glide is the target itself.
  for (; k < count && left_ > 0; ++k) {
    ++done_;
    --left_;
    value_ = left_ == 0 ? target_ : start_ + step_ * static_cast<float>(done_);
    values[k] = value_;
  }
  for (; k < count; ++k) values[k] = value_;
}
