#pragma once

// The level readout's text: the magnitudes of a frame's left and right samples. The live program
// ends the line in a carriage return, so that each readout overwrites the one before on the
// console; the renderer ends it in a line feed, one line per block. Both come from kReadoutLevels.

#include <cstdio>

#include "effects/stream_format.h"

inline constexpr char kReadoutLevels[] = "%3.4f %3.4f";

// kReadoutLevels followed by `end`, as one format.
template <char end>
struct ReadoutFormatEndingIn {
  char text[sizeof kReadoutLevels + 1] = {};
  constexpr ReadoutFormatEndingIn() {
    for (size_t i = 0; i + 1 < sizeof kReadoutLevels; ++i) text[i] = kReadoutLevels[i];
    text[sizeof kReadoutLevels - 1] = end;
  }
};

inline constexpr ReadoutFormatEndingIn<'\r'> kReadoutFormat;      // "%3.4f %3.4f\r"
inline constexpr ReadoutFormatEndingIn<'\n'> kReadoutLineFormat;  // "%3.4f %3.4f\n"

// Writes the frame's levels with kReadoutFormat: the live program's readout line. The writer
// thread; any thread that may wait on `stream`.
void WriteReadout(std::FILE* stream, const StereoFrame& frame);

// The same levels with kReadoutLineFormat: the renderer's readout. Any thread.
void WriteReadoutLine(std::FILE* stream, const StereoFrame& frame);
