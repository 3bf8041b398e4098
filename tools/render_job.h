#pragma once

// One run of livefx-render from parsed options to a finished OUTPUT file.
//
// A regular OUTPUT (or a new name) appears whole or not at all: the render goes to a temporary
// file in the directory of the file that OUTPUT names (its symbolic links followed, a dangling
// one's too), which is renamed over that file only once everything has succeeded and removed on
// any failure or stop. An existing OUTPUT is left as it was when the run fails.
//
// Any other OUTPUT (standard output "-", a pipe, a FIFO, a device) is written as it is, as a
// stream (tools/sound_stream.h): WAV or AU only, and a failed write is an error.

#include <cstdio>

#include "tools/render_options.h"

inline constexpr int kExitDone = 0;
inline constexpr int kExitFileError = 1;
inline constexpr int kExitUsage = 2;

// Renders options.input into options.output. The readout lines go to `out`; errors and
// warnings go to `err` as single lines "livefx-render: ...", and a progress line when `err` is
// a terminal. Returns the exit status. Main thread, one call at a time: while it runs, a signal
// that stops the process removes the temporary file first (platform/stop_signals.h).
int RunRender(const RenderOptions& options, std::FILE* out, std::FILE* err);

// Writes "livefx-render: <message>" and a line feed.
void ReportError(std::FILE* err, const std::string& message);
