#pragma once

// A control value that glides to a new target in a straight line over a fixed number of frames
// and then holds the target exactly, so that a host's steps and automation do not click and a
// control at rest gives exact values (1.0 stays 1.0). Audio thread of the instance that owns it
// (Jump and SetLength also at instantiation); no allocation, lock or wait.

#include <cstdint>

class ControlRamp {
 public:
  // The frames that a glide takes (1 or more).
  void SetLength(int32_t frames);

  // The value and the target become `value` at once.
  void Jump(float value);

  // A glide to `target` from the current value, unless `target` is the target already.
  void SetTarget(float target);

  // Whether the value is the target, held.
  bool Steady() const { return left_ == 0; }
  float Target() const { return target_; }

  // The values of the next `count` frames (1 or more) into `values`, and past them.
  void Fill(float* values, int32_t count);

 private:
  float value_ = 0.0f;  // the value at the current frame
  float target_ = 0.0f;
  float start_ = 0.0f;  // where the glide began
  float step_ = 0.0f;   // per frame of the glide
  int32_t length_ = 1;
  int32_t done_ = 0;  // frames of the glide behind the current frame
  int32_t left_ = 0;  // frames of the glide ahead of it; 0 when steady
};
