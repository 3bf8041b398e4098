/*
 * Both writers share one helper that prints a frame's sample magnitudes, and differ only in the
 * format's line ending.
 */
#include "effects/readout_format.h"

#include <cmath>

namespace {

void WriteLevels(std::FILE* stream, const char* format, const StereoFrame& frame) {
  // The sign is dropped, so -0.25 prints as 0.2500.
  const double a = static_cast<double>(std::fabs(frame.left));
  const double b = static_cast<double>(std::fabs(frame.right));
  std::fprintf(stream, format, a, b);
}

}  // namespace

void WriteReadout(std::FILE* stream, const StereoFrame& frame) {
  WriteLevels(stream, kReadoutFormat.text, frame);
}

void WriteReadoutLine(std::FILE* stream, const StereoFrame& frame) {
  WriteLevels(stream, kReadoutLineFormat.text, frame);
}
